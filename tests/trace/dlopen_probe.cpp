// Loads libVELT at run time, traces, unloads it, forks and ends normally: a
// library that left a routine of its own in the platform's exit list, or a
// hook in its fork handling, would be called after its code is gone.
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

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
    const volatile ULONG *seg = static_cast<const ULONG *>(pv);
    // Fields of the segment: heap base 3, registry base 4, head 5, free 6, attach count 9.
    ULONG count = seg[9];
    if (dlclose(lib) != 0) {
        return 1;
    }
    // Gone from the address space, so a routine left behind would be fatal.
    int mapped = 0;
    if (FILE *maps = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, maps)) {
            mapped |= std::strstr(line, "libVELT") != nullptr;
        }
        std::fclose(maps);
    }
    // A child made now must not run a hook of the unloaded library.
    int forked = -1;
    if (pid_t child = fork(); child == 0) {
        _exit(7);
    } else if (child > 0) {
        int status = 0;
        forked = waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::printf("unloaded count_during=%u count=%u heap=%u registry=%u head=%u free=%u mapped=%d forked=%d\n", count,
                seg[9], seg[3], seg[4], seg[5], seg[6], mapped, forked);
    std::fflush(stdout);
    return 0;
}
