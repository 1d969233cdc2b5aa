// The exported calls and data of the disassembler and its configuration.
#include <cstring>

#include "insn.h"
#include "state.h"
#include "vrex.h"

// Caller tables; null switches the feature off.
const char **EXTDEFS = nullptr;
const uint32_t *FIXUPS = nullptr;
const sFUNCTIONS *FUNCTIONS = nullptr;

namespace vrex {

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
