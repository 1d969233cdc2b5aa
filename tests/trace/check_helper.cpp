// A program with failing checked calls on the Linux platform, loading the
// real library (its region comes from VELTPLAT_NAMESPACE, its log files
// from XDG_STATE_HOME).
//
//   velt_check_helper done       one call that succeeded
//   velt_check_helper fail       one failed call; nobody takes it over
//   velt_check_helper handled    one failed call that the handler takes over
//   velt_check_helper badptr     a failed call whose expression text cannot be
//                                read, then a sound one, with a view of its own
//   velt_check_helper burst N    N failed calls that the handler takes over
//
// Each prints what the calls returned and exits 0, unless a call ends it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "velt.h"
#include "velt_viewer.h"

namespace {

int32_t TakeItOver(VELT_ERROR_INFO *) { return 0; }

int32_t FailOnce(const char *pszFunction, const char *pszSource) {
    return VELT_Check(7, pszFunction, "src/ledger.cpp", 88, 5, pszSource, 112, 28, "No space left on device", 112);
}

int BadPointer() {
    VELT_FILTER_ENTRY entry{};
    VeltCopyField(entry.szPattern, VELT_PATH_SIZE, "<");
    entry.ulHighLevel = 100;
    VELT_VIEWER_VIEW view{};
    std::string queue = "\\QUEUES\\CHECK" + std::to_string(getpid());
    if (VeltCreateView(&view, queue.c_str(), 0, 1, &entry) != NO_ERROR) {
        std::fprintf(stderr, "velt_check_helper: cannot create the view\n");
        return 1;
    }
    SetErrorInfo(TakeItOver);
    long page = sysconf(_SC_PAGESIZE);
    void *none = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    std::printf("bad returned %d\n", FailOnce("SaveLedger", static_cast<const char *>(none)));
    std::printf("sound returned %d\n", FailOnce("SaveLedger", "rc = DosWrite()"));
    // Only counted: a block given to the sender's own process goes back to
    // the pool when the sender lets go of it, so its bytes may be another's.
    VELT_MESSAGE_BLOCK *block = nullptr;
    ULONG cb = 0;
    int messages = 0;
    while (VeltReadMessage(&view, &block, &cb, SEM_IMMEDIATE_RETURN) == NO_ERROR) {
        ++messages;
        VeltFreeMessage(block);
    }
    std::printf("%d messages\n", messages);
    VeltDestroyView(&view);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "done") {
        std::printf("returned %d\n",
                    VELT_Check(6, "OpenLedger", "src/ledger.cpp", 12, 5, "rc = DosOpen()", 0, 0, nullptr, 0));
    } else if (what == "fail") {
        std::printf("returned %d\n", FailOnce("SaveLedger", "rc = DosWrite(hf, pv, cb, &cbDone)"));
    } else if (what == "handled") {
        SetErrorInfo(TakeItOver);
        std::printf("returned %d\n", FailOnce("SaveLedger", "rc = DosWrite(hf, pv, cb, &cbDone)"));
    } else if (what == "badptr") {
        return BadPointer();
    } else if (what == "burst" && argc > 2) {
        SetErrorInfo(TakeItOver);
        int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            std::string function = "Burst_" + std::to_string(getpid()) + "_" + std::to_string(i);
            if (FailOnce(function.c_str(), "rc = DosWrite()") != 112) {
                return 1;
            }
        }
        std::printf("done\n");
    } else {
        std::fprintf(stderr, "usage: velt_check_helper done|fail|handled|badptr|burst N\n");
        return 2;
    }
    return 0;
}
