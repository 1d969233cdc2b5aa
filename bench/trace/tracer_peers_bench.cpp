// The trace library against LTTng-UST, the tracer that Linux users pick, in
// one run: each system with its consumer running, the same 60-byte line with
// two integers, sent by processes of their own (velt_bench_tracer,
// lttng_bench_tracer):
// - one tracer: the cost of one call, wall and CPU time in the tracer, to a
//   live `velt-view --json > /dev/null`, and into an active LTTng session;
// - four tracing processes at once: the lines per second that velt-view
//   receives, and that LTTng keeps (what it sent less what it discarded).
//
// velt-view ends by --count once every line has arrived, so a velt case that
// loses a line fails. LTTng may discard; its count is read after each
// iteration from the session's statistics, with the session stopped (which
// flushes it) and started again outside the timing.
//
// The run names a region of its own for the trace library, and an LTTng home
// of its own; it starts lttng-sessiond when none answers there, and stops it
// at the end.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"

namespace {

using benchsupport::Reap;
using benchsupport::Spawn;

constexpr long kOneTracerLines = 200000;
constexpr int kTracers = 4;
constexpr long kLinesEach = 100000;
constexpr int kViewerWaitMs = 60000;

std::string g_session;
std::string g_home;
pid_t g_sessiond = -1;

long long NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// /dev/null, for an output that nobody reads: opened once, for every child.
int DevNull() {
    static const int fd = open("/dev/null", O_WRONLY);
    return fd;
}

// Waits up to ms for pid to end; kills it when it does not.
int ReapWithin(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 2) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(2000);
    }
    kill(pid, SIGKILL);
    Reap(pid);
    return -1;
}

// A command's status, its output thrown away.
int Run(const std::vector<std::string> &args) { return Reap(Spawn(args, DevNull(), DevNull())); }

// A command's standard output.
std::string Output(const std::vector<std::string> &args) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = Spawn(args, fds[1], DevNull());
    close(fds[1]);
    std::string text;
    char buf[4096];
    for (ssize_t k; (k = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(k));
    close(fds[0]);
    Reap(pid);
    return text;
}

// What a tracer printed: when its loop began and ended, its CPU time.
struct TracerRun {
    pid_t pid = -1;
    int out = -1;
    long long begin = 0, end = 0, cpu = 0;
    bool Start(const char *program, long lines) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = Spawn({program, std::to_string(lines)}, fds[1]);
        close(fds[1]);
        out = fds[0];
        return pid > 0;
    }
    bool Finish() {
        std::string text;
        char buf[256];
        for (ssize_t k; (k = read(out, buf, sizeof buf)) > 0;) text.append(buf, size_t(k));
        close(out);
        bool ok = Reap(pid) == 0 && std::sscanf(text.c_str(), "%lld %lld %lld", &begin, &end, &cpu) == 3;
        return ok;
    }
};

// velt-view --json --count lines > /dev/null, linked and ready.
struct VeltView {
    pid_t pid = -1;
    bool ok = false;
    explicit VeltView(long lines) {
        int err[2];
        if (pipe(err) != 0) return;
        pid = Spawn({VELT_VIEW, "--json", "--view", "5-5,<", "--count", std::to_string(lines)}, DevNull(), err[1]);
        close(err[1]);
        // "velt-view: ready\n", within the bound.
        std::string said;
        pollfd p{err[0], POLLIN, 0};
        while (said.find("velt-view: ready\n") == std::string::npos && poll(&p, 1, 10000) == 1) {
            char buf[256];
            ssize_t k = read(err[0], buf, sizeof buf);
            if (k <= 0) break;
            said.append(buf, size_t(k));
        }
        close(err[0]);
        ok = said.find("velt-view: ready\n") != std::string::npos;
    }
    // True when velt-view received every line and ended by --count.
    bool Received() { return ReapWithin(pid, kViewerWaitMs) == 0; }
};

unsigned long long LttngDiscarded() {
    std::string text = Output({"lttng", "list", g_session});
    unsigned long long total = 0;
    for (size_t at = 0; (at = text.find("Discarded events:", at)) != std::string::npos; ++at) {
        total += std::strtoull(text.c_str() + at + 17, nullptr, 10);
    }
    return total;
}

// Stops the session (which waits until its buffers are consumed), reads what
// it discarded, and starts it again.
unsigned long long LttngSettle() {
    Run({"lttng", "stop", g_session});
    unsigned long long discarded = LttngDiscarded();
    Run({"lttng", "start", g_session});
    return discarded;
}

void Report(benchmark::State &state, long long wallNs, long long cpuNs, long lines, long kept) {
    state.SetIterationTime(double(wallNs) / 1e9 / double(lines));
    state.counters["cpu_ns_per_line"] = double(cpuNs) / double(lines);
    state.counters["lines_per_s"] = double(kept) / (double(wallNs) / 1e9);
    state.counters["lost"] = double(lines - kept);
}

// ---- One tracer ------------------------------------------------------------------

