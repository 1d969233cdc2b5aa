// A program whose checked call fails, for the dialog tests; it loads the real
// library (its region comes from VELTPLAT_NAMESPACE, its log files from
// XDG_STATE_HOME) and is started without a controlling terminal.
//
//   velt_dialog_helper type           prints the process type that the layer gives
//   velt_dialog_helper check          one failed call; prints what it returned
//   velt_dialog_helper threads        a failed call in each of two threads at once
//   velt_dialog_helper screen         the screen's size, then a message box of its own
//
// A call that the user ends ends the process with 999.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

#include "velt.h"
#include "veltplat.h"

namespace {

int32_t FailOnce() {
    // "Jörg" in code page 850: the dialog shows the byte 0x94 as ö.
    return VELT_Check(9, "OpenLedger", "src/ledger\x94.cpp", 41, 5, "rc = DosOpen(\"C:\\\\LEDGER.DAT\", &hf) ~ J\x94rg",
                      2, 0, nullptr, 0);
}

} // namespace

int main(int argc, char **argv) {
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "type") {
        PIB *ppib = nullptr;
        PlatGetApi()->DosGetInfoBlocks(nullptr, &ppib);
        std::printf("type %u\n", ppib->pib_ultype);
    } else if (what == "check") {
        std::printf("returned %d\n", FailOnce());
    } else if (what == "screen") {
        const PLATFORMAPI *api = PlatGetApi();
        LONG cx = api->WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
        LONG cy = api->WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
        std::printf("screen %d %d\n", cx, cy);
        std::fflush(stdout);
        ULONG answer = api->WinMessageBox(HWND_DESKTOP, HWND_DESKTOP,
                                          "Stra\xE1"
                                          "e \x9B \xC9\xCD\xBB",
                                          "A box", 0, MB_OKCANCEL | MB_ICONQUESTION | MB_MOVEABLE);
        std::printf("answer %u\n", answer);
    } else if (what == "threads") {
        int32_t rc[2] = {0, 0};
        std::thread one([&] { rc[0] = FailOnce(); });
        std::thread two([&] { rc[1] = FailOnce(); });
        one.join();
        two.join();
        std::printf("returned %d %d\n", rc[0], rc[1]);
    } else {
        std::fprintf(stderr, "usage: velt_dialog_helper type|check|threads|screen\n");
        return 2;
    }
    return 0;
}
