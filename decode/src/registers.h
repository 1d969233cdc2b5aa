// The names of the registers as the text writer shows them: constant
// tables, one per kind, that every mode reads.
#ifndef VREX_REGISTERS_H
#define VREX_REGISTERS_H

#include <cstdint>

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

} // namespace vrex

#endif
