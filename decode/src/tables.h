// Opcode tables of the decoder: mnemonic texts and the operand rule of every
// first byte. All of it is constant data, laid out so that writing a
// mnemonic field is one fixed-size copy.
#ifndef VREX_TABLES_H
#define VREX_TABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace vrex {

// Room of every mnemonic text: the longest text fits, spaces fill the rest.
inline constexpr std::size_t mnem_size = 20;

// One mnemonic text, followed by spaces up to mnem_size.
struct mnem {
    char text[mnem_size]; // the text, then spaces
    uint8_t width;        // characters it takes in the result: its length, at least eight
};

// Builds a table entry from the documented text; the mnemonic field of the
// result is eight characters, and a longer text is not cut.
constexpr mnem M(const char *s) {
    mnem m{};
    std::size_t n = 0;
    for (; s[n] != '\0'; ++n) {
        m.text[n] = s[n];
    }
    for (std::size_t i = n; i < mnem_size; ++i) {
        m.text[i] = ' ';
    }
    m.width = static_cast<uint8_t>(n < 8 ? 8 : n);
    return m;
}

// How the operand text of a first byte is built and how many bytes follow it.
enum rule : uint8_t {
    r_none,      // no operand, nothing follows
    r_ea_r8,     // EA, byte register of nnn
    r_ea_r,      // EA, register of nnn
    r_r8_ea,     // byte register of nnn, EA
    r_r_ea,      // register of nnn, EA
    r_sbyte,     // signed byte after the opcode
    r_short,     // short branch target
    r_imm,       // operand-size value after the opcode
    r_near,      // near jump E9
    r_call,      // relative call E8
    r_imul3,     // 69: register, EA, operand-size value
    r_imul_ib,   // 6B: register, EA, byte
    r_ea_ib,     // EA, byte
    r_ea_iv,     // EA, operand-size value
    r_grp3b,     // F6: test with a byte, or EA alone
    r_grp3v,     // F7: test with a value, or EA alone
    r_mov_ib,    // C6
    r_mov_iv,    // C7
    r_from_sreg, // 8C
    r_to_sreg,   // 8E
    r_ea,        // EA alone
    r_shift1,    // D0 D1: shift by one
    r_shiftcl,   // D2 D3: shift by cl
    r_far,       // 9A EA: selector and offset
    r_load_al,   // A0
    r_load_eax,  // A1
    r_store_al,  // A2
    r_store_eax, // A3
    r_iw,        // C2 CA: 16-bit value
    r_enter,     // C8: 16-bit value and byte
    r_out_al,    // E6
    r_out_eax,   // E7
    r_opsize,    // 66: operand-size prefix
    r_twobyte,   // 0F
    r_esc,       // D8-DF floating-point escapes
    r_undef,     // 82 D6 F1
    r_adjust,    // D4 D5: ASCII adjust with its base byte
};

// Rules of the 0F map, by the second byte.
enum rule2 : uint8_t {
    t_undef, // not known: the 0F byte alone, five bytes shown
    t_none,  // no operand, one byte follows the 0F
    t_jcc,   // near conditional jump
    t_setcc, // set byte on condition: EA
    t_bswap, // register in the second byte
    t_r_ea,  // register of nnn, EA
};

// No group replaces the mnemonic of this first byte.
inline constexpr int8_t no_group = -1;

extern const mnem mnemonics[256];                  // by first byte
extern const std::array<rule, 256> rules;          // rule of each first byte
extern const std::array<int8_t, 256> group_row;    // groups row, or no_group
extern const mnem groups[5][8];                    // by row, then nnn
extern const mnem shift_names[8];                  // D0-D3, by nnn
extern const std::array<mnem, 256> twobyte_names;  // 0F map, by second byte
extern const std::array<rule2, 256> twobyte_rules; // rule of each second byte of the 0F map
extern const mnem fpu_d9[48];                      // D9 D0 to D9 FF; width 0: not named
extern const mnem fpu_db[8];                       // DB memory forms by nnn; width 0: not named
extern const mnem fclex_text;                      // DB E2
extern const mnem finit_text;                      // DB E3
extern const mnem esc_text;                        // floating-point placeholder
extern const mnem undef_text;                      // undefined first byte

} // namespace vrex

#endif
