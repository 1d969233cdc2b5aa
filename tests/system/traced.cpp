// A traced program for the whole-system tests: what it sends is chosen on
// its command line. Lines carry "p<process> t<thread> n<number>" so that the
// tests can tell every one apart.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "velt.h"
#include "velt_viewer.h"

namespace {

int Usage() {
    std::fputs("usage: velt_traced lines PROC THREADS COUNT [BATCH PAUSE_MS]\n"
               "       velt_traced for-seconds PROC THREADS SECONDS BATCH PAUSE_MS\n"
               "       velt_traced serial LEVEL...\n"
               "       velt_traced hex-unreadable\n"
               "       velt_traced hold-lock\n"
               "       velt_traced status\n"
               "       velt_traced alloc-all\n"
               "       velt_traced bad-blocks\n"
               "       velt_traced idle\n",
               stderr);
    return 2;
}

unsigned long Arg(char **argv, int i) { return std::strtoul(argv[i], nullptr, 10); }

// THREADS threads each send lines: COUNT of them, or until SECONDS passed;
// BATCH lines, then a pause of PAUSE_MS. Prints how many each sent.
int Lines(unsigned long proc, unsigned long threads, unsigned long count, unsigned long seconds, unsigned long batch,
          unsigned long pauseMs) {
    std::vector<std::thread> ts;
    std::vector<unsigned long> sent(threads, 0);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (unsigned long t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            for (unsigned long n = 0;; ++n) {
                if (count != 0 ? n >= count : std::chrono::steady_clock::now() >= until) break;
                Tracef(5, "p%lu t%lu n%lu", proc, t, n);
                sent[t] = n + 1;
                if (batch != 0 && (n + 1) % batch == 0 && pauseMs != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                }
            }
        });
    }
    for (auto &t : ts) t.join();
    for (unsigned long t = 0; t < threads; ++t) std::printf("p%lu t%lu sent %lu\n", proc, t, sent[t]);
    return 0;
}

// A page that cannot be read: the guard of the call must catch the fault.
int HexUnreadable() {
    void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return 3;
    HexTrace(1, page, 64);
    Tracef(1, "after the unreadable dump");
    HexTrace(1, "ABC", 3);
    std::puts("went on");
    return 0;
}

// Blocks that no library call would write, queued to the first view as a
// broken sender would: an unknown type, a payload length beyond the
// element, and an address that cannot be read.
int BadBlocks() {
    const PLATFORMAPI &api = *PlatGetApi();
    if (LockSharedMem(VELT_GUARD) != NO_ERROR) return 3;
    auto *view = static_cast<VELT_VIEW_RECORD *>(GetViewAnchorPtr(VELT_GUARD));
    PID viewer = 0;
    HQUEUE hq = 0;
    APIRET rc = view ? api.DosOpenQueue(&viewer, &hq, view->szQueueName) : ERROR_QUE_NAME_NOT_EXIST;
    UnlockSharedMem(VELT_GUARD);
    if (rc != NO_ERROR) return 4;
    struct Bad {
        UCHAR type;
        ULONG payload;
        ULONG element;
    } bad[] = {{9, 4, VELT_HEADER_SIZE + 4}, {VELT_MSG_TEXT, 5000, VELT_HEADER_SIZE + 5}};
    for (const Bad &b : bad) {
        PVOID p = nullptr;
        if (api.DosAllocSharedMem(&p, nullptr, VELT_TEXT_BLOCK_SIZE, 0x357) != NO_ERROR) return 5;
        auto *block = static_cast<VELT_MESSAGE_BLOCK *>(p);
        block->ulPid = static_cast<PID>(getpid());
        block->ulSequence = 0xFFFFFFF0u;
        block->ucType = b.type;
        block->cbPayload = b.payload;
        std::memcpy(VeltPayload(block), "abcd", 4);
        if (api.DosGiveSharedMem(p, viewer, PAG_READ) != NO_ERROR) return 6;
        if (api.DosWriteQueue(hq, 0, b.element, p, 0) != NO_ERROR) return 7;
        api.DosFreeMem(p);
    }
    if (api.DosWriteQueue(hq, 0, 64, reinterpret_cast<PVOID>(uintptr_t{0x1000}), 0) != NO_ERROR) return 8;
    api.DosCloseQueue(hq);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    std::string what = argv[1];
    if (what == "lines" && (argc == 5 || argc == 7)) {
        return Lines(Arg(argv, 2), Arg(argv, 3), Arg(argv, 4), 0, argc == 7 ? Arg(argv, 5) : 0,
                     argc == 7 ? Arg(argv, 6) : 0);
    }
    if (what == "for-seconds" && argc == 7) {
        return Lines(Arg(argv, 2), Arg(argv, 3), 0, Arg(argv, 4), Arg(argv, 5), Arg(argv, 6));
    }
    if (what == "serial" && argc >= 3) {
        for (int i = 2; i < argc; ++i) {
            std::printf("%u\n", VELT_Ser("function", "file.c", i, static_cast<uint32_t>(Arg(argv, i))));
        }
        return 0;
    }
    if (what == "hex-unreadable") return HexUnreadable();
    if (what == "bad-blocks") return BadBlocks();
    if (what == "idle") {
        // Attached and nothing more, so that the shared state outlives the
        // other processes of a test.
        std::fputs("idle\n", stderr);
        for (;;) pause();
    }
    if (what == "hold-lock") {
        if (LockSharedMem(VELT_GUARD) != NO_ERROR) return 3;
        std::fputs("locked\n", stderr);
        for (;;) pause();
    }
    if (what == "status") {
        if (LockSharedMem(VELT_GUARD) != NO_ERROR) return 3;
        unsigned views = 0;
        for (auto *v = static_cast<VELT_VIEW_RECORD *>(GetViewAnchorPtr(VELT_GUARD)); v && views < 100;
             v = reinterpret_cast<VELT_VIEW_RECORD *>(static_cast<uintptr_t>(v->ulNext))) {
            ++views;
        }
        std::printf("running %u views %u\n", static_cast<unsigned>(_fVeltRunning), views);
        UnlockSharedMem(VELT_GUARD);
        return 0;
    }
    if (what == "alloc-all") {
        // Every giveable block that can be had now, as a trace line asks for them.
        unsigned n = 0;
        std::vector<PVOID> blocks;
        PVOID p = nullptr;
        while (PlatGetApi()->DosAllocSharedMem(&p, nullptr, 2048, 0x357) == NO_ERROR) {
            blocks.push_back(p);
            ++n;
        }
        for (PVOID b : blocks) PlatGetApi()->DosFreeMem(b);
        std::printf("%u\n", n);
        return 0;
    }
    return Usage();
}
