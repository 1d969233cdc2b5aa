// Library-wide state of the disassembler: the configured mode, the register
// names that follow it, the pending operand-size prefix and the label cursor.
// One instance per process; decoding calls are made by one thread at a time.
#ifndef VREX_STATE_H
#define VREX_STATE_H

#include <cstdint>

#include "vrex.h"

namespace vrex {

// A register name, padded so that it is written with one 4-byte copy.
struct rname {
    char text[4];
    uint8_t len;
};

extern const rname extregsa[8];    // general registers, 32-bit mode
extern const rname normalregsa[8]; // general registers, 16-bit mode
extern const rname smallregs[8];   // byte registers, both modes
extern const rname sregs[8];       // segment registers; 6 and 7 have no register

extern eopsize vrex_opsize;   // mode set by VREX_CONFIG
extern const rname *extregs;  // extregsa in the 32-bit mode, normalregsa otherwise
extern int32_t opsize_toggle; // countdown of a pending operand-size prefix
extern uint32_t iFUNCTIONS;   // next FUNCTIONS element the listing prints

} // namespace vrex

#endif
