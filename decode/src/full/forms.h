// The full decoder's opcode maps: one form per opcode (or per ModRM reg
// field inside a group, or per x87 escape and reg field), each a mnemonic and
// up to three operand kinds. The operand kinds say everything the decoder
// needs: which bytes follow the opcode and how the formatter writes them.
#ifndef VREX_FULL_FORMS_H
#define VREX_FULL_FORMS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vrex::full {

// Operand kinds, named after the opcode-map notation: the letter is where the
// operand comes from, the rest its size (b byte, w word, d doubleword,
// v word or doubleword by operand size).
enum opnd : uint8_t {
    o_none,
    // ModRM r/m field: a register or memory of that size
    o_Eb, o_Ew, o_Ed, o_Ev,
    o_Evw,   // register of operand size, or a WORD in memory (segment moves, sldt, lar)
    // ModRM r/m field, memory only
    o_M,     // no size word (lea, lgdt, fldenv)
    o_Mb, o_Mw, o_Md, o_Mq, o_Mt,
    o_Mp,    // far pointer: FWORD, or DWORD with 16-bit operands
    o_Ma,    // bound's pair: QWORD, or DWORD with 16-bit operands
    // ModRM r/m field as a 32-bit register, mod ignored (control register moves)
    o_Rd,
    // ModRM reg field
    o_Gb, o_Gw, o_Gv, o_Sw, o_Cd, o_Dd, o_Td,
    // bytes after the ModRM part
    o_Ib, o_Iw, o_Iv,
    o_Ibs,   // byte, sign-extended to the operand size
    o_Jb, o_Jv, // relative branch
    o_Ap,    // far pointer: offset, then segment
    o_Ob, o_Ov, // direct address of address size (moves to and from the accumulator)
    // fixed operands
    o_1, o_AL, o_CL, o_DX, o_AX, o_eAX,
    o_ES, o_CS, o_SS, o_DS, o_FS, o_GS,
    o_Zb, o_Zv, // register in the low three bits of the opcode
    o_Xb, o_Xv, // string source ds:[esi]
    o_Yb, o_Yv, // string destination es:[edi]
    o_XL,       // xlat's table, BYTE PTR ds:[ebx]
    o_ST0, o_STi,
};

// What else a form is.
enum form_flag : uint32_t {
    f_group = 1,       // the form only names the group; the ModRM reg field picks the member
    f_modrm = 2,       // a ModRM byte follows even though no operand names it
    f_other = 4,       // a valid instruction outside the set: placeholder with its length
    f_rep = 8,         // f3 reads "rep" (movs, stos, lods, ins, outs); else "repz"
    f_sfx_nondef = 16, // "w"/"d" suffix when the operand size is not the code's default
    f_sfx_always = 32, // "w"/"d" suffix by operand size (lgdt, sgdt, lidt, sidt)
    f_alt_op32 = 64,   // second mnemonic for 32-bit operands (cbw/cwde)
    f_alt_ad32 = 128,  // second mnemonic for 32-bit addresses (jcxz/jecxz)
    f_regonly = 256,   // undefined when the r/m operand is memory
    f_fwait = 512,     // fwait: merges with a following fn... control instruction
    f_esc3 = 1024,     // 0f 38 / 0f 3a: a third opcode byte, then ModRM
    f_split = 2048,    // group whose register forms (mod 3) are the next group
    f_bnd = 4096,      // near branch: f2 reads "bnd"
    f_lockable = 8192, // with lock (xchg: always) and memory, f2/f3 read "xacquire"/"xrelease"
    f_hle_mov = 16384, // store: f3 reads "xrelease"
    f_nop = 32768,     // 90: "nop" unless an operand-size prefix makes it an xchg
    f_two_imm = 65536, // outside the set: two byte immediates with 66 or f2 (0f 78)
    f_f3_other = 1u << 17,   // with f3, an instruction outside the set (tzcnt, lzcnt)
    f_lock_other = 1u << 18, // with lock, an instruction outside the set (cr8 moves)
    f_nowait = 1u << 19,     // x87 control without wait (fnstsw ...): after fwait, the waiting name
    // derived from the operands (derived_flags)
    f_fields = 1u << 20,     // bytes follow the ModRM part (immediates, branch, moffs)
    f_vsize = 1u << 21,      // an operand of operand size
    f_evw = 1u << 22,        // o_Evw
    f_string_src = 1u << 23, // o_Xb, o_Xv, o_XL
    f_string_dst = 1u << 24, // o_Yb, o_Yv
    f_moffs = 1u << 25,      // o_Ob, o_Ov
    f_memonly = 1u << 26,    // a memory-only operand
    f_rd = 1u << 27,         // o_Rd
    f_sreg = 1u << 28,       // o_Sw
};

