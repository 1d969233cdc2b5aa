// A process of the whole-system tests: a traced program or a viewer, linked
// with libVELT like any application. The region comes from VELTPLAT_NAMESPACE,
// which the test sets before it starts the process. Results go to standard
// output, one line each, for the test to read.
//
//   system_probe info                      the shared state as this process sees it
//   system_probe hold                      attached, until killed or stdin closes
//   system_probe hold-interlock            holds the attach interlock until killed
//   system_probe inert                     every call, in a process whose attach failed
//   system_probe trace LEVEL COUNT         waits for a viewer, sends COUNT lines
//   system_probe fork-trace LEVEL COUNT    forks; parent and child send COUNT lines each
//   system_probe viewer [--noack] [--quit-after-ready] [--linger] COUNT MS SPEC...
//                                          links one view per SPEC ("ack:LO-HI:PATTERN" or
//                                          "LO-HI:PATTERN"), says "ready", then prints each
//                                          message until COUNT came or MS passed; with
//                                          --linger its views stay linked until stdin closes
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "state.h"
#include "velt.h"
#include "velt_viewer.h"

namespace {

const velt::SharedSegment &Segment() {
    PVOID pv = nullptr;
    PlatGetApi()->GetSharedSegment(&pv, PLAT_SHARED_SEGMENT_SIZE);
    return *static_cast<const velt::SharedSegment *>(pv);
}

int Info() {
    const velt::SharedSegment &s = Segment();
    std::printf("running=%u count=%u heap=%u registry=%u mutexes=%u,%u,%u sequence=%u interlock=%u\n", _fVeltRunning,
                s.ulAttachCount, s.ulHeapBase, s.ulRegistryBase, s.hmtxShared, s.hmtxPopup, s.hmtxLog, s.ulSequence,
                s.ulAttachInterlock);
    if (LockSharedMem(VELT_GUARD) != NO_ERROR) {
        return 1;
    }
    std::string list;
    for (auto *r = static_cast<VELT_PROCESS_RECORD *>(GetProcAnchorPtr(VELT_GUARD)); r;
         r = reinterpret_cast<VELT_PROCESS_RECORD *>(static_cast<uintptr_t>(r->ulNext))) {
        const char *base = std::strrchr(r->szModulePath, '/');
        list += std::string(base ? base + 1 : r->szModulePath) + "=" + std::to_string(r->ulUseCount) + " ";
    }
    UnlockSharedMem(VELT_GUARD);
    std::printf("registry %s\n", list.c_str());
    return 0;
}

bool WaitForViewer(int ms) {
    for (int i = 0; i < ms && !_fVeltRunning; i++) {
        usleep(1000);
    }
    return _fVeltRunning != 0;
}

int Trace(ULONG level, int count, const char *who) {
    if (!WaitForViewer(10000)) {
        std::printf("no viewer\n");
        return 1;
    }
    for (int i = 0; i < count; i++) {
        Tracef(level, "%s line %d", who, i);
    }
    std::printf("traced running=%u\n", _fVeltRunning);
    return 0;
}

int ForkTrace(ULONG level, int count) {
    if (!WaitForViewer(10000)) {
        return 1;
    }
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        for (int i = 0; i < count; i++) {
            Tracef(level, "child line %d", i);
        }
        std::exit(0);
    }
    for (int i = 0; i < count; i++) {
        Tracef(level, "parent line %d", i);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("forked child=%d status=%d\n", static_cast<int>(child), status);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

int Viewer(int argc, char **argv) {
    bool ack = true, quit = false, linger = false;
    int i = 0;
    for (; i < argc && argv[i][0] == '-'; i++) {
        ack = ack && std::strcmp(argv[i], "--noack") != 0;
        quit = quit || std::strcmp(argv[i], "--quit-after-ready") == 0;
        linger = linger || std::strcmp(argv[i], "--linger") == 0;
    }
    if (argc - i < 3) {
        return 2;
    }
    long want = std::atol(argv[i]);
    long ms = std::atol(argv[i + 1]);
    std::vector<VELT_VIEWER_VIEW> views;
    for (int k = i + 2; k < argc; k++) {
        std::string spec = argv[k];
        ULONG flags = 0;
        if (spec.rfind("ack:", 0) == 0) {
            flags = VELT_VIEW_ACK;
            spec = spec.substr(4);
        }
        VELT_FILTER_ENTRY e{};
        unsigned long lo = 0, hi = 0;
        int used = 0;
        if (std::sscanf(spec.c_str(), "%lu-%lu:%n", &lo, &hi, &used) != 2) {
            return 2;
        }
        std::snprintf(e.szPattern, sizeof e.szPattern, "%s", spec.c_str() + used);
        e.ulLowLevel = static_cast<ULONG>(lo);
        e.ulHighLevel = static_cast<ULONG>(hi);
        char queue[64];
        std::snprintf(queue, sizeof queue, "\\QUEUES\\PROBE\\%d\\%d", static_cast<int>(getpid()), k);
        VELT_VIEWER_VIEW v{};
        APIRET rc = VeltCreateView(&v, queue, flags, 1, &e);
        if (rc != NO_ERROR) {
            std::printf("view failed %u\n", rc);
            return 1;
        }
        views.push_back(v);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    if (quit) {
        _exit(0); // ends without taking its views down
    }
    long got = 0;
    for (long waited = 0; got < want && waited < ms;) {
        bool any = false;
        for (size_t k = 0; k < views.size(); k++) {
            VELT_MESSAGE_BLOCK *b = nullptr;
            ULONG cb = 0;
            if (VeltReadMessage(&views[k], &b, &cb, SEM_IMMEDIATE_RETURN) != NO_ERROR) {
                continue;
            }
            any = true;
            got++;
            const char *text = b->ucType == VELT_MSG_TEXT ? reinterpret_cast<const char *>(VeltPayload(b)) : "";
            std::printf("msg view=%zu seq=%u pid=%u type=%u level=%u len=%u text=%s\n", k, b->ulSequence, b->ulPid,
                        b->ucType, b->ulLevel, b->cbPayload, text);
            std::fflush(stdout);
            VeltFreeMessage(b);
            if (ack) {
                VeltAcknowledge(&views[k]);
            }
        }
        if (!any) {
            usleep(1000);
            waited++;
        }
    }
    if (linger) {
        // The tracer reads the shared flag after its last call returns, which is
        // after the last acknowledgement: the views must outlive that.
        char c;
        while (read(0, &c, 1) > 0) {
        }
    }
    for (VELT_VIEWER_VIEW &v : views) {
        VeltDestroyView(&v);
    }
    std::printf("done got=%ld running=%u\n", got, _fVeltRunning);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        return 2;
    }
    std::string cmd = argv[1];
    if (cmd == "info") {
        return Info();
    }
    if (cmd == "hold") {
        std::printf("attached\n");
        char c;
        while (read(0, &c, 1) > 0) {
        }
        return 0;
    }
    if (cmd == "inert") {
        // Every call of a process whose attach failed: nothing sent, nothing shared.
        Tracef(1, "nothing %d", 1);
        HexTrace(1, "abc", 3);
        SetErrorInfo(nullptr);
        std::printf("serial=%u lock=%u anchor=%d heap=%d registry=%d set=%u running=%u\n",
                    VELT_Ser("f", "file.c", 1, 1), LockSharedMem(VELT_GUARD), GetViewAnchorPtr(VELT_GUARD) != nullptr,
                    GetAddressOfViewList(VELT_GUARD) != nullptr, GetProcAnchorPtr(VELT_GUARD) != nullptr,
                    SetViewAnchorPtr(reinterpret_cast<PVOID>(0x1000), VELT_GUARD), _fVeltRunning);
        return 0;
    }
    if (cmd == "hold-interlock") {
        // As an attach between taking the interlock and clearing it.
        auto &seg = const_cast<velt::SharedSegment &>(Segment());
        ULONG expected = 0;
        if (!std::atomic_ref<ULONG>(seg.ulAttachInterlock)
                 .compare_exchange_strong(expected, static_cast<ULONG>(getpid()))) {
            return 1;
        }
        std::printf("holding\n");
        for (;;) {
            pause();
        }
    }
    if (cmd == "trace" && argc == 4) {
        return Trace(static_cast<ULONG>(std::atol(argv[2])), std::atoi(argv[3]), "tracer");
    }
    if (cmd == "fork-trace" && argc == 4) {
        return ForkTrace(static_cast<ULONG>(std::atol(argv[2])), std::atoi(argv[3]));
    }
    if (cmd == "viewer") {
        return Viewer(argc - 2, argv + 2);
    }
    return 2;
}
