// One instruction as the full decoder took it apart: its form, prefixes,
// ModRM parts and fields. The decoder fills it from the bytes; the formatter
// turns it into the text.
#ifndef VREX_FULL_DECODED_H
#define VREX_FULL_DECODED_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "forms.h"
#include "vrex_full.h"

namespace vrex::full {

// A prefix byte and its word before the mnemonic; empty when the
// instruction consumed it (an operand size, a segment in the operand).
struct prefix {
    uint8_t byte;
    uint8_t word_length; // 0: consumed
    const char *word;    // trivial members: a decoded record costs nothing to set up

    std::string_view text() const { return {word, word_length}; }
    void set(std::string_view w) {
        word = w.data();
        word_length = static_cast<uint8_t>(w.size());
    }
};

struct decoded {
    // The caller's record: the decoder writes the fields' places (disp, imm,
    // imm2) and the length there itself, so that nothing is copied over
    vrex_insn *out;
    const unsigned char *code;
    uint32_t address;
    uint8_t length;
    uint8_t kind; // vrex_kind
    bool mode16;  // 16-bit code
    bool o16;     // operand size of this instruction
    bool a16;     // address size of this instruction
    bool fwait_merged; // fwait taken as the prefix of an x87 instruction
    bool mn_skip_n;    // ... of a no-wait control instruction, shown in its waiting form

    uint8_t nprefix;
    prefix prefixes[VREX_MAX_LENGTH];
    int8_t seg; // segment override 0..5 (es cs ss ds fs gs), or -1

    const name *mn;
    char suffix; // 'w', 'd' or 0
    opnd op[3];
    uint32_t flags;
    uint8_t opcode; // the last opcode byte (register of o_Zb, o_Zv)

    // ModRM, SIB and fields, from has_modrm to the end: reset as one block
    // for every instruction
    bool has_modrm;
    uint8_t mod, reg, rm;
    bool has_sib;
    uint8_t scale, index, base;
    int32_t disp;     // sign-extended (direct addresses keep their unsigned value)
    uint32_t imm;
    uint32_t imm2;
};

// Decodes the instruction at code; size bytes are readable. Fills out's
// field places.
void decode_one(const unsigned char *code, size_t size, uint32_t address, bool mode16, decoded &d, vrex_insn &out);

// Writes the text of d into its record (VREX_FULL_TEXT_SIZE bytes) and the
// rest of the record that the decoder left.
void format_one(const decoded &d, const vrex_options *options);

} // namespace vrex::full

#endif