void BM_OneTracerVeltView(benchmark::State &state) {
    for (auto _ : state) {
        VeltView viewer(kOneTracerLines);
        TracerRun tracer;
        if (!viewer.ok || !tracer.Start(VELT_TRACER, kOneTracerLines)) {
            state.SkipWithError("velt-view or the tracer did not start");
            break;
        }
        bool ran = tracer.Finish();
        if (!viewer.Received() || !ran) {
            state.SkipWithError("velt-view did not receive every line");
            break;
        }
        Report(state, tracer.end - tracer.begin, tracer.cpu, kOneTracerLines, kOneTracerLines);
    }
}
BENCHMARK(BM_OneTracerVeltView)->UseManualTime()->Iterations(1)->Unit(benchmark::kNanosecond);

void BM_PeerOneTracerLttng(benchmark::State &state) {
    for (auto _ : state) {
        unsigned long long before = LttngDiscarded();
        TracerRun tracer;
        if (!tracer.Start(LTTNG_TRACER, kOneTracerLines) || !tracer.Finish()) {
            state.SkipWithError("the LTTng tracer failed");
            break;
        }
        long discarded = long(LttngSettle() - before);
        Report(state, tracer.end - tracer.begin, tracer.cpu, kOneTracerLines, kOneTracerLines - discarded);
    }
}
BENCHMARK(BM_PeerOneTracerLttng)->UseManualTime()->Iterations(1)->Unit(benchmark::kNanosecond);

// ---- Four tracing processes --------------------------------------------------------

// Starts the four tracers and waits for them; the span runs from the first
// loop's start to the last loop's end.
bool RunFour(const char *program, long long &begin, long long &end, long long &cpu) {
    TracerRun tracers[kTracers];
    bool ok = true;
    for (auto &t : tracers) ok = t.Start(program, kLinesEach) && ok;
    begin = 0;
    end = 0;
    cpu = 0;
    for (auto &t : tracers) {
        ok = t.Finish() && ok;
        if (begin == 0 || t.begin < begin) begin = t.begin;
        if (t.end > end) end = t.end;
        cpu += t.cpu;
    }
    return ok;
}

void BM_FourTracersVeltView(benchmark::State &state) {
    constexpr long kLines = kTracers * kLinesEach;
    for (auto _ : state) {
        VeltView viewer(kLines);
        if (!viewer.ok) {
            state.SkipWithError("velt-view did not start");
            break;
        }
        long long begin, end, cpu;
        bool ran = RunFour(VELT_TRACER, begin, end, cpu);
        // Received when velt-view has ended by its count.
        bool received = viewer.Received();
        long long last = NowNs();
        if (!ran || !received) {
            state.SkipWithError("velt-view did not receive every line");
            break;
        }
        Report(state, (last > end ? last : end) - begin, cpu, kLines, kLines);
    }
}
BENCHMARK(BM_FourTracersVeltView)->UseManualTime()->Iterations(1)->Unit(benchmark::kNanosecond);

void BM_PeerFourTracersLttng(benchmark::State &state) {
    constexpr long kLines = kTracers * kLinesEach;
    for (auto _ : state) {
        unsigned long long before = LttngDiscarded();
        long long begin, end, cpu;
        if (!RunFour(LTTNG_TRACER, begin, end, cpu)) {
            state.SkipWithError("an LTTng tracer failed");
            break;
        }
        long discarded = long(LttngSettle() - before);
        Report(state, end - begin, cpu, kLines, kLines - discarded);
    }
}
BENCHMARK(BM_PeerFourTracersLttng)->UseManualTime()->Iterations(1)->Unit(benchmark::kNanosecond);

// ---- The LTTng session -------------------------------------------------------------

bool LttngUp() {
    char dir[] = "/tmp/velt-lttng-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    g_home = dir;
    setenv("LTTNG_HOME", g_home.c_str(), 1);
    if (Run({"lttng", "list"}) != 0) {
        g_sessiond = Spawn({"lttng-sessiond", "--no-kernel"}, DevNull(), DevNull());
        bool answered = false;
        for (int i = 0; i < 500 && !answered; ++i) {
            usleep(10000);
            answered = Run({"lttng", "list"}) == 0;
        }
        if (!answered) return false;
    }
    g_session = "velt-peer-" + std::to_string(getpid());
    return Run({"lttng", "create", g_session, "--output=" + g_home + "/trace"}) == 0 &&
           Run({"lttng", "enable-event", "--userspace", "lttng_ust_tracef:*", "--session", g_session}) == 0 &&
           Run({"lttng", "start", g_session}) == 0;
}

void LttngDown() {
    if (!g_session.empty()) Run({"lttng", "destroy", g_session});
    if (g_sessiond > 0) {
        kill(g_sessiond, SIGTERM);
        if (ReapWithin(g_sessiond, 10000) < 0) std::fprintf(stderr, "tracer_peers_bench: lttng-sessiond was killed\n");
    }
    if (!g_home.empty()) Run({"rm", "-rf", g_home});
}

} // namespace

int main(int argc, char **argv) {
    setenv("VELTPLAT_NAMESPACE", ("bench" + std::to_string(getpid())).c_str(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The tracers register with the session daemon when they load, so it
    // must answer before the first one starts.
    if (!LttngUp()) {
        std::fprintf(stderr, "tracer_peers_bench: no LTTng session (lttng-tools and lttng-sessiond needed)\n");
        LttngDown();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    LttngDown();
    return 0;
}
