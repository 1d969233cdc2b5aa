// Asks for the information blocks and the module name from a signal handler,
// before any other call of the layer, and counts the allocations they make
// (this program's malloc stands in for the C library's).
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "veltplat.h"

// Raises SIGUSR1 and, in its handler, asks the layer for the information blocks and the module
// name. While g_counting is set, the allocation functions defined here add to g_allocs before
// passing on to the C library's __libc_ functions. main then compares the answers with getpid()
// and /proc/self/exe, prints one line and returns 0 only if everything matches and nothing was
// allocated.
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
extern "C" void *__libc_memalign(size_t, size_t);
extern "C" void __libc_free(void *);

namespace {
volatile sig_atomic_t g_counting = 0;
volatile sig_atomic_t g_allocs = 0;
void Count() {
    if (g_counting) {
        g_allocs = g_allocs + 1;
    }
}

// Both start at 99, so a printed name=99 can mean that the first call failed and the second was
// skipped.
APIRET g_infoRc = 99;
APIRET g_nameRc = 99;
PID g_pid = 0;
char g_name[4096];

void OnSignal(int) {
    g_counting = 1;
    TIB *tib = nullptr;
    PIB *pib = nullptr;
    const PLATFORMAPI *api = PlatLinuxApi();
    g_infoRc = api->DosGetInfoBlocks(&tib, &pib);
    if (g_infoRc == NO_ERROR) {
        g_pid = pib->pib_ulpid;
        g_nameRc = api->DosQueryModuleName(pib->pib_hmte, sizeof g_name, g_name);
    }
    g_counting = 0;
}
} // namespace

extern "C" void *malloc(size_t n) {
    Count();
    return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t m) {
    Count();
    return __libc_calloc(n, m);
}
extern "C" void *realloc(void *p, size_t n) {
    Count();
    return __libc_realloc(p, n);
}
extern "C" void *memalign(size_t a, size_t n) {
    Count();
    return __libc_memalign(a, n);
}
extern "C" int posix_memalign(void **out, size_t a, size_t n) {
    Count();
    *out = __libc_memalign(a, n);
    return *out ? 0 : 12;
}
extern "C" void *aligned_alloc(size_t a, size_t n) {
    Count();
    return __libc_memalign(a, n);
}
extern "C" void free(void *p) { __libc_free(p); }

int main() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGUSR1, &sa, nullptr);
    // raise() returns only after the handler has run, so its results are complete below, and
    // counting is off before printf may allocate.
    raise(SIGUSR1);
    char self[4096];
    // One byte is held back for the terminator, which readlink() does not write.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    std::printf("allocs=%d info=%u name=%u pid=%s path=%s\n", static_cast<int>(g_allocs), g_infoRc, g_nameRc,
                g_pid == PID(getpid()) ? "ok" : "wrong", std::strcmp(g_name, self) == 0 ? "ok" : "wrong");
    return g_allocs == 0 && g_infoRc == NO_ERROR && g_nameRc == NO_ERROR && g_pid == PID(getpid()) &&
                   std::strcmp(g_name, self) == 0
               ? 0
               : 1;
}
