// A traced program on the Linux platform, loading the real library (its
// region comes from VELTPLAT_NAMESPACE). It is its own viewer: one view, read
// back after the calls.
//
//   velt_calls_helper hexfault   an unreadable HexTrace, a dump larger than
//                                the largest block, a line; prints what came
//                                back and exits 0 when all is as it should be
//   velt_calls_helper crash      an unreadable HexTrace, caught; then the
//                                program reads the same page itself, which
//                                must end it as any fault of its own would
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "velt.h"
#include "velt_viewer.h"

namespace {

int Fail(const char *what) {
    std::fprintf(stderr, "velt_calls_helper: %s\n", what);
    return 1;
}

int HexFault() {
    VELT_FILTER_ENTRY entry{};
    VeltCopyField(entry.szPattern, VELT_PATH_SIZE, "<");
    entry.ulLowLevel = 0;
    entry.ulHighLevel = 100;
    VELT_VIEWER_VIEW view{};
    std::string queue = "\\QUEUES\\CALLS" + std::to_string(getpid());
    if (VeltCreateView(&view, queue.c_str(), 0, 1, &entry) != NO_ERROR) {
        return Fail("cannot create the view");
    }
    if (!_fVeltRunning) {
        return Fail("the running flag did not rise");
    }
    long page = sysconf(_SC_PAGESIZE);
    void *none = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (none == MAP_FAILED) {
        return Fail("no page");
    }

    HexTrace(7, none, 64); // faults inside the call, and is caught
    std::printf("hextrace returned\n");

    std::vector<unsigned char> big(3u << 20);
    for (size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<unsigned char>(i % 251);
    }
    HexTrace(7, big.data(), static_cast<uint32_t>(big.size()));

    // The lock was given back: another thread's call does not wait for it.
    std::atomic<bool> done{false};
    std::thread other([&] {
        Tracef(7, "from thread %d", 2);
        done = true;
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!done) {
        return Fail("the second thread waits for the lock");
    }
    other.join();

    int ok = 0;
    VELT_MESSAGE_BLOCK *block = nullptr;
    ULONG cb = 0;
    while (VeltReadMessage(&view, &block, &cb, SEM_IMMEDIATE_RETURN) == NO_ERROR) {
        if (block->ucType == VELT_MSG_HEX) {
            bool same = block->cbPayload == 0x100000 - VELT_HEADER_SIZE &&
                        std::memcmp(VeltPayload(block), big.data(), block->cbPayload) == 0;
            std::printf("hex %u bytes%s\n", block->cbPayload, same ? " as sent" : " CHANGED");
            ok += same ? 1 : 0;
        } else {
            std::printf("text \"%s\"\n", reinterpret_cast<const char *>(VeltPayload(block)));
            ok += std::strcmp(reinterpret_cast<const char *>(VeltPayload(block)), "from thread 2") == 0 ? 1 : 0;
        }
        VeltFreeMessage(block);
    }
    VeltDestroyView(&view);
    std::fflush(stdout);
    return ok == 2 ? 0 : Fail("not the two messages expected");
}

// The guard catches faults inside trace calls only.
int CrashAfterCaughtFault() {
    VELT_FILTER_ENTRY entry{};
    VeltCopyField(entry.szPattern, VELT_PATH_SIZE, "<");
    entry.ulHighLevel = 100;
    VELT_VIEWER_VIEW view{};
    std::string queue = "\\QUEUES\\CRASH" + std::to_string(getpid());
    if (VeltCreateView(&view, queue.c_str(), 0, 1, &entry) != NO_ERROR) {
        return Fail("cannot create the view");
    }
    long page = sysconf(_SC_PAGESIZE);
    auto *none = static_cast<volatile char *>(
        mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    HexTrace(7, const_cast<char *>(none), 64);
    std::printf("caught inside the call\n");
    std::fflush(stdout);
    char c = none[0];
    std::printf("read %d: the fault of the program itself was swallowed\n", c);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "hexfault") == 0) {
        return HexFault();
    }
    if (argc >= 2 && std::strcmp(argv[1], "crash") == 0) {
        return CrashAfterCaughtFault();
    }
    return Fail("usage: velt_calls_helper hexfault|crash");
}
