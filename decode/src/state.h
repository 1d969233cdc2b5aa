// Library-wide state of the disassembler: the configured mode, the register
// names that follow it, the pending operand-size prefix and the label cursor
// (state.cpp). Only the calls read and change it; the decoded instruction
// carries what the text writer needs of it.
// One instance per process; decoding calls are made by one thread at a time.
#ifndef VREX_STATE_H
#define VREX_STATE_H

#include <cstdint>

#include "registers.h"
#include "vrex.h"

namespace vrex {

extern eopsize vrex_opsize;   // mode set by VREX_CONFIG
extern const rname *extregs;  // extregsa in the 32-bit mode, normalregsa otherwise
extern int32_t opsize_toggle; // countdown of a pending operand-size prefix
extern uint32_t iFUNCTIONS;   // next FUNCTIONS element the listing prints

} // namespace vrex

#endif
