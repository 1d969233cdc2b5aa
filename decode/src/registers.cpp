#include "registers.h"

namespace vrex {

extern constinit const rname extregsa[8] = {
    {"eax", 3}, {"ecx", 3}, {"edx", 3}, {"ebx", 3}, {"esp", 3}, {"ebp", 3}, {"esi", 3}, {"edi", 3},
};
extern constinit const rname normalregsa[8] = {
    {"ax", 2}, {"cx", 2}, {"dx", 2}, {"bx", 2}, {"sp", 2}, {"bp", 2}, {"si", 2}, {"di", 2},
};
extern constinit const rname smallregs[8] = {
    {"al", 2}, {"cl", 2}, {"dl", 2}, {"bl", 2}, {"ah", 2}, {"ch", 2}, {"dh", 2}, {"bh", 2},
};
// Numbers 6 and 7 name no segment register; they are shown as such rather
// than read past the six names.
extern constinit const rname sregs[8] = {
    {"es", 2}, {"cs", 2}, {"ss", 2}, {"ds", 2}, {"fs", 2}, {"gs", 2}, {"?s6", 3}, {"?s7", 3},
};

} // namespace vrex
