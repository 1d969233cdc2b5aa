// The full decoder's opcode maps: one form per opcode (or per ModRM reg
// field inside a group, or per x87 escape and reg field), each a mnemonic and
// up to three operand kinds. The operand kinds say everything the decoder
// needs: which bytes follow the opcode and how the formatter writes them.
#ifndef VREX_FULL_FORMS_H
#define VREX_FULL_FORMS_H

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
};

struct form {
    std::string_view mn;    // empty: undefined bytes
    std::string_view mn2;   // alternate mnemonic (f_alt_op32, f_alt_ad32)
    opnd op[3];
    uint32_t flags;
    uint8_t group;          // group table, with f_group
};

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
