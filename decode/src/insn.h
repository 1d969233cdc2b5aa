// The decoded instruction: what the decoder found, in a form the text writer
// reads without looking at the code bytes again (except the five bytes that
// the placeholder forms show).
#ifndef VREX_INSN_H
#define VREX_INSN_H

#include <cstdint>

#include "registers.h"
#include "tables.h"
#include "vrex.h"

namespace vrex {

// What one operand shows.
enum class opk : uint8_t {
    text,       // fixed text of `value` characters at `text`
    name,       // caller's zero-terminated name at `text` (external names)
    reg,        // general register `reg`, named from the record's `regs`
    reg8,       // byte register `reg`
    sreg,       // segment register `reg`
    mem_fixed,  // "[eax]" to "[edi]": 32-bit names in both modes
    mem_direct, // "[" value "]"
    mem_disp8,  // "[R+%xH]", with "ss:" when `frame`
    mem_disp,   // "[R+" value "]", with "ss:" when `frame`
    sib_nobase, // value "[" index "]"
    sib,        // displacement by `disp`, then "[" base " + " index "]"
    imm,        // value, "%08xH" or "%04xH" by `wide`
    sbyte,      // signed byte: "-%02xH" or "%02xH"
    byte,       // "%02xH"
    bytex,      // "%x", no suffix
    word,       // "%04xH"
    target,     // "%08xH"
    target16,   // "%04xH"
    raw5,       // the five bytes at `text`, "%02x %02x %02x %02x %02x ??"
};

// Displacement of the SIB forms with a base register.
enum sib_disp : uint8_t { sib_none, sib_byte, sib_value };

struct operand {
    opk kind;
    char sep;       // written before the operand: ',', ':' or 0 for none
    uint8_t reg;    // register number; base register of the memory forms
    uint8_t index;  // index register of the SIB forms
    uint8_t wide;   // value is 32 bits wide (otherwise 16)
    uint8_t disp;   // sib_disp of the sib form
    uint8_t frame;  // frame-pointer form: "ss:" in front
    uint32_t value; // immediate, displacement, target, or text length
    const char *text;
};

inline constexpr int max_operands = 4;

struct insn {
    const mnem *mnemonic;
    const rname *regs; // general register names of the mode at decoding time
    uint8_t count;     // operands in op
    uint8_t length;    // bytes of the instruction, at least 1
    operand op[max_operands];
};

// Longest instruction text, terminator excluded.
inline constexpr int text_max = VREX_TEXT_SIZE - 1;
// Room the text writer needs at its output: whole-table copies may write
// spaces past the end of the text before the terminator is placed.
inline constexpr int text_room = 128;

// Decodes the instruction at s, shown at offset offs.
void decode(const unsigned char *s, int32_t offs, insn &in);

// Writes the instruction text ("%-8s%s" of mnemonic and operands) and its
// terminator at out, which has text_room characters; returns the terminator's
// position. The text is at most text_max characters.
char *format_insn(const insn &in, char *out);

} // namespace vrex

#endif
