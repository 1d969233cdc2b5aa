// The fast path: one table lookup (two after 0f or for a group) gives the
// template; the ModRM operand, the immediate or the branch target is written
// into it straight from the bytes, with no decoded record in between. Memory
// operands come from tables by ModRM and SIB byte, fields are read as four
// bytes and cut to their size, so that few branches depend on the bytes.
// The bytes are read unchecked: the caller has more than fifteen behind the
// first, and no instruction without prefixes is longer than twelve (a field
// read as four bytes then still ends within the sixteen). Inline, for the
// exported calls alone: the call itself would cost a good part of the work.
#ifndef VREX_FULL_FAST_DECODE_H
#define VREX_FULL_FAST_DECODE_H

#include <array>
#include <cstring>

#include "fast.h"
#include "vrex_full.h"
#include "writer.h"

namespace vrex::full {

namespace fast_detail {

[[gnu::always_inline]] inline uint32_t le32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The text of a memory operand before its displacement: "[ebx", "[eax+ecx*4",
// "ds:" (a direct address); then the displacement of disp bytes (signed
// unless direct), then "]" unless direct.
struct memory_text {
    char s[12];
    uint8_t n;
    uint8_t disp;  // 0, 1 or 4
    uint8_t close; // 1: "]" (and a signed displacement); 0: a direct address
    uint8_t sib;   // the SIB byte's entry decides
};

inline constexpr std::string_view reg32_text[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

constexpr memory_text text_of(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    memory_text t{};
    for (std::string_view part : {a, b, c}) {
        for (char ch : part) {
            t.s[t.n++] = ch;
        }
    }
    return t;
}

// By ModRM byte, mod 0 to 2.
inline constexpr auto modrm_memory = [] {
    std::array<memory_text, 192> t{};
    for (unsigned m = 0; m < 192; ++m) {
        const unsigned mod = m >> 6, rm = m & 7;
        memory_text &e = t[m];
        if (rm == 4) {
            e.sib = 1;
        } else if (mod == 0 && rm == 5) {
            e = text_of("ds:");
            e.disp = 4;
        } else {
            e = text_of("[", reg32_text[rm]);
            e.disp = mod == 0 ? 0 : mod == 1 ? 1 : 4;
            e.close = 1;
        }
    }
    return t;
}();

// By mod (0 to 2) and SIB byte. An index of 4 is none; it is shown as eiz
// unless the base is esp.
inline constexpr auto sib_memory = [] {
    std::array<std::array<memory_text, 256>, 3> t{};
    constexpr std::string_view scales[4] = {"*1", "*2", "*4", "*8"};
    for (unsigned mod = 0; mod < 3; ++mod) {
        for (unsigned sib = 0; sib < 256; ++sib) {
            const unsigned scale = sib >> 6, index = (sib >> 3) & 7, base = sib & 7;
            const bool has_base = !(mod == 0 && base == 5);
            const bool has_index = index != 4 || scale != 0 || !has_base || base != 4;
            memory_text &e = t[mod][sib];
            if (has_index) {
                e = text_of(has_base ? reg32_text[base] : std::string_view(), has_base ? "+" : "",
                            index == 4 ? "eiz" : reg32_text[index]);
                const memory_text s = text_of("[", std::string_view(e.s, e.n), scales[scale]);
                e = s;
            } else {
                e = text_of("[", reg32_text[base]);
            }
            e.disp = mod == 1 ? 1 : mod == 2 || !has_base ? 4 : 0;
            e.close = 1;
        }
    }
    return t;
}();

inline constexpr const reg4 *regs[3] = {reg8, reg16, reg32};

// The memory operand of ModRM byte m (mod 0 to 2), its SIB byte and
// displacement at code + pos.
[[gnu::always_inline]] inline void memory(writer &w, const unsigned char *code, unsigned &pos, unsigned m,
                                          vrex_insn &out) {
    const memory_text *t = &modrm_memory[m];
    if (t->sib) {
        t = &sib_memory[m >> 6][code[pos]];
        ++pos;
    }
    std::memcpy(w.p, t->s, sizeof t->s);
    w.p += t->n;
    if (t->disp != 0) {
        const uint32_t raw = le32(code + pos);
        out.disp = vrex_field{static_cast<uint8_t>(pos), t->disp};
        pos += t->disp;
        uint32_t v = t->disp == 1 ? static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(raw))) : raw;
        if (t->close) {
            const bool negative = static_cast<int32_t>(v) < 0;
            *w.p++ = negative ? '-' : '+';
            v = negative ? 0u - v : v;
        }
        w.num(v);
    }
    *w.p = ']';
    w.p += t->close;
}

// The r/m operand: a register, or the memory operand with its size word.
// False when a memory-only operand has a register form (undefined).
[[gnu::always_inline]] inline bool rm_operand(writer &w, const fast_form &e, const unsigned char *code,
                                              unsigned &pos, unsigned m, vrex_insn &out) {
    if (m >= 0xc0) {
        if (e.memonly) {
            return false;
        }
        w.put(regs[e.rm_regs][m & 7]);
        return true;
    }
    w.put(size_words[e.rm_word]);
    memory(w, code, pos, m, out);
    return true;
}

[[gnu::always_inline]] inline void reg_operand(writer &w, const fast_form &e, unsigned m) {
    w.put(regs[e.g_regs][(m >> 3) & 7]);
}

// The field of an immediate or branch, read as four bytes and cut to its size.
[[gnu::always_inline]] inline uint32_t field(const fast_form &e, const unsigned char *code, unsigned &pos,
                                             vrex_insn &out) {
    const uint32_t raw = le32(code + pos);
    out.imm = vrex_field{static_cast<uint8_t>(pos), e.imm_size};
    pos += e.imm_size;
    const unsigned shift = 32 - 8 * e.imm_size;
    const uint32_t low = raw << shift;
    return e.imm_signed ? static_cast<uint32_t>(static_cast<int32_t>(low) >> shift) : low >> shift;
}

[[gnu::always_inline]] inline void tail(writer &w, const fast_form &e, unsigned i) {
    std::memcpy(w.p, e.tail[i], sizeof e.tail[i]);
    w.p += e.tail_length[i];
}

} // namespace fast_detail

