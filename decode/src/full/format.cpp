// A decoded instruction to its text, in the Intel syntax as objdump writes
// it. Written by hand into the caller's record: no formatted printing, no
// allocation. Names and size words are copied in fixed-size pieces (the
// record has room behind the longest text for that) and the write position
// then advances by their real length.
#include <array>
#include <cstring>

#include "decoded.h"

namespace vrex::full {

namespace {

// A register name in four bytes.
struct reg4 {
    char s[4];
    uint8_t n;
};

constexpr reg4 reg8[8] = {{"al", 2}, {"cl", 2}, {"dl", 2}, {"bl", 2}, {"ah", 2}, {"ch", 2}, {"dh", 2}, {"bh", 2}};
constexpr reg4 reg16[8] = {{"ax", 2}, {"cx", 2}, {"dx", 2}, {"bx", 2}, {"sp", 2}, {"bp", 2}, {"si", 2}, {"di", 2}};
constexpr reg4 reg32[8] = {{"eax", 3}, {"ecx", 3}, {"edx", 3}, {"ebx", 3},
                           {"esp", 3}, {"ebp", 3}, {"esi", 3}, {"edi", 3}};
constexpr reg4 sreg[6] = {{"es", 2}, {"cs", 2}, {"ss", 2}, {"ds", 2}, {"fs", 2}, {"gs", 2}};
constexpr reg4 eiz = {"eiz", 3};
constexpr std::string_view mem16[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};

// "0x0" to "0xff".
constexpr auto small_numbers = [] {
    std::array<reg4, 256> t{};
    constexpr char digits[] = "0123456789abcdef";
    for (unsigned v = 0; v < 256; ++v) {
        t[v].s[0] = '0';
        t[v].s[1] = 'x';
        if (v < 16) {
            t[v].s[2] = digits[v];
            t[v].n = 3;
        } else {
            t[v].s[2] = digits[v >> 4];
            t[v].s[3] = digits[v & 15];
            t[v].n = 4;
        }
    }
    return t;
}();

// Size words of memory operands.
enum size_word_index : uint8_t { sw_none, sw_byte, sw_word, sw_dword, sw_qword, sw_tbyte, sw_fword };
constexpr name size_words[] = {name(""), name("BYTE PTR "), name("WORD PTR "), name("DWORD PTR "),
                               name("QWORD PTR "), name("TBYTE PTR "), name("FWORD PTR ")};

struct writer {
    char *p;

