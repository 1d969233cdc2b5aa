// The exported name-extraction calls of libKERV0003.so.
#include <cstring>

#include "KERV0003.h"
#include "parser.hpp"

using namespace kerv;

namespace {

// Copies len characters and a terminator when the buffer has room for them;
// otherwise leaves the empty text and asks for the size that would do.
int32_t CopyOut(const char *part, std::size_t len, char *pszDemangled, uint32_t *pulBufLen) {
    if (len<UINT32_MAX && * pulBufLen> len) {
        std::memmove(pszDemangled, part, len); // the caller may demangle in place
        pszDemangled[len] = 0;
        *pulBufLen = static_cast<uint32_t>(len);
        return 1;
    }
    pszDemangled[0] = 0;
    *pulBufLen = len < UINT32_MAX ? static_cast<uint32_t>(len + 1) : UINT32_MAX;
    return 0;
}

// Parses with RegularNames alone and copies out the root or variable name of
// an accepted kind; anything else is handed back unchanged.  Only the bare
// name is wanted, so no name object and no parameter text is made: the parts
// are taken from the parse itself, which the next parse discards.
int32_t Extract(const char *pszMangled, char *pszDemangled, uint32_t *pulBufLen, NameKind first, NameKind second) {
    Draft d;
    uint32_t pchRest = 0; // what follows the parsed part does not matter
    if (Parser::Top(ScratchSpace(), pszMangled, RegularNames, d, pchRest, false) &&
        (d.kind == first || d.kind == second)) {
        return CopyOut(d.name.p, d.name.n, pszDemangled, pulBufLen);
    }
    return CopyOut(pszMangled, std::strlen(pszMangled), pszDemangled, pulBufLen);
}

} // namespace

extern "C" {

int32_t dmglCsetStaticName(const char *pszMangled, char *pszDemangled, uint32_t *pulBufLen) {
    return Extract(pszMangled, pszDemangled, pulBufLen, MemberVar, MemberVar);
}

int32_t dmglCsetFunctionName(const char *pszMangled, char *pszDemangled, uint32_t *pulBufLen) {
    return Extract(pszMangled, pszDemangled, pulBufLen, Function, MemberFunction);
}

void CsetIncludes(const char **SourceModuleNames, const char *pchFileNameTable, uint32_t ulNumEntries) {
    const char *pch = pchFileNameTable;
    // Line records number their files from 1; element 0 stays untouched.
    for (uint64_t i = 1; i <= ulNumEntries; ++i) {
        SourceModuleNames[i] = pch;
        pch += 1 + static_cast<unsigned char>(*pch);
    }
}

} // extern "C"
