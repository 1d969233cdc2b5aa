// Writing the instruction text: the mnemonic field, then each operand in the
// library's own syntax (lowercase names, hexadecimal numbers ending in "H",
// "ss:" in front of the frame-pointer forms).
#include <cstring>

#include "hex.h"
#include "insn.h"

namespace vrex {

namespace {

// Copies the whole fixed-size name array but advances only by the name's length, so the next write
// covers the padding. The copy may therefore touch bytes past the end of the text, which the
// output buffer must have room for.
char *put_reg(char *p, const rname &r) {
    std::memcpy(p, r.text, sizeof r.text);
    return p + r.len;
}

// An operand-size value: "%08xH" or "%04xH".
char *put_value(char *p, const operand &o) {
    p = o.wide ? put_hex8(p, o.value) : put_hex4(p, o.value);
    *p++ = 'H';
    return p;
}

// Only the two base-plus-displacement forms may call this: enc_EA sets the frame flag for them
// alone and leaves it unset in other operands.
char *put_frame(char *p, const operand &o) {
    if (o.frame) {
        std::memcpy(p, "ss:", 3);
        p += 3;
    }
    return p;
}

// Appends one operand at p and returns the new end without a terminator. Only the text and name
// kinds check limit; the other forms have a bounded length of their own.
char *put_operand(const insn &in, const operand &o, char *p, const char *limit) {
    switch (o.kind) {
        case opk::text: {
            const auto room = static_cast<uint32_t>(limit - p);
            const uint32_t n = o.value < room ? o.value : room;
            std::memcpy(p, o.text, n);
            return p + n;
        }
        case opk::name:
            // A caller's name may be of any length; the text is cut to fit.
            for (const char *t = o.text; *t != '\0' && p < limit; ++t) {
                *p++ = *t;
            }
            return p;
        case opk::reg: return put_reg(p, in.regs[o.reg]);
        case opk::reg8: return put_reg(p, smallregs[o.reg]);
        case opk::sreg: return put_reg(p, sregs[o.reg]);
        case opk::mem_fixed:
            *p++ = '[';
            p = put_reg(p, extregsa[o.reg]);
            *p++ = ']';
            return p;
        case opk::mem_direct:
            *p++ = '[';
            p = put_value(p, o);
            *p++ = ']';
            return p;
        // The displacement byte is shown unsigned and without a leading zero, so 08 gives "+8H".
        case opk::mem_disp8:
            p = put_frame(p, o);
            *p++ = '[';
            p = put_reg(p, in.regs[o.reg]);
            *p++ = '+';
            p = put_hex_min(p, o.value, 1);
            *p++ = 'H';
            *p++ = ']';
            return p;
        case opk::mem_disp:
            p = put_frame(p, o);
            *p++ = '[';
            p = put_reg(p, in.regs[o.reg]);
            *p++ = '+';
            p = put_value(p, o);
            *p++ = ']';
            return p;
        case opk::sib_nobase:
            p = put_value(p, o);
            *p++ = '[';
            p = put_reg(p, in.regs[o.index]);
            *p++ = ']';
            return p;
        case opk::sib:
            if (o.disp == sib_byte) {
                p = put_hex2(p, o.value);
                *p++ = 'H';
            } else if (o.disp == sib_value) {
                p = put_value(p, o);
            }
            *p++ = '[';
            p = put_reg(p, in.regs[o.reg]);
            std::memcpy(p, " + ", 3);
            p += 3;
            p = put_reg(p, in.regs[o.index]);
            *p++ = ']';
            return p;
        case opk::imm: return put_value(p, o);
        case opk::sbyte:
            // The byte arrives unextended, so values above 7F are shown as a minus sign and their
            // magnitude: FE gives 256 - 254 = 2, written "-02H", and 80 gives "-80H".
            if (o.value > 0x7F) {
                *p++ = '-';
                p = put_hex2(p, 256 - o.value);
            } else {
                p = put_hex2(p, o.value);
            }
            *p++ = 'H';
            return p;
        case opk::byte:
            p = put_hex2(p, o.value);
            *p++ = 'H';
            return p;
        case opk::bytex: return put_hex_min(p, o.value, 1);
        case opk::word:
            p = put_hex4(p, o.value);
            *p++ = 'H';
            return p;
        // Eight digits even for the 16-bit calls and conditional jumps, whose target the decoder
        // has already masked to 16 bits: 1234 appears as "00001234H".
        case opk::target:
            p = put_hex8(p, o.value);
            *p++ = 'H';
            return p;
        case opk::target16:
            p = put_hex4(p, o.value);
            *p++ = 'H';
            return p;
        case opk::raw5: {
            // The operand points into the code bytes themselves, so they must still be readable
            // when the text is written.
            const auto *b = reinterpret_cast<const unsigned char *>(o.text);
            for (int i = 0; i < 5; ++i) {
                p = put_hex2(p, b[i]);
                *p++ = ' ';
            }
            *p++ = '?';
            *p++ = '?';
            return p;
        }
    }
    return p;
}

} // namespace

// Expects a record filled by decode. The returned terminator position lets the listing append the
// text to its line and write it out without measuring it.
char *format_insn(const insn &in, char *out) {
    char *p = out;
    std::memcpy(p, in.mnemonic->text, mnem_size);
    p += in.mnemonic->width;
    // Leaves one character for the terminator: a name cut here ends at offset 99, and the zero
    // makes 100, the size VREXSINGLE's caller provides.
    const char *limit = out + text_max;
    for (int i = 0; i < in.count; ++i) {
        const operand &o = in.op[i];
        // The separator belongs to the operand after it, so the first has none. A far pointer with
        // selector 0008 and 32-bit offset 1000 becomes "0008H:00001000H".
        if (o.sep != 0) {
            *p++ = o.sep;
        }
        p = put_operand(in, o, p, limit);
    }
    *p = '\0';
    return p;
}

} // namespace vrex
