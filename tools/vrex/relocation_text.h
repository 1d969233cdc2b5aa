// How a relocated field reads in an instruction's text: the symbol (or the
// section of a section symbol), the kind of reference as the assembler
// writes it (@PLT, @GOTOFF, ...), and what the addend leaves over.
#pragma once

#include <cstdint>
#include <string>

#include "sections.h"

namespace vrextool {

// Bytes of the field that a relocation of this type writes: 4, 2, 1, or 0
// for the marker types that only tag an instruction.
unsigned RelocationFieldSize(uint8_t type);

// True for the types whose value counts from the field's own place (PC32,
// PLT32, GOTPC, PC16, PC8).
bool RelocationPcRelative(uint8_t type);

// The field's text, or empty when the relocation names no symbol (the
// number then stays). For a PC-relative type, reference is how far past the
// field the instruction counts from: the instruction's end for a branch
// target, its start (a negative distance) for other operands, so that a
// call shows its target, and "add ebx,_GLOBAL_OFFSET_TABLE_" the table.
std::string RelocationText(const ListedRelocation &r, int64_t reference);

// "+0x1c", "-0x4", or empty for 0: an addend as the full decoder writes numbers.
std::string AddendText(int64_t v);

} // namespace vrextool
