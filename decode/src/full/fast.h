// The fast path of the full decoder: an instruction without prefixes in
// 32-bit code, with no symbolizer, from the one-byte or the 0f map, decoded
// and written in one step from a template worked out when the tables are
// built. The template holds the text that does not depend on the bytes (the
// padded mnemonic, fixed registers, the commas); only the ModRM operands,
// immediates and branch targets are written per instruction. Anything else
// (prefixes, x87, groups of system instructions, placeholders, undefined
// bytes) is left to the general decoder, which gives the same record.
#ifndef VREX_FULL_FAST_H
#define VREX_FULL_FAST_H

#include <cstddef>
#include <cstdint>

namespace vrex::full {

// An operand that the bytes decide (while the tables are built).
enum fast_operand : uint8_t {
    fv_none,
    fv_Eb, fv_Ew, fv_Ed, // register or memory with its size word
    fv_M,                // memory without a size word (lea)
    fv_Mb, fv_Mw, fv_Md, fv_Mq, fv_Mt, // memory only, with its size word
    fv_Gb, fv_Gw, fv_Gd, // ModRM reg field
    fv_Ib, fv_Iw, fv_Id,
    fv_Ibs,              // byte sign-extended to 32 bits
    fv_Jb, fv_Jd,        // relative branch
    fv_O,                // direct address, "ds:0x..."
};

enum fast_kind : uint8_t {
    fk_slow,   // the general decoder's
    fk_form,   // this template
    fk_group,  // the ModRM reg field picks the template in groups
    fk_escape, // 0f: the next byte's template in twobyte
};

// The operands of the bytes in the order of the text: E the r/m operand, G
// the reg operand, I an immediate, J a branch, O a direct address.
enum fast_shape : uint8_t {
    fs_text, fs_I, fs_J, fs_O, fs_E, fs_EI, fs_EG, fs_EGI, fs_GE, fs_GEI,
};

// 48 bytes, so that an entry's place is a shift and an add.
struct alignas(16) fast_form {
    char head[16];      // text up to the first operand of the bytes, or all of it
    char tail[3][4];    // text behind each such operand (",", ",cl", ",1" ...)
    uint8_t tail_length[3];
    uint8_t head_length;
    uint8_t mnemonic_length;
    uint8_t kind;       // fast_kind
    uint8_t shape;      // fast_shape
    uint8_t group;      // fk_group: the row of groups (the next row for mod 3)
    uint8_t modrm;      // a ModRM byte follows the opcode
    uint8_t rm_regs;    // registers of the r/m operand: 0 byte, 1 word, 2 doubleword
    uint8_t rm_word;    // size word of the memory operand (size_word_index)
    uint8_t memonly;    // a register r/m operand is undefined
    uint8_t g_regs;     // registers of the reg operand
    uint8_t imm_size;   // bytes of the immediate or branch: 1, 2 or 4
    uint8_t imm_signed; // sign-extended to 32 bits (Ibs, branches)
};

// Rows of groups: two per group opcode, for memory and for register
// operands (some groups differ there).
constexpr std::size_t k_fast_group_rows = 48;

struct fast_maps {
    fast_form onebyte[256];
    fast_form twobyte[256];
    fast_form groups[k_fast_group_rows][8];
};

extern const fast_maps fast_tables;

} // namespace vrex::full

#endif
