// One tracing process of the side-by-side benchmark against LTTng-UST:
// sends N lines of 60 bytes with two integers, as fast as it can, through
// the trace library (built as velt_bench_tracer) or through lttng_ust_tracef
// (built as lttng_bench_tracer), and writes on standard output when its loop
// began and ended (the monotonic clock, comparable between processes) and
// the CPU time the loop took, in nanoseconds.
//
//   velt_bench_tracer N     lttng_bench_tracer N
#include <cstdio>
#include <cstdlib>
#include <ctime>

#if defined(BENCH_TRACER_LTTNG)
#include <lttng/tracef.h>
#else
#include "velt.h"
#endif

namespace {

long long Ns(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

} // namespace

int main(int argc, char **argv) {
    char *end = nullptr;
    long n = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (n <= 0 || *end != 0) {
        std::fprintf(stderr, "usage: %s N\n", argv[0]);
        return 2;
    }
    const long long wall0 = Ns(CLOCK_MONOTONIC);
    const long long cpu0 = Ns(CLOCK_PROCESS_CPUTIME_ID);
    for (long i = 0; i < n; ++i) {
#if defined(BENCH_TRACER_LTTNG)
        lttng_ust_tracef("Tracef level %d: value %d in module C:\\APP\\MAIN.EXE done...", 5, 1234);
#else
        Tracef(5, "Tracef level %d: value %d in module C:\\APP\\MAIN.EXE done...", 5, 1234);
#endif
    }
    const long long cpu = Ns(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const long long wall1 = Ns(CLOCK_MONOTONIC);
    std::printf("%lld %lld %lld\n", wall0, wall1, cpu);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
