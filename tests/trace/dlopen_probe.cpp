// Loads libVELT at run time, traces, unloads it and ends normally: a library
// that left a routine of its own in the platform's exit list would be called
// after its code is gone.
#include <cstdio>
#include <dlfcn.h>

#include "veltplat.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        return 2;
    }
    void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::printf("dlopen: %s\n", dlerror());
        return 1;
    }
    auto tracef = reinterpret_cast<void (*)(ULONG, const char *, ...)>(dlsym(lib, "Tracef"));
    if (!tracef) {
        return 1;
    }
    tracef(1, "loaded for a moment");
    PVOID pv = nullptr;
    PlatGetApi()->GetSharedSegment(&pv, PLAT_SHARED_SEGMENT_SIZE);
    // The attach count is the segment's tenth field.
    ULONG count = static_cast<const ULONG *>(pv)[9];
    if (dlclose(lib) != 0) {
        return 1;
    }
    std::printf("unloaded count_during=%u\n", count);
    std::fflush(stdout);
    return 0;
}
