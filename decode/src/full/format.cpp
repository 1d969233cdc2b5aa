// A decoded instruction to its text, in the Intel syntax as objdump writes
// it. Written by hand into the caller's record: no formatted printing, no
// allocation.
#include <cstring>

#include "decoded.h"

namespace vrex::full {

namespace {

constexpr std::string_view reg8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
constexpr std::string_view reg16[8] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
constexpr std::string_view reg32[8] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
constexpr std::string_view sreg[6] = {"es", "cs", "ss", "ds", "fs", "gs"};
constexpr std::string_view mem16[8] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx"};
constexpr char hex[] = "0123456789abcdef";

struct writer {
    char *p;

    void put(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    void ch(char c) { *p++ = c; }
    // "0x%x"
    void num(uint32_t v) {
        *p++ = '0';
        *p++ = 'x';
        int n = 1;
        while (n < 8 && (v >> (4 * n)) != 0) {
            ++n;
        }
        for (int i = n - 1; i >= 0; --i) {
            *p++ = hex[(v >> (4 * i)) & 15];
        }
    }
    // "+0x%x" or "-0x%x"
    void signed_num(int32_t v) {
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
bool named(writer &w, const decoded &d, const vrex_options *opt, unsigned pos, unsigned size, uint32_t value,
           bool target) {
    if (opt == nullptr || opt->symbolizer == nullptr) {
        return false;
    }
    char name[VREX_NAME_SIZE];
    name[0] = 0;
    if (opt->symbolizer(opt->context, d.address, pos, size, value, target ? 1 : 0, name, sizeof name) == 0) {
        return false;
    }
    name[sizeof name - 1] = 0;
    w.put(std::string_view(name, std::strlen(name)));
    return true;
}

// Target of a relative branch. A near branch with 16-bit operands wraps
// within its 64 KiB: with an operand-size prefix the address is cut to 16
// bits, in 16-bit code it stays in the segment of the next instruction.
uint32_t branch_target(const decoded &d, int32_t rel) {
    const uint32_t next = d.address + d.length;
    const uint32_t target = next + static_cast<uint32_t>(rel);
    if (!d.o16 || d.imm_size != 2) {
        return target;
    }
    return d.mode16 ? (next & ~0xffffu) | (target & 0xffff) : target & 0xffff;
}

std::string_view gpr(unsigned n, bool word) { return word ? reg16[n] : reg32[n]; }

void size_word(writer &w, opnd k, bool o16) {
    switch (k) {
    case o_Eb:
    case o_Mb:
        w.put("BYTE PTR ");
        break;
    case o_Ew:
    case o_Evw:
    case o_Mw:
        w.put("WORD PTR ");
        break;
    case o_Ed:
    case o_Md:
        w.put("DWORD PTR ");
        break;
    case o_Ev:
        w.put(o16 ? "WORD PTR " : "DWORD PTR ");
        break;
    case o_Mq:
        w.put("QWORD PTR ");
        break;
    case o_Mt:
        w.put("TBYTE PTR ");
        break;
    case o_Mp:
        w.put(o16 ? "DWORD PTR " : "FWORD PTR ");
        break;
    case o_Ma:
        w.put(o16 ? "DWORD PTR " : "QWORD PTR ");
        break;
    default:
        break;
    }
}

void segment(writer &w, const decoded &d, std::string_view fallback) {
    if (d.seg >= 0) {
        w.put(sreg[d.seg]);
        w.ch(':');
    } else {
        w.put(fallback);
    }
}

// The memory operand of the ModRM part.
void memory(writer &w, const decoded &d, const vrex_options *opt) {
    const uint32_t disp = static_cast<uint32_t>(d.disp);
    if (d.a16) {
        if (d.mod == 0 && d.rm == 6) {
            segment(w, d, "ds:");
            if (!named(w, d, opt, d.disp_pos, d.disp_size, disp & 0xffff, false)) {
                w.num(disp & 0xffff);
            }
            return;
        }
        segment(w, d, {});
        w.ch('[');
        w.put(mem16[d.rm]);
        if (d.disp_size != 0) {
            const uint32_t v = static_cast<uint32_t>(d.disp);
            if (opt != nullptr && opt->symbolizer != nullptr) {
                writer t = w;
                t.ch('+');
                if (named(t, d, opt, d.disp_pos, d.disp_size, v, false)) {
                    w = t;
                    w.ch(']');
                    return;
                }
            }
            w.signed_num(d.disp);
        }
        w.ch(']');
        return;
    }
    const bool has_base = d.has_sib ? !(d.mod == 0 && d.base == 5) : !(d.mod == 0 && d.rm == 5);
    // An index of 4 is none; it is shown as eiz unless the base is esp.
    // In 16-bit code objdump writes none for it without a base.
    const bool has_index =
        d.has_sib && (d.index != 4 || d.scale != 0 || (has_base ? d.base != 4 : !d.mode16));
    if (!has_base && !has_index) {
        segment(w, d, "ds:");
        if (!named(w, d, opt, d.disp_pos, d.disp_size, disp, false)) {
            w.num(disp);
        }
        return;
    }
    segment(w, d, {});
    w.ch('[');
    if (has_base) {
        w.put(reg32[d.has_sib ? d.base : d.rm]);
    }
    if (has_index) {
        if (has_base) {
            w.ch('+');
        }
        w.put(d.index == 4 ? std::string_view("eiz") : reg32[d.index]);
        w.ch('*');
        w.ch(static_cast<char>('0' + (1 << d.scale)));
    }
    if (d.disp_size != 0) {
        bool done = false;
        if (opt != nullptr && opt->symbolizer != nullptr) {
            writer t = w;
            t.ch('+');
            if (named(t, d, opt, d.disp_pos, d.disp_size, disp, false)) {
                w = t;
                done = true;
            }
        }
        if (!done) {
            w.signed_num(d.disp);
        }
    }
    w.ch(']');
}

// One operand; imm_next tells which immediate slot comes next.
void operand(writer &w, const decoded &d, opnd k, const vrex_options *opt, int &imm_next) {
    const bool o16 = d.o16;
    auto imm_value = [&](uint32_t &v, unsigned &pos, unsigned &size) {
        if (imm_next++ == 0) {
            v = d.imm;
            pos = d.imm_pos;
            size = d.imm_size;
        } else {
            v = d.imm2;
            pos = d.imm2_pos;
            size = d.imm2_size;
        }
    };
    switch (k) {
    case o_none:
        break;
    case o_Eb:
        if (d.mod == 3) {
            w.put(reg8[d.rm]);
        } else {
            size_word(w, k, o16);
            memory(w, d, opt);
        }
        break;
    case o_Ew:
        if (d.mod == 3) {
            w.put(reg16[d.rm]);
        } else {
            size_word(w, k, o16);
            memory(w, d, opt);
        }
        break;
    case o_Ed:
        if (d.mod == 3) {
            w.put(reg32[d.rm]);
        } else {
            size_word(w, k, o16);
            memory(w, d, opt);
        }
        break;
    case o_Ev:
    case o_Evw:
        if (d.mod == 3) {
            w.put(gpr(d.rm, o16));
        } else {
            size_word(w, k, o16);
            memory(w, d, opt);
        }
        break;
    case o_M:
    case o_Mb:
    case o_Mw:
    case o_Md:
    case o_Mq:
    case o_Mt:
    case o_Mp:
    case o_Ma:
        size_word(w, k, o16);
        memory(w, d, opt);
        break;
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
        w.put("cr");
        w.ch(static_cast<char>('0' + d.reg));
        break;
    case o_Dd:
        w.put("dr");
        w.ch(static_cast<char>('0' + d.reg));
        break;
    case o_Td:
        w.put("tr");
        w.ch(static_cast<char>('0' + d.reg));
        break;
    case o_Ib:
    case o_Iw:
    case o_Iv:
    case o_Ibs: {
        uint32_t v;
        unsigned pos, size;
        imm_value(v, pos, size);
        if (k == o_Ibs) {
            v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
            if (o16) {
                v &= 0xffff;
            }
        }
        if (!named(w, d, opt, pos, size, v, false)) {
            w.num(v);
        }
        break;
    }
    case o_Jb:
    case o_Jv: {
        uint32_t v;
        unsigned pos, size;
        imm_value(v, pos, size);
        const int32_t rel = size == 1 ? static_cast<int8_t>(v) : size == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
        const uint32_t target = branch_target(d, rel);
        if (!named(w, d, opt, pos, size, target, true)) {
            w.num(target);
        }
        break;
    }
    case o_Ap:
        if (!named(w, d, opt, d.imm2_pos, d.imm2_size, d.imm2, false)) {
            w.num(d.imm2);
        }
        w.ch(':');
        if (!named(w, d, opt, d.imm_pos, d.imm_size, d.imm, false)) {
            w.num(d.imm);
        }
        imm_next = 2;
        break;
    case o_Ob:
    case o_Ov:
        segment(w, d, "ds:");
        if (!named(w, d, opt, d.disp_pos, d.disp_size, static_cast<uint32_t>(d.disp), false)) {
            w.num(static_cast<uint32_t>(d.disp));
        }
        break;
    case o_1:
        w.ch('1');
        break;
    case o_AL:
        w.put("al");
        break;
    case o_CL:
        w.put("cl");
        break;
    case o_DX:
        w.put("dx");
        break;
    case o_AX:
        w.put("ax");
        break;
    case o_eAX:
        w.put(o16 ? "ax" : "eax");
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
        w.put(k == o_Xb ? "BYTE PTR " : o16 ? "WORD PTR " : "DWORD PTR ");
        segment(w, d, "ds:");
        w.put(d.a16 ? "[si]" : "[esi]");
        break;
    case o_Yb:
    case o_Yv:
        w.put(k == o_Yb ? "BYTE PTR " : o16 ? "WORD PTR " : "DWORD PTR ");
        w.put(d.a16 ? "es:[di]" : "es:[edi]");
        break;
    case o_XL:
        w.put("BYTE PTR ");
        segment(w, d, "ds:");
        w.put(d.a16 ? "[bx]" : "[ebx]");
        break;
    case o_ST0:
        w.put("st");
        break;
    case o_STi:
        w.put("st(");
        w.ch(static_cast<char>('0' + d.rm));
        w.ch(')');
        break;
    }
}

} // namespace

void format_one(const decoded &d, const vrex_options *opt, vrex_insn &out) {
    out.address = d.address;
    out.length = d.length;
    out.kind = d.kind;
    out.prefix_count = d.nprefix;
    out.relative = 0;
    out.target = 0;
    out.disp = vrex_field{d.disp_pos, d.disp_size};
    out.imm = vrex_field{d.imm_pos, d.imm_size};
    out.imm2 = vrex_field{d.imm2_pos, d.imm2_size};

    writer w{out.text};
    if (d.kind != VREX_KIND_INSN) {
        w.put(d.kind == VREX_KIND_BAD ? "(bad)" : "(other)");
        out.mnemonic_length = static_cast<uint8_t>(w.p - out.text);
        *w.p = 0;
        return;
    }
    for (unsigned i = 0; i < d.nprefix; ++i) {
        if (!d.prefixes[i].word.empty()) {
            w.put(d.prefixes[i].word);
            w.ch(' ');
        }
    }
    if (d.mn_skip_n) {
        w.ch('f');
        w.put(d.mn.substr(2));
    } else {
        w.put(d.mn);
    }
    if (d.suffix != 0) {
        w.ch(d.suffix);
    }
    out.mnemonic_length = static_cast<uint8_t>(w.p - out.text);
    if (d.op[0] != o_none) {
        while (w.p - out.text < 6) {
            w.ch(' ');
        }
        w.ch(' ');
        int imm_next = 0;
        for (unsigned i = 0; i < 3 && d.op[i] != o_none; ++i) {
            if (i != 0) {
                w.ch(',');
            }
            operand(w, d, d.op[i], opt, imm_next);
        }
        if (d.op[0] == o_Jb || d.op[0] == o_Jv) {
            out.relative = 1;
            const int32_t rel = d.imm_size == 1   ? static_cast<int8_t>(d.imm)
                                : d.imm_size == 2 ? static_cast<int16_t>(d.imm)
                                                  : static_cast<int32_t>(d.imm);
            out.target = branch_target(d, rel);
        }
    }
    *w.p = 0;
}

} // namespace vrex::full
