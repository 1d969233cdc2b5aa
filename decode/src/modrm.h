// Decoding of the ModRM and SIB bytes into register and memory operands with
// their byte counts, and of the values whose size follows the mode and the
// pending operand-size prefix. The text of each form is written by format.cpp.
#ifndef VREX_MODRM_H
#define VREX_MODRM_H

#include <cstdint>

#include "code_bytes.h"
#include "insn.h"

namespace vrex {

// A ModRM or SIB byte (the SIB names: base = r_m, index = nnn, scale = mod).
inline unsigned mod_of(unsigned char b) { return b >> 6; }
inline unsigned nnn_of(unsigned char b) { return (b >> 3) & 7; }
inline unsigned rm_of(unsigned char b) { return b & 7; }

// Reads the operand-size value at s into o; returns the bytes it took, 4 or 2.
inline uint32_t read_value(bool wide, const unsigned char *s, operand &o) {
    o.wide = wide;
    o.value = wide ? load32(s) : load16(s);
    return wide ? 4 : 2;
}

// The routine of the ModRM forms: reads the operand-size value at s into o.
// Its callers count every such value as four bytes, so a 16-bit value lowers
// their count by 2.
inline uint32_t Val1632(bool wide, const unsigned char *s, operand &o, uint32_t &count) {
    if (read_value(wide, s, o) == 2) {
        count -= 2;
    }
    return o.value;
}

// SIB forms; s points to the ModRM byte, the SIB byte follows it.
inline uint32_t enc_SIB(bool wide, const unsigned char *s, operand &o) {
    const unsigned mod = mod_of(s[0]);
    const unsigned char sib = s[1];
    o.reg = static_cast<uint8_t>(rm_of(sib));
    o.index = static_cast<uint8_t>(nnn_of(sib));
    uint32_t count;
    if (mod == 0 && o.reg == 5) {
        // No base register: a 32-bit displacement and the index.
        o.kind = opk::sib_nobase;
        count = 6;
        Val1632(wide, s + 2, o, count);
        return count;
    }
    o.kind = opk::sib;
    switch (mod) {
        case 0:
            o.disp = sib_none;
            count = 2;
            break;
        case 1:
            o.disp = sib_byte;
            o.value = s[2];
            count = 3;
            break;
        default:
            o.disp = sib_value;
            count = 6;
            Val1632(wide, s + 2, o, count);
            break;
    }
    return count;
}

// The register or memory operand of the ModRM byte at s; returns the bytes
// from the ModRM byte through the last displacement byte.
inline uint32_t enc_EA(bool wide, const unsigned char *s, operand &o) {
    const unsigned mod = mod_of(s[0]);
    const unsigned rm = rm_of(s[0]);
    if (rm == 4 && mod != 3) {
        return enc_SIB(wide, s, o);
    }
    o.reg = static_cast<uint8_t>(rm);
    uint32_t count;
    switch (mod) {
        case 3: o.kind = opk::reg; return 1;
        case 0:
            if (rm == 5) {
                o.kind = opk::mem_direct;
                count = 5;
                Val1632(wide, s + 1, o, count);
                return count;
            }
            o.kind = opk::mem_fixed;
            return 1;
        case 1:
            o.kind = opk::mem_disp8;
            o.frame = rm == 5;
            o.value = s[1];
            return 2;
        default:
            o.kind = opk::mem_disp;
            o.frame = rm == 5;
            count = 5;
            Val1632(wide, s + 1, o, count);
            return count;
    }
}

} // namespace vrex

#endif // VREX_MODRM_H
