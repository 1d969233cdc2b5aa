// The exported name-extraction calls of libKERV0003.so.
#include <cstring>

#include "KERV0003.h"
#include "kerv/names.hpp"

using namespace kerv;

namespace {

// Copies len characters and a terminator when the buffer has room for them;
// otherwise leaves the empty text and asks for the size that would do.
int32_t CopyOut(const char *part, std::size_t len, char *pszDemangled, uint32_t *pulBufLen) {
  if (len < UINT32_MAX && *pulBufLen > len) {
    std::memmove(pszDemangled, part, len + 1);  // the caller may demangle in place
    *pulBufLen = static_cast<uint32_t>(len);
    return 1;
  }
  pszDemangled[0] = 0;
  *pulBufLen = len < UINT32_MAX ? static_cast<uint32_t>(len + 1) : UINT32_MAX;
  return 0;
}

// The part of a name of an accepted kind, or null for any other kind.
using PartOf = const char *(*)(const Name *name, bool *accepted);

int32_t Extract(const char *pszMangled, char *pszDemangled, uint32_t *pulBufLen, PartOf part) {
  const char *pchRest = nullptr;  // what follows the parsed part does not matter
  Name *name = Demangle(pszMangled, pchRest, RegularNames);
  if (name != nullptr) {
    bool accepted = false;
    const char *pszTemp = part(name, &accepted);
    if (accepted) {
      int32_t copied = 0;
      if (pszTemp == nullptr) {
        pszDemangled[0] = 0;
        *pulBufLen = 0;
      } else {
        copied = CopyOut(pszTemp, std::strlen(pszTemp), pszDemangled, pulBufLen);
      }
      delete name;
      return copied;
    }
    delete name;
  }
  return CopyOut(pszMangled, std::strlen(pszMangled), pszDemangled, pulBufLen);
}

const char *RootNameOf(const Name *name, bool *accepted) {
  *accepted = name->Kind() == Function || name->Kind() == MemberFunction;
  return *accepted ? static_cast<const FunctionName *>(name)->RootName() : nullptr;
}

const char *VarNameOf(const Name *name, bool *accepted) {
  *accepted = name->Kind() == MemberVar;
  return *accepted ? static_cast<const MemberVarName *>(name)->VarName() : nullptr;
}

}  // namespace

extern "C" {

int32_t dmglCsetStaticName(const char *pszMangled, char *pszDemangled, uint32_t *pulBufLen) {
  return Extract(pszMangled, pszDemangled, pulBufLen, VarNameOf);
}

int32_t dmglCsetFunctionName(const char *pszMangled, char *pszDemangled, uint32_t *pulBufLen) {
  return Extract(pszMangled, pszDemangled, pulBufLen, RootNameOf);
}

void CsetIncludes(const char **SourceModuleNames, const char *pchFileNameTable, uint32_t ulNumEntries) {
  const char *pch = pchFileNameTable;
  // Line records number their files from 1; element 0 stays untouched.
  for (uint64_t i = 1; i <= ulNumEntries; ++i) {
    SourceModuleNames[i] = pch;
    pch += 1 + static_cast<unsigned char>(*pch);
  }
}

}  // extern "C"
