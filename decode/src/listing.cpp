// The listing of a code range on standard output: offset, bytes and text of
// each instruction, label lines from FUNCTIONS and data lines where FIXUPS
// marks a stored address.
#include <cstdio>
#include <cstring>

#include "code_bytes.h"
#include "hex.h"
#include "insn.h"
#include "listing_line.h"
#include "state.h"
#include "vrex.h"

namespace vrex {

namespace {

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
