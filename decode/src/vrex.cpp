// The exported calls and data of the disassembler, its configuration and the
// state that every decoding call shares.
#include <cstring>

#include "insn.h"
#include "state.h"
#include "vrex.h"

// Caller tables; null switches the feature off.
const char **EXTDEFS = nullptr;
const uint32_t *FIXUPS = nullptr;
const sFUNCTIONS *FUNCTIONS = nullptr;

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

eopsize vrex_opsize = opsize_32;
const rname *extregs = extregsa;
int32_t opsize_toggle = 0;
uint32_t iFUNCTIONS = 0;

namespace {

// Text of the last decoding call.
char result[text_room];

} // namespace

} // namespace vrex

extern "C" {

const char *VREXWORK(const unsigned char *data, int32_t *operand_length, int32_t offs) {
    vrex::insn in;
    vrex::decode(data, offs, in);
    vrex::format_insn(in, vrex::result);
    *operand_length = in.length;
    return vrex::result;
}

const char *VREXJMPS(const unsigned char *data, int32_t *operand_length, int32_t offs, int32_t foffs) {
    return VREXWORK(data + foffs, operand_length, offs);
}

char *VREXSINGLE(const unsigned char *data, int32_t *opl, int32_t offs, char *rc) {
    const char *text = VREXWORK(data, opl, offs);
    std::memcpy(rc, text, std::strlen(text) + 1);
    return rc;
}

int32_t VREX_CONFIG(eopsize o) {
    vrex::vrex_opsize = o;
    vrex::extregs = o == opsize_32 ? vrex::extregsa : vrex::normalregsa;
    return 0;
}

} // extern "C"
