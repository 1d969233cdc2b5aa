// The listing of a code range on standard output: offset, bytes and text of
// each instruction, label lines from FUNCTIONS and data lines where FIXUPS
// marks a stored address.
#include <cstdio>
#include <cstring>

#include "code_bytes.h"
#include "hex.h"
#include "insn.h"
#include "state.h"
#include "vrex.h"

namespace vrex {

namespace {

char *put_spaces(char *p, int n) {
    std::memset(p, ' ', static_cast<std::size_t>(n));
    return p + n;
}

// " %04x  ": the offset field that starts every line.
char *put_offset(char *p, uint32_t offset) {
    *p++ = ' ';
    p = put_hex_min(p, offset, 4);
    *p++ = ' ';
    *p++ = ' ';
    return p;
}

char *put_bytes(char *p, const unsigned char *b, int n) {
    for (int i = 0; i < n; ++i) {
        p = put_hex2(p, b[i]);
        *p++ = ' ';
    }
    return p;
}

// The byte column: twenty characters for up to six bytes; seven, eight and
// ten bytes go on two lines; any other length is only counted.
char *put_byte_column(char *p, const unsigned char *b, int n) {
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

void write_out(const char *begin, const char *end) {
    std::fwrite(begin, 1, static_cast<std::size_t>(end - begin), stdout);
}

} // namespace

} // namespace vrex

extern "C" void VREX(const unsigned char *data, int32_t l) {
    using namespace vrex;
    const int32_t lsave = l;
    // offset field, byte column, spaces and the longest text
    char line[96 + text_room];
    while (l > 0) {
        const auto offset = static_cast<uint32_t>(lsave - l);
        char *p = line;
        *p++ = '\n';
        p = put_offset(p, offset);
        if (FUNCTIONS != nullptr) {
            while (FUNCTIONS[iFUNCTIONS].name != nullptr && FUNCTIONS[iFUNCTIONS].off == offset) {
                write_out(line, p);
                std::fputs(FUNCTIONS[iFUNCTIONS].name, stdout);
                p = line;
                *p++ = '\n';
                p = put_offset(p, offset);
                ++iFUNCTIONS;
            }
        }
        if (FIXUPS != nullptr && FIXUPS[offset] != 0) {
            // A fixup where an instruction would start: an address stored in
            // the code, shown as data.
            p = put_spaces(p, 34);
            std::memcpy(p, "DD ", 3);
            p = put_hex8(p + 3, load32(data));
            *p++ = '\n';
            write_out(line, p);
            data += 4;
            l -= 4;
            continue;
        }
        insn in;
        decode(data, static_cast<int32_t>(offset), in);
        p = put_byte_column(p, data, in.length);
        p = put_spaces(p, 8);
        p = format_insn(in, p);
        write_out(line, p);
        std::fflush(nullptr);
        data += in.length;
        l -= in.length;
    }
    std::fputc('\n', stdout);
}