    [[gnu::always_inline]] void put(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    [[gnu::always_inline]] void put(const reg4 &r) {
        std::memcpy(p, r.s, 4);
        p += r.n;
    }
    [[gnu::always_inline]] void put(const name &n) {
        std::memcpy(p, n.s, sizeof n.s);
        p += n.n;
    }
    [[gnu::always_inline]] void ch(char c) { *p++ = c; }
    // "0x%x": the eight digits are made at once in a 64-bit word, and the
    // leading zeros skipped by a shift (no branch per digit).
    [[gnu::always_inline]] void num(uint32_t v) {
        if (v < 0x100) { // most displacements and immediates: one copy
            std::memcpy(p, small_numbers[v].s, 4);
            p += small_numbers[v].n;
            return;
        }
        p[0] = '0';
        p[1] = 'x';
        const int n = v == 0 ? 1 : (35 - __builtin_clz(v)) / 4;
        uint64_t x = v;
        x = ((x & 0xffff0000u) << 16) | (x & 0xffffu);
        x = ((x & 0x0000ff000000ff00u) << 8) | (x & 0x000000ff000000ffu);
        x = ((x & 0x00f000f000f000f0u) << 4) | (x & 0x000f000f000f000fu);
        const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
        x += 0x3030303030303030u + letters * ('a' - '0' - 10);
        x = __builtin_bswap64(x) >> (8 * (8 - n));
        std::memcpy(p + 2, &x, 8);
        p += 2 + n;
    }
    // "+0x%x" or "-0x%x"
    [[gnu::always_inline]] void signed_num(int32_t v) {
        if (v < 0) {
            ch('-');
            num(0u - static_cast<uint32_t>(v));
        } else {
            ch('+');
            num(static_cast<uint32_t>(v));
        }
    }
};

// Asks the symbolizer for a name of a field; writes it and returns true, or
// returns false to keep the number.
__attribute__((noinline)) char *ask(char *p, const decoded &d, const vrex_options *opt, unsigned pos,
                                     unsigned size, uint32_t value, bool target) {
    char text[VREX_NAME_SIZE];
    text[0] = 0;
    if (opt->symbolizer(opt->context, d.address, pos, size, value, target ? 1 : 0, text, sizeof text) == 0) {
        return nullptr;
    }
    text[sizeof text - 1] = 0;
    const size_t n = std::strlen(text);
    std::memcpy(p, text, n);
    return p + n;
}

inline bool named(writer &w, const decoded &d, const vrex_options *opt, unsigned pos, unsigned size,
                  uint32_t value, bool target) {
    if (opt == nullptr || opt->symbolizer == nullptr) {
        return false;
    }
    char *end = ask(w.p, d, opt, pos, size, value, target);
    if (end == nullptr) {
        return false;
    }
    w.p = end;
    return true;
}

// A displacement after a base or index: the name with "+", or the signed number.
[[gnu::always_inline]] inline void displacement(writer &w, const decoded &d, const vrex_options *opt) {
    if (opt != nullptr && opt->symbolizer != nullptr) {
        writer t{w.p + 1};
        if (named(t, d, opt, d.out->disp.offset, d.out->disp.size, static_cast<uint32_t>(d.disp), false)) {
            *w.p = '+';
            w = t;
            return;
        }
    }
    w.signed_num(d.disp);
}

// Target of a relative branch. A near branch with 16-bit operands wraps
// within its 64 KiB: with an operand-size prefix the address is cut to 16
// bits, in 16-bit code it stays in the segment of the next instruction.
uint32_t branch_target(const decoded &d) {
    const int32_t rel = d.out->imm.size == 1   ? static_cast<int8_t>(d.imm)
                        : d.out->imm.size == 2 ? static_cast<int16_t>(d.imm)
                                          : static_cast<int32_t>(d.imm);
    const uint32_t next = d.address + d.length;
    const uint32_t target = next + static_cast<uint32_t>(rel);
    if (!d.o16 || d.out->imm.size != 2) {
        return target;
    }
    return d.mode16 ? (next & ~0xffffu) | (target & 0xffff) : target & 0xffff;
}

const reg4 &gpr(unsigned n, bool word) { return word ? reg16[n] : reg32[n]; }

[[gnu::always_inline]] inline void segment(writer &w, const decoded &d, bool fallback_ds) {
    if (d.seg >= 0) {
        w.put(sreg[d.seg]);
        w.ch(':');
    } else if (fallback_ds) {
        w.put("ds:");
    }
}

// The memory operand of the ModRM part.
[[gnu::always_inline]] inline void memory_body(writer &w, const decoded &d, const vrex_options *opt) {
    const uint32_t disp = static_cast<uint32_t>(d.disp);
    if (d.a16) {
        if (d.mod == 0 && d.rm == 6) {
            segment(w, d, true);
            if (!named(w, d, opt, d.out->disp.offset, d.out->disp.size, disp & 0xffff, false)) {
                w.num(disp & 0xffff);
            }
            return;
        }
        segment(w, d, false);
        w.ch('[');
        w.put(mem16[d.rm]);
        if (d.out->disp.size != 0) {
            displacement(w, d, opt);
        }
        w.ch(']');
        return;
    }
    const bool has_base = d.has_sib ? !(d.mod == 0 && d.base == 5) : !(d.mod == 0 && d.rm == 5);
    // An index of 4 is none; it is shown as eiz unless the base is esp, and
    // in 16-bit code objdump writes none for it without a base.
    const bool has_index =
        d.has_sib && (d.index != 4 || d.scale != 0 || (has_base ? d.base != 4 : !d.mode16));
    if (!has_base && !has_index) {
        segment(w, d, true);
        if (!named(w, d, opt, d.out->disp.offset, d.out->disp.size, disp, false)) {
            w.num(disp);
        }
        return;
    }
    segment(w, d, false);
    w.ch('[');
    if (has_base) {
        w.put(reg32[d.has_sib ? d.base : d.rm]);
    }
    if (has_index) {
        if (has_base) {
            w.ch('+');
        }
        w.put(d.index == 4 ? eiz : reg32[d.index]);
        w.ch('*');
        w.ch(static_cast<char>('0' + (1 << d.scale)));
    }
    if (d.out->disp.size != 0) {
        displacement(w, d, opt);
    }
    w.ch(']');
}

// True when the memory operand follows (its size word written).
[[gnu::always_inline]] inline bool rm_operand(writer &w, const decoded &d, const reg4 *regs, size_word_index size) {
    if (d.mod == 3) {
        w.put(regs[d.rm]);
        return false;
    }
    w.put(size_words[size]);
    return true;
}

// An immediate from slot 0 or 1.
[[gnu::always_inline]] inline void immediate(writer &w, const decoded &d, opnd k, const vrex_options *opt, int slot) {
    uint32_t v = slot == 0 ? d.imm : d.imm2;
    const unsigned pos = slot == 0 ? d.out->imm.offset : d.out->imm2.offset;
    const unsigned size = slot == 0 ? d.out->imm.size : d.out->imm2.size;
    if (k == o_Ibs) {
        v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
        if (d.o16) {
            v &= 0xffff;
        }
    }
    if (!named(w, d, opt, pos, size, v, false)) {
        w.num(v);
    }
}

// One operand. True
// when the memory operand follows (its size word, if any, written).
[[gnu::always_inline]] inline bool operand(writer &w, const decoded &d, opnd k, const vrex_options *opt) {
    const bool o16 = d.o16;
    switch (k) {
    case o_none:
        break;
    case o_Eb:
        return rm_operand(w, d, reg8, sw_byte);
    case o_Ew:
        return rm_operand(w, d, reg16, sw_word);
    case o_Ed:
        return rm_operand(w, d, reg32, sw_dword);
    case o_Ev:
        return rm_operand(w, d, o16 ? reg16 : reg32, o16 ? sw_word : sw_dword);
    case o_Evw:
        return rm_operand(w, d, o16 ? reg16 : reg32, sw_word);
    case o_M:
        return true;
    case o_Mb:
        w.put(size_words[sw_byte]);
        return true;
    case o_Mw:
        w.put(size_words[sw_word]);
        return true;
    case o_Md:
        w.put(size_words[sw_dword]);
        return true;
    case o_Mq:
        w.put(size_words[sw_qword]);
        return true;
    case o_Mt:
        w.put(size_words[sw_tbyte]);
        return true;
    case o_Mp:
        w.put(size_words[o16 ? sw_dword : sw_fword]);
        return true;
    case o_Ma:
        w.put(size_words[o16 ? sw_dword : sw_qword]);
        return true;
    case o_Rd:
        w.put(reg32[d.rm]);
        break;
    case o_Gb:
        w.put(reg8[d.reg]);
        break;
    case o_Gw:
        w.put(reg16[d.reg]);
        break;
    case o_Gv:
        w.put(gpr(d.reg, o16));
        break;
    case o_Sw:
        w.put(sreg[d.reg]);
        break;
    case o_Cd:
    case o_Dd:
    case o_Td:
        w.ch(k == o_Cd ? 'c' : k == o_Dd ? 'd' : 't');
        w.ch('r');
        w.ch(static_cast<char>('0' + d.reg));
        break;
    case o_Ib:
    case o_Iw:
    case o_Iv:
    case o_Ibs:
        // the second immediate: enter's level, behind its frame size
        immediate(w, d, k, opt, k == o_Ib && d.op[0] == o_Iw ? 1 : 0);
        break;
    case o_Jb:
    case o_Jv: {
        const uint32_t target = branch_target(d);
        if (!named(w, d, opt, d.out->imm.offset, d.out->imm.size, target, true)) {
            w.num(target);
        }
        break;
    }
    case o_Ap:
        if (!named(w, d, opt, d.out->imm2.offset, d.out->imm2.size, d.imm2, false)) {
            w.num(d.imm2);
        }
        w.ch(':');
        if (!named(w, d, opt, d.out->imm.offset, d.out->imm.size, d.imm, false)) {
            w.num(d.imm);
        }
        break;
    case o_Ob:
    case o_Ov:
        segment(w, d, true);
        if (!named(w, d, opt, d.out->disp.offset, d.out->disp.size, static_cast<uint32_t>(d.disp), false)) {
            w.num(static_cast<uint32_t>(d.disp));
        }
        break;
    case o_1:
        w.ch('1');
        break;
    case o_AL:
        w.put(reg8[0]);
        break;
    case o_CL:
        w.put(reg8[1]);
        break;
    case o_DX:
        w.put(reg16[2]);
        break;
    case o_AX:
        w.put(reg16[0]);
        break;
    case o_eAX:
        w.put(gpr(0, o16));
        break;
    case o_ES:
    case o_CS:
    case o_SS:
    case o_DS:
    case o_FS:
    case o_GS:
        w.put(sreg[k - o_ES]);
        break;
    case o_Zb:
        w.put(reg8[d.opcode & 7]);
        break;
    case o_Zv:
        w.put(gpr(d.opcode & 7u, o16));
        break;
    case o_Xb:
    case o_Xv:
        w.put(size_words[k == o_Xb ? sw_byte : o16 ? sw_word : sw_dword]);
        segment(w, d, true);
        w.put(d.a16 ? "[si]" : "[esi]");
        break;
    case o_Yb:
    case o_Yv:
        w.put(size_words[k == o_Yb ? sw_byte : o16 ? sw_word : sw_dword]);
        w.put(d.a16 ? "es:[di]" : "es:[edi]");
        break;
    case o_XL:
        w.put(size_words[sw_byte]);
        segment(w, d, true);
        w.put(d.a16 ? "[bx]" : "[ebx]");
        break;
    case o_ST0:
        w.ch('s');
        w.ch('t');
        break;
    case o_STi:
        std::memcpy(w.p, "st(0)", 5);
        w.p[3] = static_cast<char>('0' + d.rm);
        w.p += 5;
        break;
    }
    return false;
}

} // namespace

void format_one(const decoded &d, const vrex_options *opt) {
    vrex_insn &out = *d.out;
    out.address = d.address;
    out.length = d.length;
    out.kind = d.kind;
    out.prefix_count = d.nprefix;
    out.relative = 0;
    out.target = 0;

    writer w{out.text};
    if (d.kind != VREX_KIND_INSN) {
        w.put(d.kind == VREX_KIND_BAD ? std::string_view("(bad)") : std::string_view("(other)"));
        out.mnemonic_length = static_cast<uint8_t>(w.p - out.text);
        out.text_length = out.mnemonic_length;
        *w.p = 0;
        return;
    }
    for (unsigned i = 0; i < d.nprefix; ++i) {
        if (d.prefixes[i].word_length != 0) {
            w.put(d.prefixes[i].text());
            w.ch(' ');
        }
    }
    if (d.mn_skip_n) {
        w.ch('f');
        std::memcpy(w.p, d.mn->s + 2, sizeof d.mn->s - 2);
        w.p += d.mn->n - 2;
    } else {
        w.put(*d.mn);
    }
    if (d.suffix != 0) {
        w.ch(d.suffix);
    }
    out.mnemonic_length = static_cast<uint8_t>(w.p - out.text);
    if (d.op[0] != o_none) {
        // objdump's field: the mnemonic padded to six, then a space (the
        // spaces are there already, behind the mnemonic's copy)
        w.p = (w.p < out.text + 6 ? out.text + 6 : w.p) + 1;
        for (unsigned i = 0; i < 3 && d.op[i] != o_none; ++i) {
            if (i != 0) {
                w.ch(',');
            }
            if (operand(w, d, d.op[i], opt)) {
                memory_body(w, d, opt);
            }
        }
        if (d.op[0] == o_Jb || d.op[0] == o_Jv) {
            out.relative = 1;
            out.target = branch_target(d);
        }
    }
    *w.p = 0;
    out.text_length = static_cast<uint16_t>(w.p - out.text);
}

} // namespace vrex::full
