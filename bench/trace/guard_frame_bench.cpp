// What the guard adds to a trace call that has work to do: the registration
// on the thread's chain, the report buffer and the recovery point, and their
// removal, on the Linux platform. Its peer is the bare call of the same work.
#include <benchmark/benchmark.h>

#include "guard.h"

namespace {

int g_work = 0;

void Work(void *pv) { benchmark::DoNotOptimize(*static_cast<int *>(pv) += 1); }

void BM_GuardedCallFrame(benchmark::State &state) {
    for (auto _ : state) {
        velt::BroadcastNotes notes;
        velt::RunGuarded(Work, &g_work, notes);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GuardedCallFrame);

void BM_PeerUnguardedCall(benchmark::State &state) {
    void (*volatile work)(void *) = Work;
    for (auto _ : state) {
        work(&g_work);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerUnguardedCall);

} // namespace

BENCHMARK_MAIN();
