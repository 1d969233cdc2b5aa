// The fast path: one table lookup (two after 0f or for a group) gives the
// template; the ModRM operand, the immediate or the branch target is written
// into it straight from the bytes, with no decoded record in between. The
// bytes are read unchecked: the caller has more than fifteen behind the
// first, and no instruction without prefixes is longer than twelve.
#include "fast.h"

#include <cstring>

#include "writer.h"

namespace vrex::full {

namespace {

// Copying through memcpy allows any alignment of p. The bytes are taken in the host's order, so
// the result is the field's value on a little-endian host.
[[gnu::always_inline]] inline uint32_t le32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

[[gnu::always_inline]] inline uint32_t le16(const unsigned char *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// The memory operand of ModRM byte m, its SIB byte and displacement at
// code + pos, in 32-bit addressing without a segment prefix.
[[gnu::always_inline]] inline void memory(writer &w, const unsigned char *code, unsigned &pos, unsigned m,
                                          vrex_insn &out) {
    // The callers handle m of 0xc0 and above themselves, so mod is 0 to 2 here.
    const unsigned mod = m >> 6;
    unsigned rm = m & 7;
    bool has_base, has_index = false;
    unsigned base = rm, index = 0, scale = 0;
    if (rm == 4) {
        // The SIB byte comes before the displacement, so pos must move past it first. For example,
        // 0x24 gives scale 0, index 4 and base 4: esp with no index.
        const unsigned sib = code[pos++];
        scale = sib >> 6;
        index = (sib >> 3) & 7;
        base = sib & 7;
        // With mod 0, base 5 does not mean ebp: there is no base and four displacement bytes
        // follow.
        has_base = !(mod == 0 && base == 5);
        // An index of 4 is none; shown as eiz unless the base is esp.
        has_index = index != 4 || scale != 0 || !has_base || base != 4;
    } else {
        has_base = !(mod == 0 && rm == 5);
    }
    int32_t disp = 0;
    bool has_disp = true;
    if (mod == 1) {
        out.disp = vrex_field{static_cast<uint8_t>(pos), 1};
        // Sign-extended: a byte of 0xfc is a displacement of -4.
        disp = static_cast<int8_t>(code[pos]);
        pos += 1;
    } else if (mod == 2 || !has_base) {
        out.disp = vrex_field{static_cast<uint8_t>(pos), 4};
        disp = static_cast<int32_t>(le32(code + pos));
        pos += 4;
    } else {
        // out.disp keeps the {0, 0} that fast_decode put there.
        has_disp = false;
    }
    // With neither base nor index the displacement is an absolute address, so it is written
    // unsigned and without brackets.
    if (!has_base && !has_index) {
        w.put("ds:");
        w.num(static_cast<uint32_t>(disp));
        return;
    }
    w.ch('[');
    if (has_base) {
        w.put(reg32[base]);
    }
    if (has_index) {
        if (has_base) {
            w.ch('+');
        }
        w.put(index == 4 ? eiz : reg32[index]);
        w.ch('*');
        w.ch(static_cast<char>('0' + (1 << scale)));
    }
    // Tests whether a displacement is encoded, not its value, so an encoded zero is written too.
    if (has_disp) {
        w.signed_num(disp);
    }
    w.ch(']');
}

} // namespace

// Follows the tables to one template, then alternates its fixed text with the operands read at
// pos. On false, out may already be partly written, so its contents must not be used.
bool fast_decode(const unsigned char *code, uint32_t address, vrex_insn &out) {
    const fast_form *e = &fast_tables.onebyte[code[0]];
    unsigned pos = 1;
    if (e->kind == fk_escape) {
        e = &fast_tables.twobyte[code[1]];
        pos = 2;
    }
    if (e->kind == fk_slow) {
        return false;
    }
    unsigned m = 0;
    if (e->modrm) {
        // Moves pos past the ModRM byte before the group lookup replaces e; the group's own entry
        // is not asked for modrm again.
        m = code[pos++];
        if (e->kind == fk_group) {
            // For example, m = 0xd8 is a register form with reg field 3, so it takes the second
            // row of the pair, column 3.
            e = &fast_tables.groups[e->group + (m >= 0xc0 ? 1 : 0)][(m >> 3) & 7];
            if (e->kind != fk_form) {
                return false;
            }
        }
    }
    // Cleared first because the cases below set only the fields that the instruction has.
    out.disp = out.imm = out.imm2 = vrex_field{0, 0};
    out.relative = 0;
    out.target = 0;
    writer w{out.text};
    // Copies the whole array, a constant size, and advances by the used length; later text
    // overwrites the surplus.
    std::memcpy(w.p, e->head, sizeof e->head);
    w.p += e->head_length;
    const unsigned nvar = e->nvar;
    // Operands that take bytes must stand in var in encoding order, since each one starts where
    // the last left pos. The G operands only read m.
    for (unsigned i = 0; i < nvar; ++i) {
        switch (e->var[i]) {
        case fv_none:
            break;
        case fv_Eb:
            if (m >= 0xc0) {
                w.put(reg8[m & 7]);
            } else {
                w.put(size_words[sw_byte]);
                memory(w, code, pos, m, out);
            }
            break;
        case fv_Ew:
            if (m >= 0xc0) {
                w.put(reg16[m & 7]);
            } else {
                w.put(size_words[sw_word]);
                memory(w, code, pos, m, out);
            }
            break;
        case fv_Ed:
            if (m >= 0xc0) {
                w.put(reg32[m & 7]);
            } else {
                w.put(size_words[sw_dword]);
                memory(w, code, pos, m, out);
            }
            break;
        case fv_M:
        case fv_Mb:
        case fv_Mw:
        case fv_Md:
        case fv_Mq:
        case fv_Mt:
            if (m >= 0xc0) {
                return false; // undefined: the general decoder says so
            }
            {
                // Indexed by distance from fv_M, so the order must match the enumerators: fv_Md is
                // 3 behind and gives sw_dword.
                static constexpr uint8_t words[] = {sw_none, sw_byte, sw_word, sw_dword, sw_qword, sw_tbyte};
                w.put(size_words[words[e->var[i] - fv_M]]);
            }
            memory(w, code, pos, m, out);
            break;
        case fv_Gb:
            w.put(reg8[(m >> 3) & 7]);
            break;
        case fv_Gw:
            w.put(reg16[(m >> 3) & 7]);
            break;
        case fv_Gd:
            w.put(reg32[(m >> 3) & 7]);
            break;
        case fv_Ib:
            out.imm = vrex_field{static_cast<uint8_t>(pos), 1};
            w.num(code[pos]);
            pos += 1;
            break;
        case fv_Ibs:
            out.imm = vrex_field{static_cast<uint8_t>(pos), 1};
            // Widened through signed types and written unsigned: 0xff becomes 0xffffffff, where
            // fv_Ib keeps 0xff.
            w.num(static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(code[pos]))));
            pos += 1;
            break;
        case fv_Iw:
            out.imm = vrex_field{static_cast<uint8_t>(pos), 2};
            w.num(le16(code + pos));
            pos += 2;
            break;
        case fv_Id:
            out.imm = vrex_field{static_cast<uint8_t>(pos), 4};
            w.num(le32(code + pos));
            pos += 4;
            break;
        case fv_Jb:
            out.imm = vrex_field{static_cast<uint8_t>(pos), 1};
            // Counted from the end of the instruction; pos is still at the displacement byte,
            // hence the 1. With eb fe at 0x1000: 0x1000 + 1 + 1 - 2 = 0x1000.
            out.target = address + pos + 1 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(code[pos])));
            pos += 1;
            out.relative = 1;
            w.num(out.target);
            break;
        case fv_Jd:
            out.imm = vrex_field{static_cast<uint8_t>(pos), 4};
            // No sign extension is needed: unsigned addition wraps, so 0xfffffffb acts as -5.
            out.target = address + pos + 4 + le32(code + pos);
            pos += 4;
            out.relative = 1;
            w.num(out.target);
            break;
        case fv_O:
            out.disp = vrex_field{static_cast<uint8_t>(pos), 4};
            w.put("ds:");
            w.num(le32(code + pos));
            pos += 4;
            break;
        }
        // Runs after the last operand too, so fixed text behind it is also written.
        std::memcpy(w.p, e->tail[i], sizeof e->tail[i]);
        w.p += e->tail_length[i];
    }
    *w.p = 0;
    out.address = address;
    // By now pos has passed every byte of the instruction, so it is the length.
    out.length = static_cast<uint8_t>(pos);
    out.kind = VREX_KIND_INSN;
    out.prefix_count = 0;
    // Taken from the template, because head can also hold padding and fixed operands.
    out.mnemonic_length = e->mnemonic_length;
    out.text_length = static_cast<uint16_t>(w.p - out.text);
    return true;
}

} // namespace vrex::full