// A mnemonic, padded with spaces so that it is written with one fixed-size
// copy (the spaces then stand where objdump pads the mnemonic field).
struct name {
    char s[16];
    uint8_t n;

    constexpr name() : s{}, n(0) {}
    constexpr name(std::string_view v) : s{}, n(static_cast<uint8_t>(v.size())) {
        for (std::size_t i = 0; i < sizeof s; ++i) {
            s[i] = i < v.size() ? v[i] : ' ';
        }
    }
    constexpr bool empty() const { return n == 0; }
    constexpr bool operator==(std::string_view v) const { return std::string_view(s, n) == v; }
};

// Fields after the ModRM part, as read: up to two, a nibble each.
enum field_kind : uint8_t {
    fk_none,
    fk_b,     // one byte
    fk_w,     // two bytes
    fk_v,     // two or four by operand size
    fk_ptr,   // far pointer: offset of operand size, then a two-byte segment
    fk_moffs, // direct address of address size
};

constexpr field_kind field_of(opnd k) {
    switch (k) {
    case o_Ib:
    case o_Ibs:
    case o_Jb:
        return fk_b;
    case o_Iw:
        return fk_w;
    case o_Iv:
    case o_Jv:
        return fk_v;
    case o_Ap:
        return fk_ptr;
    case o_Ob:
    case o_Ov:
        return fk_moffs;
    default:
        return fk_none;
    }
}

// The fields of three operands, first in the low nibble.
constexpr uint8_t fields_of(opnd a, opnd b, opnd c) {
    uint8_t out = 0;
    int shift = 0;
    for (opnd k : {a, b, c}) {
        if (const field_kind f = field_of(k); f != fk_none) {
            out = static_cast<uint8_t>(out | f << shift);
            shift += 4;
        }
    }
    return out;
}

struct form {
    name mn;                // empty: undefined bytes
    name mn2;               // alternate mnemonic (f_alt_op32, f_alt_ad32)
    opnd op[3];
    uint32_t flags;
    uint8_t group;          // group table, with f_group
    uint8_t fields;         // fields_of(op)
};

constexpr bool is_modrm_kind(opnd k) { return k >= o_Eb && k <= o_Td; }

// Flags that follow from a form's operands, set when the tables are built.
constexpr uint32_t derived_flags(const opnd (&op)[3], uint32_t flags) {
    for (opnd k : op) {
        if (is_modrm_kind(k)) {
            flags |= f_modrm;
        }
        if (k >= o_Ib) {
            flags |= f_fields;
        }
        if (k == o_Ev || k == o_Gv || k == o_Iv || k == o_Ibs || k == o_Jv || k == o_Ap || k == o_Mp ||
            k == o_Ma || k == o_eAX || k == o_Zv || k == o_Xv || k == o_Yv) {
            flags |= f_vsize;
        }
        if (k == o_Evw) {
            flags |= f_evw;
        }
        if (k == o_Xb || k == o_Xv || k == o_XL) {
            flags |= f_string_src;
        }
        if (k == o_Yb || k == o_Yv) {
            flags |= f_string_dst;
        }
        if (k == o_Ob || k == o_Ov) {
            flags |= f_moffs;
        }
        if (k >= o_M && k <= o_Ma) {
            flags |= f_memonly;
        }
        if (k == o_Rd) {
            flags |= f_rd;
        }
        if (k == o_Sw) {
            flags |= f_sreg;
        }
    }
    return flags;
}

// Opcode maps.
extern const form onebyte_map[256];
extern const form twobyte_map[256];
// Groups, by ModRM reg field; the group numbers used by the maps.
extern const form group_map[][8];
// x87, by escape (d8..df) and reg field: memory forms, and register forms.
extern const form x87_mem_map[8][8];
extern const form x87_reg_map[8][8];
// x87 register forms whose r/m field picks the instruction (d9 e0 fchs ...):
// by escape row and reg field, an index into x87_single_map, or 0.
extern const uint8_t x87_single_row[8][8];
extern const form x87_single_map[][8];

} // namespace vrex::full

#endif
