// A traced program for the whole-system tests: what it sends is chosen on
// its command line. Lines carry "p<process> t<thread> n<number>" so that the
// tests can tell every one apart.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/time.h>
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
               "       velt_traced lost\n"
               "       velt_traced timer COUNT\n"
               "       velt_traced slow-viewer COUNT MICROSECONDS\n"
               "       velt_traced alloc-all\n"
               "       velt_traced bad-blocks\n"
               "       velt_traced error-info\n"
               "       velt_traced odd-texts\n"
               "       velt_traced damage-views\n"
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
    std::vector<long long> slowest(threads, 0); // µs
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (unsigned long t = 0; t < threads; ++t) {
        ts.emplace_back([&, t] {
            for (unsigned long n = 0;; ++n) {
                if (count != 0 ? n >= count : std::chrono::steady_clock::now() >= until) break;
                auto t0 = std::chrono::steady_clock::now();
                Tracef(5, "p%lu t%lu n%lu", proc, t, n);
                long long us =
                    std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
                        .count();
                if (us > slowest[t]) slowest[t] = us;
                sent[t] = n + 1;
                if (batch != 0 && (n + 1) % batch == 0 && pauseMs != 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
                }
            }
        });
    }
    for (auto &t : ts) t.join();
    for (unsigned long t = 0; t < threads; ++t) std::printf("p%lu t%lu sent %lu\n", proc, t, sent[t]);
    long long worst = 0;
    for (long long us : slowest) worst = us > worst ? us : worst;
    std::fprintf(stderr, "slowest call %lld us\n", worst);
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
// The queue of the first view, and its owner.
bool OpenFirstView(HQUEUE &hq, PID &viewer) {
    if (LockSharedMem(VELT_GUARD) != NO_ERROR) return false;
    auto *view = static_cast<VELT_VIEW_RECORD *>(GetViewAnchorPtr(VELT_GUARD));
    APIRET rc = view ? PlatGetApi()->DosOpenQueue(&viewer, &hq, view->szQueueName) : ERROR_QUE_NAME_NOT_EXIST;
    UnlockSharedMem(VELT_GUARD);
    return rc == NO_ERROR;
}

