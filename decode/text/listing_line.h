// The pieces of a listing line that the library's listing and the vrex
// tool's own writer share: the offset field and the byte column, written by
// hand into the line's buffer. Header-only: no export of the library.
#ifndef VREX_LISTING_LINE_H
#define VREX_LISTING_LINE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hex.h"

namespace vrex {

inline char *put_spaces(char *p, int n) {
    std::memset(p, ' ', static_cast<std::size_t>(n));
    return p + n;
}

// " %04x  ": the offset field that starts every line.
inline char *put_offset(char *p, uint32_t offset) {
    *p++ = ' ';
    p = put_hex_min(p, offset, 4);
    *p++ = ' ';
    *p++ = ' ';
    return p;
}

inline char *put_bytes(char *p, const unsigned char *b, int n) {
    for (int i = 0; i < n; ++i) {
        p = put_hex2(p, b[i]);
        *p++ = ' ';
    }
    return p;
}

// The byte column: twenty characters for up to six bytes; seven, eight and
// ten bytes go on two lines; any other length is only counted.
inline char *put_byte_column(char *p, const unsigned char *b, int n) {
    switch (n) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: p = put_bytes(p, b, n); return put_spaces(p, 20 - 3 * n);
        case 7:
        case 8:
        case 10: {
            p = put_bytes(p, b, 6);
            p[-1] = '\n';
            p = put_spaces(p, 7);
            p = put_bytes(p, b + 6, n - 6);
            // widths 20, 17 and 11 after the last byte's space
            return put_spaces(p, n == 7 ? 20 : n == 8 ? 17 : 11);
        }
        default: {
            std::memcpy(p, "????? ", 6);
            p += 6;
            char digits[12];
            int k = 0;
            auto v = static_cast<unsigned>(n);
            do {
                digits[k++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v != 0);
            while (k > 0) {
                *p++ = digits[--k];
            }
            return p;
        }
    }
}

} // namespace vrex

#endif
