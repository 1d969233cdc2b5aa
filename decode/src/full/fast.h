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

#include "vrex_full.h"

namespace vrex::full {

// An operand that the bytes decide.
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

struct fast_form {
    char head[16];      // text up to the first operand of the bytes, or all of it
    char tail[3][4];    // text behind each such operand (",", ",cl", ",1" ...)
    fast_operand var[3];
    uint8_t tail_length[3];
    uint8_t head_length;
    uint8_t mnemonic_length;
    uint8_t kind;       // fast_kind
    uint8_t modrm;      // a ModRM byte follows the opcode
    uint8_t group;      // fk_group: the row of groups (the next row for mod 3)
    uint8_t nvar;
};

// Rows of fast_groups: two per group opcode, for memory and for register
// operands (some groups differ there).
constexpr std::size_t k_fast_group_rows = 48;

struct fast_maps {
    fast_form onebyte[256];
    fast_form twobyte[256];
    fast_form groups[k_fast_group_rows][8];
};

extern const fast_maps fast_tables;

// Decodes and writes the instruction at code into out when it is one of the
// fast path's; false leaves it to the general decoder (out is then partly
// written). More than VREX_MAX_LENGTH bytes must be readable at code.
bool fast_decode(const unsigned char *code, uint32_t address, vrex_insn &out);

} // namespace vrex::full

#endif
