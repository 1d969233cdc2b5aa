// A program that loads the trace library at run time twice, tracing after
// each load and unloading it after each, and then faults: its own handler of
// the fault, installed before the first load, must be the one that runs.
//
//   velt_reload LIBRARY     prints "load N running R" per load and the
//                           mappings left after the unloads; exits 42 from
//                           its fault handler
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <csignal>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

void OnFault(int) { _exit(42); }

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: velt_reload LIBRARY\n", stderr);
        return 2;
    }
    struct sigaction sa {};
    sa.sa_handler = OnFault;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, nullptr);
    for (int load = 1; load <= 2; ++load) {
        void *lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::printf("dlopen: %s\n", dlerror());
            return 1;
        }
        auto tracef = reinterpret_cast<void (*)(uint32_t, const char *, ...)>(dlsym(lib, "Tracef"));
        auto *running = static_cast<volatile uint32_t *>(dlsym(lib, "_fVeltRunning"));
        if (!tracef || !running) {
            return 1;
        }
        std::printf("load %d running %u\n", load, *running);
        for (int n = 0; n < 10; ++n) {
            tracef(5, "p8 t%d n%d", load, n);
        }
        if (dlclose(lib) != 0) {
            return 1;
        }
    }
    // Nothing of the library, its platform layer or its region is left.
    int left = 0;
    if (FILE *maps = std::fopen("/proc/self/maps", "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, maps)) {
            left += std::strstr(line, "libVELT") || std::strstr(line, "veltplat") || std::strstr(line, "/dev/shm");
        }
        std::fclose(maps);
    }
    std::printf("left %d\n", left);
    std::fflush(stdout);
    // A page that may not be written: the fault, without undefined behaviour
    // for a sanitizer to report first.
    void *page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) {
        return 1;
    }
    *static_cast<volatile int *>(page) = 1;
    return 0;
}
