/*
 * Appends integers to a string digit by digit, and measures a UTF-8 sequence from its lead byte,
 * its continuation bytes and the code point they give.
 */
#include "output/text_bytes.h"

namespace veltview {

void AppendDecimal(std::string &out, uint64_t v) {
    char buf[24];
    char *end = buf + sizeof buf;
    char *p = end;
    // The loop runs at least once, so zero still gives "0".
    do {
        *--p = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    out.append(p, static_cast<size_t>(end - p));
}

void AppendSignedDecimal(std::string &out, int64_t v) {
    if (v < 0) {
        out += '-';
        // Negated as unsigned because the lowest int64_t has no positive counterpart: it comes out
        // as 9223372036854775808.
        AppendDecimal(out, 0ull - static_cast<uint64_t>(v));
    } else {
        AppendDecimal(out, static_cast<uint64_t>(v));
    }
}

size_t Utf8Length(const std::string &s, size_t i) {
    auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = at(i);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0u) != 0x80u) return 0;
        cp = cp << 6 | (at(i + k) & 0x3Fu);
    }
    // Lead and continuation bytes alone let bad forms through: E0 80 80 gives 0, below 0x800, and
    // ED A0 80 gives 0xD800, a surrogate.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

} // namespace veltview