int BadBlocks() {
    const PLATFORMAPI &api = *PlatGetApi();
    PID viewer = 0;
    HQUEUE hq = 0;
    if (!OpenFirstView(hq, viewer)) return 4;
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

// An error info block sent to the first view the way a failed checked call
// sends it, with every field filled.
int ErrorInfoBlock() {
    const PLATFORMAPI &api = *PlatGetApi();
    PID viewer = 0;
    HQUEUE hq = 0;
    if (!OpenFirstView(hq, viewer)) return 4;
    PVOID p = nullptr;
    if (api.DosAllocSharedMem(&p, nullptr, VELT_ERRORINFO_BLOCK_SIZE, 0x357) != NO_ERROR) return 5;
    auto *block = static_cast<VELT_MESSAGE_BLOCK *>(p);
    block->ulPid = static_cast<PID>(getpid());
    block->ulTid = 1;
    block->ucType = VELT_MSG_ERRORINFO;
    block->cbPayload = VELT_ERROR_INFO_SIZE;
    auto *e = reinterpret_cast<VELT_ERROR_INFO *>(VeltPayload(block));
    std::strcpy(e->szFunction, "OpenLedger");
    std::strcpy(e->szSourceFile, "ledger.c");
    e->lLine = 42;
    std::strcpy(e->szSource, "DosOpen(\"C:\\LEDGER.DAT\", &hf)");
    e->lRc = 2;
    e->lCrtRc = -1;
    e->ulDosErr = 5;
    std::strcpy(e->szKernelText, "ERROR_FILE_NOT_FOUND [2]");
    std::strcpy(e->szCrtText, "DosErr ERROR_ACCESS_DENIED [5]");
    e->ulTid = 1;
    e->ulPid = block->ulPid;
    if (api.DosGiveSharedMem(p, viewer, PAG_READ) != NO_ERROR) return 6;
    if (api.DosWriteQueue(hq, 0, VELT_ERRORINFO_BLOCK_SIZE, p, 0) != NO_ERROR) return 7;
    api.DosFreeMem(p);
    api.DosCloseQueue(hq);
    return 0;
}

// Links view records that no viewer should write: indexes 0, 33 and
// 2^32-1, a filter count of 2^32-1, a queue name without its terminator.
int DamageViews() {
    const PLATFORMAPI &api = *PlatGetApi();
    PVOID heap = GetAddressOfViewList(VELT_GUARD);
    if (heap == nullptr || LockSharedMem(VELT_GUARD) != NO_ERROR) return 3;
    struct Damage {
        ULONG index;
        ULONG filters;
        bool terminated;
    } damage[] = {{0, 1, true}, {33, 1, true}, {0xFFFFFFFFu, 1, true}, {2, 0xFFFFFFFFu, true}, {3, 1, false}};
    // The last record's next leads out of the heap: the list ends there.
    bool first = true;
    for (const Damage &d : damage) {
        PVOID p = nullptr;
        ULONG cb = VELT_VIEW_RECORD_SIZE(1);
        if (api.DosSubAllocMem(heap, &p, cb) != NO_ERROR) return 4;
        auto *v = static_cast<VELT_VIEW_RECORD *>(p);
        std::memset(v, 0, cb);
        v->ulIndex = d.index;
        v->cbRecord = cb;
        v->ulFilters = d.filters;
        std::strcpy(v->szQueueName, "\\QUEUES\\DAMAGED");
        if (!d.terminated) std::memset(v->szQueueName, 'Q', sizeof v->szQueueName);
        std::strcpy(VeltViewFilter(v, 0)->szPattern, "<");
        VeltViewFilter(v, 0)->ulHighLevel = 0xFFFFFFFFu;
        v->ulNext = first ? 0x1000u : static_cast<ULONG>(reinterpret_cast<uintptr_t>(GetViewAnchorPtr(VELT_GUARD)));
        first = false;
        SetViewAnchorPtr(v, VELT_GUARD);
    }
    UnlockSharedMem(VELT_GUARD);
    return 0;
}

// Texts that must not drive a viewer's terminal: control characters, bytes
// that are not UTF-8, and a zero inside a text; at level 5, then "last".
int OddTexts() {
    Tracef(5, "clear\x1b[2J\x1b[H screen");
    Tracef(5, "tab\there\nnew line\r");
    Tracef(5, "cp850 J\x94rg \xff");
    Tracef(5, "before%cafter", 0);
    Tracef(5, "last");
    return 0;
}

volatile sig_atomic_t g_handlerLines = 0;

void OnTimer(int) {
    int saved = errno;
    Tracef(5, "p9 h n%lu", static_cast<unsigned long>(g_handlerLines));
    g_handlerLines = g_handlerLines + 1;
    errno = saved;
}

// COUNT lines of the main loop, and one more from a signal handler every
// 200 µs, which may interrupt a trace call of the same thread.
int Timer(unsigned long count) {
    struct sigaction sa {};
    sa.sa_handler = OnTimer;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
    itimerval every{{0, 200}, {0, 200}};
    setitimer(ITIMER_REAL, &every, nullptr);
    long long slowest = 0;
    for (unsigned long n = 0; n < count; ++n) {
        auto t0 = std::chrono::steady_clock::now();
        Tracef(5, "p9 t0 n%lu", n);
        long long us =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
        slowest = us > slowest ? us : slowest;
    }
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    std::printf("p9 t0 sent %lu\np9 h sent %lu\n", count, static_cast<unsigned long>(g_handlerLines));
    std::fprintf(stderr, "slowest call %lld us\n", slowest);
    return 0;
}

// A viewer slower than its tracers: one view of every program at levels
// 1 to 10, one message taken every MICROSECONDS, COUNT of them. Says "ready"
// once linked; prints how many it took, and how many its view lost.
int SlowViewer(unsigned long count, unsigned long us) {
    VELT_FILTER_ENTRY all{};
    std::strcpy(all.szPattern, "<");
    all.ulLowLevel = 1;
    all.ulHighLevel = 10;
    VELT_VIEWER_VIEW view{};
    char name[64];
    std::snprintf(name, sizeof name, "\\QUEUES\\SLOW-VIEWER\\%d", static_cast<int>(getpid()));
    if (VeltCreateView(&view, name, 0, 1, &all) != NO_ERROR) return 3;
    std::fputs("ready\n", stderr);
    unsigned long taken = 0;
    while (taken < count) {
        VELT_MESSAGE_BLOCK *block = nullptr;
        ULONG cb = 0;
        if (VeltReadMessage(&view, &block, &cb, 20000) != NO_ERROR) break;
        VeltFreeMessage(block);
        ++taken;
        std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
    std::printf("taken %lu lost %u\n", taken, VeltTakeViewLost(&view));
    VeltDestroyView(&view);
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
    if (what == "error-info") return ErrorInfoBlock();
    if (what == "odd-texts") return OddTexts();
    if (what == "damage-views") return DamageViews();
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
        // Records lie in the heap of view records; a next that leads out of it ends the count.
        auto *heap = static_cast<const char *>(GetAddressOfViewList(VELT_GUARD));
        unsigned views = 0;
        for (auto *v = static_cast<const char *>(GetViewAnchorPtr(VELT_GUARD));
             v && v >= heap && v < heap + 0x40000 && views < 100;
             v = reinterpret_cast<const char *>(
                 static_cast<uintptr_t>(reinterpret_cast<const VELT_VIEW_RECORD *>(v)->ulNext))) {
            ++views;
        }
        std::printf("running %u views %u\n", static_cast<unsigned>(_fVeltRunning), views);
        UnlockSharedMem(VELT_GUARD);
        return 0;
    }
    if (what == "timer" && argc == 3) return Timer(Arg(argv, 2));
    if (what == "slow-viewer" && argc == 4) return SlowViewer(Arg(argv, 2), Arg(argv, 3));
    if (what == "lost") {
        // The loss counts, as a viewer reads them: "lost V N" for each that is not 0.
        if (!VeltLossTable()) return 3;
        for (ULONG v = 0; v <= VELT_MAX_VIEWS; ++v) {
            if (ULONG n = VeltLostCount(v)) std::printf("lost %u %u\n", v, n);
        }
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
