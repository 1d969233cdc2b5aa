// The library's entry on Linux: the attach when the shared object is loaded,
// and the end of its use when it is unloaded before the process ends.
#include "state.h"

namespace {

// The executable is module 1; the library's own resources go by this one.
constexpr HMODULE kLibraryModule = 2;

__attribute__((constructor)) void LoadLibrary() { velt::LibraryEntry(kLibraryModule, 0); }

// At the process's end the exit list routine has run already and this does
// nothing; after a dlclose it runs the routine now, while the code is mapped.
__attribute__((destructor)) void UnloadLibrary() { velt::UnloadLibrary(); }

} // namespace
