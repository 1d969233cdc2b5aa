// The error-name lookup of a failed checked call: the scan with its early
// stop, against a binary search of the same table as its peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>

#include "errnames.h"

namespace {

// The peer: the same result convention, found by halving.
ULONG PeerBinaryLookup(ULONG ulCode, const velt::ErrorEntry *pTable, ULONG ulCount, char *pszName) {
    const velt::ErrorEntry *end = pTable + ulCount;
    const velt::ErrorEntry *it =
        std::lower_bound(pTable, end, ulCode, [](const velt::ErrorEntry &e, ULONG c) { return e.ulCode < c; });
    if (it == end || it->ulCode != ulCode) {
        pszName[0] = '\0';
        return 0;
    }
    std::memcpy(pszName, it->pszName, std::strlen(it->pszName) + 1);
    return 1;
}

// Kernel codes: a common one near the start, one in the middle, the last.
const ULONG kKernelCodes[] = {2, 112, 65079};

void BM_LookupKernelName(benchmark::State &state) {
    ULONG code = kKernelCodes[state.range(0)];
    char name[velt::kErrorNameSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(velt::LookupErrorName(code, velt::kKernelGroup, name));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LookupKernelName)->DenseRange(0, 2);

void BM_PeerBinaryKernelName(benchmark::State &state) {
    ULONG code = kKernelCodes[state.range(0)];
    char name[velt::kErrorNameSize];
    for (auto _ : state) {
        benchmark::DoNotOptimize(PeerBinaryLookup(code, velt::kKernelErrorTable, velt::kKernelErrorCount, name));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PeerBinaryKernelName)->DenseRange(0, 2);

} // namespace

BENCHMARK_MAIN();
