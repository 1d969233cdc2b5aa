// The trace line formatter against its peer, the C library's vsnprintf, on
// the lines of the trace benchmarks, each into a 2 KB buffer as a message
// block's payload.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>

#include "text_format.h"

namespace {

constexpr size_t kBuffer = 2048;

const char kTraceLine[] = "Tracef level 5: value %d in module C:\\APP\\MAIN.EXE done...";
const char kStringAndHex[] = "open %s: handle %08x";

using Formatter = int (*)(char *, size_t, const char *, va_list);

// Both take a copy of the list, as Tracef's filler does for every view.
int Format(Formatter formatter, char *buffer, const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int n = formatter(buffer, kBuffer, format, copy);
    va_end(copy);
    va_end(args);
    return n;
}

void TraceLine(benchmark::State &state, Formatter formatter) {
    char buffer[kBuffer];
    int value = 1234;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(Format(formatter, buffer, kTraceLine, value));
        benchmark::ClobberMemory();
    }
}

void StringAndHex(benchmark::State &state, Formatter formatter) {
    char buffer[kBuffer];
    const char *name = "C:\\APP\\LEDGER.DAT";
    unsigned handle = 0x3c;
    for (auto _ : state) {
        benchmark::DoNotOptimize(name);
        benchmark::DoNotOptimize(handle);
        benchmark::DoNotOptimize(Format(formatter, buffer, kStringAndHex, name, handle));
        benchmark::ClobberMemory();
    }
}

void BM_FormatTextTraceLine(benchmark::State &state) { TraceLine(state, velt::FormatText); }
BENCHMARK(BM_FormatTextTraceLine);

void BM_PeerVsnprintfTraceLine(benchmark::State &state) { TraceLine(state, std::vsnprintf); }
BENCHMARK(BM_PeerVsnprintfTraceLine);

void BM_FormatTextStringAndHex(benchmark::State &state) { StringAndHex(state, velt::FormatText); }
BENCHMARK(BM_FormatTextStringAndHex);

void BM_PeerVsnprintfStringAndHex(benchmark::State &state) { StringAndHex(state, std::vsnprintf); }
BENCHMARK(BM_PeerVsnprintfStringAndHex);

} // namespace

BENCHMARK_MAIN();
