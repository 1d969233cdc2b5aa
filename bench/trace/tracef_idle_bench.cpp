// Tracef while no viewer runs, against a variadic call into a shared library
// that only tests a flag: what an application pays for its trace lines when
// nobody watches.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "flag_peer.h"
#include "velt.h"

namespace {

void BM_TracefNoViewer(benchmark::State &state) {
    int n = 0;
    for (auto _ : state) {
        Tracef(5, "order %d of %s booked", n, "ledger");
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TracefNoViewer);

void BM_PeerFlagTestedVariadicCall(benchmark::State &state) {
    int n = 0;
    for (auto _ : state) {
        PeerTracef(5, "order %d of %s booked", n, "ledger");
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerFlagTestedVariadicCall);

// The inline form: the flag is tested where the line stands.
void BM_InlineTracefNoViewer(benchmark::State &state) {
    int n = 0;
    for (auto _ : state) {
        VELT_TRACEF(5, "order %d of %s booked", n, "ledger");
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_InlineTracefNoViewer);

// Its peer: a plain test of a flag exported by a shared library, before the call.
void BM_PeerPlainFlagTest(benchmark::State &state) {
    int n = 0;
    for (auto _ : state) {
        if (g_fPeerRunning) PeerTracef(5, "order %d of %s booked", n, "ledger");
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerPlainFlagTest);

void BM_CheckSucceededNoViewer(benchmark::State &state) {
    int32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(VELT_Check(1, "BookOrder", "ledger.c", n, 5, "rc = DosWrite()", 0, 0, nullptr, 0));
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CheckSucceededNoViewer);

void BM_PeerFlagTestedCheck(benchmark::State &state) {
    int32_t n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PeerCheck(1, "BookOrder", "ledger.c", n, 5, "rc = DosWrite()", 0, 0, nullptr, 0));
        ++n;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerFlagTestedCheck);

} // namespace

int main(int argc, char **argv) {
    // The library attaches when it is loaded, so the region of this run is
    // chosen before that: the program runs itself again with it. This first
    // process ends normally, so that its own attach to the default region is
    // taken back and leaves nothing behind.
    if (!std::getenv("VELTPLAT_NAMESPACE")) {
        std::string ns = "bench" + std::to_string(getpid());
        setenv("VELTPLAT_NAMESPACE", ns.c_str(), 1);
        pid_t child = fork();
        if (child == 0) {
            execv("/proc/self/exe", argv);
            std::perror("tracef_idle_bench: cannot run itself again");
            _exit(127);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            std::perror("tracef_idle_bench: cannot run itself again");
            return 1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    if (_fVeltRunning != 0) {
        std::fprintf(stderr, "tracef_idle_bench: a viewer runs in this region\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The region of this run goes with it.
    std::string region = "/veltplat-" + std::to_string(geteuid()) + "-" + std::getenv("VELTPLAT_NAMESPACE");
    shm_unlink(region.c_str());
    shm_unlink((region + ".lock").c_str());
    return 0;
}
