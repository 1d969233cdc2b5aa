// The instruction decoder: one table lookup for the mnemonic, one rule by the
// first byte, and the operands in a decoded record for the text writer.
#include "code_bytes.h"
#include "insn.h"
#include "modrm.h"
#include "state.h"

namespace vrex {

namespace {

operand &add(insn &in, opk kind, char sep) {
    operand &o = in.op[in.count++];
    o.kind = kind;
    o.sep = sep;
    return o;
}

template <std::size_t N>
void add_text(insn &in, const char (&text)[N], char sep) {
    operand &o = add(in, opk::text, sep);
    o.text = text;
    o.value = N - 1;
}

// The register or memory operand of the ModRM byte at m; returns its count.
uint32_t add_ea(insn &in, bool wide, const unsigned char *m, char sep) {
    operand &o = add(in, opk::reg, sep);
    return enc_EA(wide, m, o);
}

void add_reg(insn &in, opk kind, unsigned reg, char sep) { add(in, kind, sep).reg = static_cast<uint8_t>(reg); }

void add_value(insn &in, opk kind, uint32_t value, char sep) { add(in, kind, sep).value = value; }

// Operand-size value at s; returns the bytes it took, 4 or 2.
uint32_t add_imm(insn &in, bool wide, const unsigned char *s, char sep) {
    return read_value(wide, s, add(in, opk::imm, sep));
}

// The direct address "[" value "]" at s; returns the bytes it took, 4 or 2.
uint32_t add_direct(insn &in, bool wide, const unsigned char *s, char sep) {
    return read_value(wide, s, add(in, opk::mem_direct, sep));
}

// "%02x %02x %02x %02x %02x ??" of the five bytes at s, behind a marker text.
template <std::size_t N>
void add_raw5(insn &in, const char (&marker)[N], const unsigned char *s) {
    if (N > 1) {
        add_text(in, marker, 0);
    }
    add(in, opk::raw5, 0).text = reinterpret_cast<const char *>(s);
}

// The 0F map; s points to the 0F byte. Returns opl, counted from the second byte.
uint32_t decode_twobyte(const unsigned char *s, int32_t offs, bool wide, insn &in) {
    const unsigned char b2 = s[1];
    in.mnemonic = &twobyte_names[b2];
    uint32_t opl = 0;
    switch (twobyte_rules[b2]) {
        case t_none: opl = 1; break;
        case t_jcc: {
            operand scratch;
            opl = 1 + read_value(wide, s + 2, scratch);
            const uint32_t d = scratch.value;
            const uint32_t base = static_cast<uint32_t>(offs);
            if (wide) {
                add_value(in, opk::target, base + d + 6, 0);
            } else {
                // A 16-bit jump stays in its 64K segment, as the near jump does.
                add_value(in, opk::target, (base + d + 4) & 0xFFFF, 0);
            }
            break;
        }
        case t_setcc: opl = add_ea(in, wide, s + 2, 0) + 1; break;
        case t_bswap:
            add_reg(in, opk::reg, b2 - 0xC8u, 0);
            opl = 1;
            break;
        case t_r_ea:
            add_reg(in, opk::reg, nnn_of(s[2]), 0);
            opl = add_ea(in, wide, s + 2, ',') + 1;
            break;
        case t_undef:
            // Unknown: the 0F byte alone; the next call starts at the second byte.
            add_raw5(in, "", s);
            opl = 0;
            break;
    }
    return opl;
}

// Floating-point escapes D8-DF; s points to the escape byte. Returns opl.
uint32_t decode_esc(const unsigned char *s, bool wide, insn &in) {
    const unsigned char c = s[0];
    const unsigned char m = s[1];
    if (c == 0xD9 && m >= 0xD0 && fpu_d9[m - 0xD0].width != 0) {
        in.mnemonic = &fpu_d9[m - 0xD0];
        return 1;
    }
    if (c == 0xDB) {
        if (m == 0xE2) {
            in.mnemonic = &fclex_text;
            return 1;
        }
        if (m == 0xE3) {
            in.mnemonic = &finit_text;
            return 1;
        }
        const unsigned n = nnn_of(m);
        if (fpu_db[n].width == 0) {
            return 0; // "es3" from the table, no operand
        }
        in.mnemonic = &fpu_db[n];
        if (n == 5 || n == 7) {
            add_text(in, "real80", 0);
        } else {
            add_text(in, "int32", 0);
        }
        // The length of the real encoding: the ModRM byte and its
        // displacement, so that a listing goes on at the next instruction.
        operand scratch;
        return enc_EA(wide, s + 1, scratch);
    }
    in.mnemonic = &esc_text;
    add_raw5(in, "??NDP", s);
    return 4;
}

} // namespace

void decode(const unsigned char *s, int32_t offs, insn &in) {
    if (opsize_toggle != 0) {
        --opsize_toggle;
    }
    // Operand-size values are 32 bits wide in the 32-bit mode, or in the
    // 16-bit mode with a prefix pending; any other mode value reads 16 bits.
    const bool wide =
        (vrex_opsize == opsize_32 && opsize_toggle == 0) || (vrex_opsize == opsize_16 && opsize_toggle != 0);
    const unsigned char c = s[0];
    const unsigned char *m = s + 1; // the ModRM byte, where there is one
    in.regs = extregs;
    in.count = 0;
    in.mnemonic = &mnemonics[c];
    const int8_t row = group_row[c];
    if (row != no_group) {
        in.mnemonic = &groups[row][nnn_of(*m)];
    }
    const uint32_t base = static_cast<uint32_t>(offs);
    uint32_t opl = 0;
    switch (rules[c]) {
        case r_none: break;
        case r_ea_r8:
            opl = add_ea(in, wide, m, 0);
            add_reg(in, opk::reg8, nnn_of(*m), ',');
            break;
        case r_ea_r:
            opl = add_ea(in, wide, m, 0);
            add_reg(in, opk::reg, nnn_of(*m), ',');
            break;
        case r_r8_ea:
            add_reg(in, opk::reg8, nnn_of(*m), 0);
            opl = add_ea(in, wide, m, ',');
            break;
        case r_r_ea:
            add_reg(in, opk::reg, nnn_of(*m), 0);
            opl = add_ea(in, wide, m, ',');
            break;
        case r_sbyte:
            add_value(in, opk::sbyte, *m, 0);
            opl = 1;
            break;
        case r_short: {
            const auto d = static_cast<int8_t>(*m);
            add_value(in, opk::target, base + 2 + static_cast<uint32_t>(d), 0);
            opl = 1;
            break;
        }
        case r_imm: opl = add_imm(in, wide, m, 0); break;
        case r_near:
            // The near jump looks at the mode alone, not at a pending prefix.
            if (vrex_opsize == opsize_32) {
                add_value(in, opk::target, base + 5 + load32(m), 0);
                opl = 4;
            } else {
                add_value(in, opk::target16, (base + 3 + load16(m)) & 0xFFFF, 0);
                opl = 2;
            }
            break;
        case r_call:
            if (EXTDEFS != nullptr) {
                // The fixup of the displacement field names the callee. The
                // field is as wide as the operand size, like the numeric form.
                const uint32_t n = FIXUPS != nullptr ? FIXUPS[base + 1] : 0;
                const char *name = EXTDEFS[n];
                if (name != nullptr) {
                    add(in, opk::name, 0).text = name;
                } else {
                    add_text(in, "??nofix", 0);
                }
                opl = wide ? 4 : 2;
            } else {
                operand scratch;
                opl = read_value(wide, m, scratch);
                const uint32_t d = scratch.value;
                if (wide) {
                    add_value(in, opk::target, d + base + opl + 1, 0);
                } else {
                    // A 16-bit call stays in its 64K segment, as the near jump does.
                    add_value(in, opk::target, (d + base + opl + 1) & 0xFFFF, 0);
                }
            }
            break;
        case r_imul3: {
            add_reg(in, opk::reg, nnn_of(*m), 0);
            const uint32_t k = add_ea(in, wide, m, ',');
            opl = k + add_imm(in, wide, m + k, ',');
            break;
        }
        case r_imul_ib:
            add_reg(in, opk::reg, nnn_of(*m), 0);
            opl = add_ea(in, wide, m, ',');
            add_value(in, opk::byte, m[opl], ',');
            opl += 1;
            break;
        case r_ea_ib:
            opl = add_ea(in, wide, m, 0);
            add_value(in, opk::byte, m[opl], ',');
            opl += 1;
            break;
        case r_ea_iv: {
            const uint32_t k = add_ea(in, wide, m, 0);
            opl = k + add_imm(in, wide, m + k, ',');
            break;
        }
        case r_grp3b:
            opl = add_ea(in, wide, m, 0);
            if (nnn_of(*m) == 0) {
                add_value(in, opk::byte, m[opl], ',');
                opl += 1;
            }
            break;
        case r_grp3v:
            opl = add_ea(in, wide, m, 0);
            if (nnn_of(*m) == 0) {
                opl += add_imm(in, wide, m + opl, ',');
            }
            break;
        case r_mov_ib:
            add_text(in, "byte ptr ", 0);
            opl = add_ea(in, wide, m, 0);
            add_value(in, opk::bytex, m[opl], ',');
            opl += 1;
            break;
        case r_mov_iv: {
            add_text(in, "ptr ", 0);
            const uint32_t k = add_ea(in, wide, m, 0);
            opl = k + add_imm(in, wide, m + k, ',');
            break;
        }
        case r_from_sreg:
            // A memory operand is decoded as one, so the length stays that of
            // the real encoding; the register form is the same as before.
            opl = add_ea(in, wide, m, 0);
            add_reg(in, opk::sreg, nnn_of(*m), ',');
            break;
        case r_to_sreg:
            add_reg(in, opk::sreg, nnn_of(*m), 0);
            opl = add_ea(in, wide, m, ',');
            break;
        case r_ea: opl = add_ea(in, wide, m, 0); break;
        case r_shift1:
            if (nnn_of(*m) != 6) {
                in.mnemonic = &shift_names[nnn_of(*m)];
            }
            opl = add_ea(in, wide, m, 0);
            add_text(in, "1", ',');
            break;
        case r_shiftcl:
            if (nnn_of(*m) != 6) {
                in.mnemonic = &shift_names[nnn_of(*m)];
            }
            opl = add_ea(in, wide, m, 0);
            add_text(in, "cl", ',');
            break;
        case r_far: {
            // The offset comes first in the code, the selector after it.
            add_value(in, opk::word, load16(m + (wide ? 4 : 2)), 0);
            opl = add_imm(in, wide, m, ':') + 2;
            break;
        }
        case r_load_al:
            add_text(in, "al", 0);
            opl = add_direct(in, wide, m, ',');
            break;
        case r_load_eax:
            add_text(in, "eax", 0);
            opl = add_direct(in, wide, m, ',');
            break;
        case r_store_al:
            opl = add_direct(in, wide, m, 0);
            add_text(in, "al", ',');
            break;
        case r_store_eax:
            opl = add_direct(in, wide, m, 0);
            add_text(in, "eax", ',');
            break;
        case r_iw:
            add_value(in, opk::word, load16(m), 0);
            opl = 2;
            break;
        case r_enter:
            add_value(in, opk::word, load16(m), 0);
            add_value(in, opk::byte, m[2], ',');
            opl = 3;
            break;
        case r_out_al:
            add_value(in, opk::byte, *m, 0);
            add_text(in, "al", ',');
            opl = 1;
            break;
        case r_out_eax:
            add_value(in, opk::byte, *m, 0);
            add_text(in, "eax", ',');
            opl = 1;
            break;
        case r_opsize: opsize_toggle = 2; break;
        case r_twobyte: opl = decode_twobyte(s, offs, wide, in); break;
        case r_esc: opl = decode_esc(s, wide, in); break;
        case r_undef:
            in.mnemonic = &undef_text;
            add_raw5(in, "??", s);
            break;
        case r_adjust:
            // The base byte belongs to the instruction; the usual base 10 is
            // implied by the mnemonic, any other is shown.
            if (*m != 0x0A) {
                add_value(in, opk::byte, *m, 0);
            }
            opl = 1;
            break;
    }
    in.length = static_cast<uint8_t>(opl + 1);
}

} // namespace vrex