// Decodes and writes the instruction at code into out when it is one of the
// fast path's; false leaves it to the general decoder (out is then partly
// written). More than VREX_MAX_LENGTH bytes must be readable at code.
[[gnu::always_inline]] inline bool fast_decode(const unsigned char *code, uint32_t address, vrex_insn &out) {
    using namespace fast_detail;
    const fast_form *e = &fast_tables.onebyte[code[0]];
    unsigned pos = 1;
    unsigned m = code[1];
    if (e->kind != fk_form) {
        if (e->kind == fk_escape) {
            e = &fast_tables.twobyte[code[1]];
            pos = 2;
            m = code[2];
        }
        pos += e->modrm;
        if (e->kind == fk_group) {
            e = &fast_tables.groups[e->group + (m >= 0xc0 ? 1 : 0)][(m >> 3) & 7];
        }
        if (e->kind != fk_form) {
            return false;
        }
    } else {
        pos += e->modrm;
    }
    out.disp = out.imm = out.imm2 = vrex_field{0, 0};
    out.relative = 0;
    out.target = 0;
    writer w{out.text};
    std::memcpy(w.p, e->head, sizeof e->head);
    w.p += e->head_length;
    switch (e->shape) {
    case fs_text:
        break;
    case fs_I:
        w.num(field(*e, code, pos, out));
        tail(w, *e, 0);
        break;
    case fs_J: {
        const uint32_t rel = field(*e, code, pos, out);
        out.target = address + pos + rel;
        out.relative = 1;
        w.num(out.target);
        break;
    }
    case fs_O:
        out.disp = vrex_field{static_cast<uint8_t>(pos), 4};
        w.put("ds:");
        w.num(le32(code + pos));
        pos += 4;
        tail(w, *e, 0);
        break;
    case fs_E:
        if (!rm_operand(w, *e, code, pos, m, out)) {
            return false;
        }
        tail(w, *e, 0);
        break;
    case fs_EI:
        if (!rm_operand(w, *e, code, pos, m, out)) {
            return false;
        }
        tail(w, *e, 0);
        w.num(field(*e, code, pos, out));
        tail(w, *e, 1);
        break;
    case fs_EG:
    case fs_EGI:
        if (!rm_operand(w, *e, code, pos, m, out)) {
            return false;
        }
        tail(w, *e, 0);
        reg_operand(w, *e, m);
        tail(w, *e, 1);
        if (e->shape == fs_EGI) {
            w.num(field(*e, code, pos, out));
            tail(w, *e, 2);
        }
        break;
    case fs_GE:
    case fs_GEI:
        reg_operand(w, *e, m);
        tail(w, *e, 0);
        if (!rm_operand(w, *e, code, pos, m, out)) {
            return false;
        }
        tail(w, *e, 1);
        if (e->shape == fs_GEI) {
            w.num(field(*e, code, pos, out));
            tail(w, *e, 2);
        }
        break;
    }
    *w.p = 0;
    out.address = address;
    out.length = static_cast<uint8_t>(pos);
    out.kind = VREX_KIND_INSN;
    out.prefix_count = 0;
    out.mnemonic_length = e->mnemonic_length;
    out.text_length = static_cast<uint16_t>(w.p - out.text);
    return true;
}

} // namespace vrex::full

#endif
