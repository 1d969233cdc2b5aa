#include "state.h"

namespace vrex {

eopsize vrex_opsize = opsize_32;
const rname *extregs = extregsa;
int32_t opsize_toggle = 0;
uint32_t iFUNCTIONS = 0;

} // namespace vrex
