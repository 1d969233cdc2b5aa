// A PM process whose display goes before its checked call fails: it gives up
// its terminal, loads the library (which then finds it a PM process), loses
// DISPLAY, takes its terminal back and fails a call. The failure report can
// then ask only in the popup, on that terminal. Run as a terminal's session
// leader (a tmux pane).
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "veltplat.h"

using CheckFn = int32_t (*)(uint32_t, const char *, const char *, int32_t, uint32_t, const char *, int32_t, int32_t,
                            const char *, uint32_t);

int main() {
    std::signal(SIGHUP, SIG_IGN); // giving up the terminal hangs up its foreground group: this one
    if (ioctl(0, TIOCNOTTY) != 0) {
        std::perror("velt_dialog_late_helper: TIOCNOTTY");
        return 1;
    }
    void *velt = dlopen(VELT_LIBRARY, RTLD_NOW);
    if (!velt) {
        std::fprintf(stderr, "velt_dialog_late_helper: %s\n", dlerror());
        return 1;
    }
    // What the library found when it attached.
    using GetApiFn = const PLATFORMAPI *(*)();
    void *plat = dlopen("libveltplat.so.1", RTLD_NOW | RTLD_NOLOAD);
    auto getApi = plat ? reinterpret_cast<GetApiFn>(dlsym(plat, "PlatGetApi")) : nullptr;
    PIB *ppib = nullptr;
    if (!getApi || getApi()->DosGetInfoBlocks(nullptr, &ppib) != NO_ERROR) {
        std::fprintf(stderr, "velt_dialog_late_helper: no platform layer\n");
        return 1;
    }
    std::printf("type %u\n", ppib->pib_ultype);
    std::fflush(stdout);
    unsetenv("DISPLAY");
    if (ioctl(0, TIOCSCTTY, 0) != 0) {
        std::perror("velt_dialog_late_helper: TIOCSCTTY");
        return 1;
    }
    std::signal(SIGHUP, SIG_DFL);
    auto check = reinterpret_cast<CheckFn>(dlsym(velt, "VELT_Check"));
    int32_t rc = check(9, "OpenLedger", "src/ledger.cpp", 41, 5, "rc = DosOpen()", 2, 0, nullptr, 0);
    std::printf("returned %d\n", rc);
    std::fflush(stdout);
    sleep(30); // the test reads the screen, then ends the session
    return 0;
}
