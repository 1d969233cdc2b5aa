// A trace line on its whole road to a live viewer, against the usual ways of
// passing the same line between two processes:
// - Tracef to one view of a viewer process that reads each message, against
//   a pipe write and read, and a shared-memory ring of 2 KB blocks under a
//   robust recursive mutex;
// - the same line end to end through velt-view --json to /dev/null, against
//   a pipe whose reader writes each line to /dev/null;
// - four tracing processes at once, in messages per second;
// - an acknowledged message, against a plain futex round trip, also on two
//   processors crowded with busy processes.
//
// The streaming cases follow the platform benchmark: one message per
// iteration, the reader acknowledges every kBatch messages, the writer runs
// at most kInFlight batches ahead. The figure is wall time per message with
// writer and reader running at once.
//
// The library attaches when it is loaded, so it is loaded with dlopen once
// the run's own region is named; the viewers run in that region too.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child.h"

namespace {

using benchsupport::Reap;
using benchsupport::Spawn;

constexpr unsigned kBatch = 256;
constexpr unsigned kInFlight = 2;
constexpr size_t kLine = 60;
// The line of every case: Tracef formats it from kFormat and 1234.
constexpr const char kFormat[] = "Tracef level 5: value %d in module C:\\APP\\MAIN.EXE done...";
char g_text[128];

using TracefFn = void (*)(uint32_t, const char *, ...);
TracefFn g_tracef = nullptr;
volatile uint32_t *g_running = nullptr;
std::string g_ns;

struct Window {
    unsigned n = 0;
    unsigned pending = 0;
    template <typename WaitAck>
    bool Sent(WaitAck wait) {
        if (++n % kBatch != 0) return true;
        if (++pending <= kInFlight) return true;
        --pending;
        return wait();
    }
    template <typename WaitAck>
    bool Drain(WaitAck wait) {
        for (; pending > 0; --pending) {
            if (!wait()) return false;
        }
        return true;
    }
};

bool ReadByte(int fd, char want) {
    char c = 0;
    for (;;) {
        ssize_t k = read(fd, &c, 1);
        if (k < 0 && errno == EINTR) continue;
        return k == 1 && c == want;
    }
}

// The bench viewer, started and linked.
struct LiveViewer {
    int fds[2] = {-1, -1};
    pid_t pid = -1;
    bool ok = false;
    explicit LiveViewer(bool ack) {
        if (pipe(fds) != 0) return;
        pid = Spawn({VELT_BENCH_VIEWER, std::to_string(fds[1]), std::to_string(kBatch), ack ? "1" : "0"}, -1);
        ok = pid > 0 && ReadByte(fds[0], 'R') && *g_running == 1;
    }
    bool Stop() {
        g_tracef(5, "STOP");
        // Acknowledgements of batches that nobody waited for come first.
        bool stopped = false;
        for (char c = 0; !stopped && read(fds[0], &c, 1) == 1;) stopped = c == 'S';
        return Reap(pid) == 0 && stopped;
    }
    ~LiveViewer() {
        close(fds[0]);
        close(fds[1]);
    }
};

// ---- Tracef to a live viewer, and its peers ---------------------------------------

void BM_TracefToLiveViewer(benchmark::State &state) {
    LiveViewer viewer(false);
    if (!viewer.ok) {
        state.SkipWithError("the bench viewer did not start");
        return;
    }
    Window window;
    auto waitAck = [&] { return ReadByte(viewer.fds[0], 'A'); };
    for (auto _ : state) {
        g_tracef(5, kFormat, 1234);
        if (!window.Sent(waitAck)) {
            state.SkipWithError("no acknowledgement from the viewer");
            break;
        }
    }
    window.Drain(waitAck);
    if (!viewer.Stop()) state.SkipWithError("the viewer did not end well");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TracefToLiveViewer)->UseRealTime();

// The bound: the bench viewer stopped with SIGSTOP and its queue full. The
// first call that meets it waits the bound (a counter, in ms); every call
// after it drops its line at once, as timed here. Its peer is the live
// viewer above.
void BM_TracefToStoppedViewer(benchmark::State &state) {
    LiveViewer viewer(false);
    if (!viewer.ok) {
        state.SkipWithError("the bench viewer did not start");
        return;
    }
    kill(viewer.pid, SIGSTOP);
    // Fill the queue (4096 elements); the call after that meets the stopped viewer.
    constexpr int kQueueElements = 4096;
    for (int i = 0; i < kQueueElements; ++i) g_tracef(5, kFormat, i);
    struct timespec t0 {
    }, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    g_tracef(5, kFormat, kQueueElements);
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double firstMs =
        static_cast<double>(t1.tv_sec - t0.tv_sec) * 1e3 + static_cast<double>(t1.tv_nsec - t0.tv_nsec) / 1e6;
    for (auto _ : state) {
        g_tracef(5, kFormat, 1234);
    }
    state.counters["first_call_ms"] = firstMs;
    kill(viewer.pid, SIGCONT);
    // It takes what its queue holds (its first acknowledgement says so)
    // before the line that stops it can be sent.
    if (!ReadByte(viewer.fds[0], 'A') || !viewer.Stop()) state.SkipWithError("the viewer did not end well");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TracefToStoppedViewer)->UseRealTime();

void BM_PeerPipeWriteRead(benchmark::State &state) {
    int data[2], ack[2];
    if (pipe(data) != 0 || pipe(ack) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        char buf[kLine];
        unsigned n = 0;
        for (;;) {
            size_t got = 0;
            while (got < kLine) {
                ssize_t k = read(data[0], buf + got, kLine - got);
                if (k <= 0) _exit(1);
                got += size_t(k);
            }
            benchmark::DoNotOptimize(buf);
            char c = 'A';
            if (buf[0] == '\xff') {
                c = 'S';
                _exit(write(ack[1], &c, 1) == 1 ? 0 : 2);
            }
            if (++n % kBatch == 0 && write(ack[1], &c, 1) != 1) _exit(2);
        }
    }
    Window window;
    auto waitAck = [&] { return ReadByte(ack[0], 'A'); };
    for (auto _ : state) {
        if (write(data[1], g_text, kLine) != ssize_t(kLine) || !window.Sent(waitAck)) {
            state.SkipWithError("the pipe failed");
            break;
        }
    }
    window.Drain(waitAck);
    char stop[kLine];
    std::memset(stop, 0xff, sizeof stop);
    if (write(data[1], stop, kLine) != ssize_t(kLine) || !ReadByte(ack[0], 'S')) state.SkipWithError("no end");
    Reap(child);
    for (int fd : {data[0], data[1], ack[0], ack[1]}) close(fd);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerPipeWriteRead)->UseRealTime();

// A ring of 2 KB blocks in shared memory under one robust, recursive,
// process-shared mutex. The reader looks for a few microseconds before it
// sleeps on the tail, and the writer wakes it only when it sleeps, as the
// platform's queue does.
constexpr uint32_t kRingBlocks = 1024;
struct Ring {
    pthread_mutex_t lock;
    std::atomic<uint32_t> head;
    std::atomic<uint32_t> tail;
    std::atomic<uint32_t> readerAsleep;
    std::atomic<uint32_t> writerAsleep;
    std::atomic<uint32_t> acks;
    alignas(64) char blocks[kRingBlocks][2048];
};

long Futex(std::atomic<uint32_t> *word, int op, uint32_t value) {
    return syscall(SYS_futex, reinterpret_cast<uint32_t *>(word), op, value, nullptr, nullptr, 0);
}

uint64_t NowNs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// Waits until *word differs from seen as the platform's waits do: a look of
// 20 us that offers the processor to others after every look, then the futex;
// after a yield of more than 200 us (the processors are crowded), no look for
// 100 ms.
std::atomic<uint64_t> g_crowdedUntilNs{0};

void WaitChange(std::atomic<uint32_t> *word, uint32_t seen, std::atomic<uint32_t> *asleep) {
    uint64_t now = NowNs();
    uint64_t until = now < g_crowdedUntilNs.load(std::memory_order_relaxed) ? 0 : now + 20000;
    while (word->load(std::memory_order_acquire) == seen) {
        if (now > until) {
            asleep->store(1, std::memory_order_seq_cst);
            if (word->load(std::memory_order_seq_cst) == seen) Futex(word, FUTEX_WAIT, seen);
            asleep->store(0, std::memory_order_relaxed);
        } else {
            sched_yield();
            uint64_t after = NowNs();
            if (after - now > 200000) {
                g_crowdedUntilNs.store(after + 100000000, std::memory_order_relaxed);
                until = 0;
            }
            now = after;
        }
    }
}

void Wake(std::atomic<uint32_t> *word, std::atomic<uint32_t> *asleep) {
    if (asleep->load(std::memory_order_seq_cst) != 0) Futex(word, FUTEX_WAKE, INT_MAX);
}

void BM_PeerSharedMemoryRing(benchmark::State &state) {
    void *mem = mmap(nullptr, sizeof(Ring), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    Ring *ring = new (mem) Ring;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&ring->lock, &attr);
    auto lock = [&] {
        if (pthread_mutex_lock(&ring->lock) == EOWNERDEAD) pthread_mutex_consistent(&ring->lock);
    };
    pid_t child = fork();
    if (child == 0) {
        char buf[kLine];
        unsigned n = 0;
        for (;;) {
            uint32_t h = ring->head.load(std::memory_order_relaxed);
            WaitChange(&ring->tail, h, &ring->readerAsleep);
            lock();
            std::memcpy(buf, ring->blocks[h % kRingBlocks], kLine);
            ring->head.store(h + 1, std::memory_order_release);
            pthread_mutex_unlock(&ring->lock);
            Wake(&ring->head, &ring->writerAsleep);
            benchmark::DoNotOptimize(buf);
            if (buf[0] == '\xff' || ++n % kBatch == 0) {
                ring->acks.fetch_add(1, std::memory_order_seq_cst);
                Futex(&ring->acks, FUTEX_WAKE, INT_MAX);
            }
            if (buf[0] == '\xff') _exit(0);
        }
    }
    uint32_t acksSeen = 0;
    std::atomic<uint32_t> writerAsleepForAcks{1};
    auto waitAck = [&] {
        WaitChange(&ring->acks, acksSeen, &writerAsleepForAcks);
        ++acksSeen;
        return true;
    };
    auto put = [&](const char *line) {
        uint32_t t = ring->tail.load(std::memory_order_relaxed);
        while (t - ring->head.load(std::memory_order_acquire) >= kRingBlocks) {
            WaitChange(&ring->head, ring->head.load(), &ring->writerAsleep);
        }
        lock();
        std::memcpy(ring->blocks[t % kRingBlocks], line, kLine);
        ring->tail.store(t + 1, std::memory_order_seq_cst);
        pthread_mutex_unlock(&ring->lock);
        Wake(&ring->tail, &ring->readerAsleep);
    };
    Window window;
    for (auto _ : state) {
        put(g_text);
        window.Sent(waitAck);
    }
    window.Drain(waitAck);
    char stop[kLine];
    std::memset(stop, 0xff, sizeof stop);
    put(stop);
    Reap(child);
    pthread_mutex_destroy(&ring->lock);
    munmap(mem, sizeof(Ring));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerSharedMemoryRing)->UseRealTime();

// ---- End to end: a viewer that writes what it reads -------------------------------

constexpr int kEndToEndLines = 200000;

void BM_EndToEndVeltViewJson(benchmark::State &state) {
    for (auto _ : state) {
        state.PauseTiming();
        int null = open("/dev/null", O_WRONLY);
        int err[2];
        if (null < 0 || pipe(err) != 0) {
            state.SkipWithError("cannot open /dev/null");
            break;
        }
        std::vector<std::string> args = {VELT_VIEW, "--json", "--count", std::to_string(kEndToEndLines)};
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(null, 1);
            dup2(err[1], 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(null);
        close(err[1]);
        // "velt-view: ready\n"
        char line[64] = {};
        size_t got = 0;
        while (got < 17) {
            ssize_t k = read(err[0], line + got, 17 - got);
            if (k <= 0) break;
            got += size_t(k);
        }
        if (std::strncmp(line, "velt-view: ready\n", 17) != 0) {
            state.SkipWithError("velt-view did not get ready");
            Reap(pid);
            close(err[0]);
            break;
        }
        state.ResumeTiming();
        for (int i = 0; i < kEndToEndLines; ++i) g_tracef(5, kFormat, 1234);
        int rc = Reap(pid);
        state.PauseTiming();
        close(err[0]);
        if (rc != 0) state.SkipWithError("velt-view failed");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEndToEndLines);
}
BENCHMARK(BM_EndToEndVeltViewJson)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PeerEndToEndPipe(benchmark::State &state) {
    for (auto _ : state) {
        int data[2];
        if (pipe(data) != 0) {
            state.SkipWithError("pipe failed");
            break;
        }
        pid_t child = fork();
        if (child == 0) {
            close(data[1]);
            int null = open("/dev/null", O_WRONLY);
            char buf[kLine + 1];
            for (int i = 0; i < kEndToEndLines; ++i) {
                size_t got = 0;
                while (got < kLine) {
                    ssize_t k = read(data[0], buf + got, kLine - got);
                    if (k <= 0) _exit(1);
                    got += size_t(k);
                }
                buf[kLine] = '\n';
                if (write(null, buf, kLine + 1) != ssize_t(kLine + 1)) _exit(2);
            }
            _exit(0);
        }
        close(data[0]);
        for (int i = 0; i < kEndToEndLines; ++i) {
            if (write(data[1], g_text, kLine) != ssize_t(kLine)) break;
        }
        close(data[1]);
        if (Reap(child) != 0) state.SkipWithError("the reader failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEndToEndLines);
}
BENCHMARK(BM_PeerEndToEndPipe)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Four tracing processes -------------------------------------------------------

void BM_FourTracingProcesses(benchmark::State &state) {
    constexpr int kTracers = 4;
    constexpr int kEach = 50000;
    LiveViewer viewer(false);
    if (!viewer.ok) {
        state.SkipWithError("the bench viewer did not start");
        return;
    }
    for (auto _ : state) {
        std::vector<pid_t> tracers;
        for (int t = 0; t < kTracers; ++t) {
            pid_t pid = fork();
            if (pid == 0) {
                for (int i = 0; i < kEach; ++i) g_tracef(5, kFormat, 1234);
                _exit(0);
            }
            tracers.push_back(pid);
        }
        for (pid_t pid : tracers) {
            if (Reap(pid) != 0) state.SkipWithError("a tracer failed");
        }
        // Everything sent has been read: the viewer acknowledged each batch.
        for (int i = 0; i < kTracers * kEach / int(kBatch); ++i) {
            if (!ReadByte(viewer.fds[0], 'A')) {
                state.SkipWithError("the viewer fell short");
                break;
            }
        }
    }
    if (!viewer.Stop()) state.SkipWithError("the viewer did not end well");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTracers * kEach);
}
BENCHMARK(BM_FourTracingProcesses)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- Acknowledged messages --------------------------------------------------------

// A pause between rounds, long enough for both sides to have gone to sleep:
// an acknowledged message to a viewer that waits for work, as most do.
constexpr long kPauseNs = 400000;

void Pause() {
    struct timespec ts {
        0, kPauseNs
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void TracefAcknowledged(benchmark::State &state, bool afterPause) {
    LiveViewer viewer(true);
    if (!viewer.ok) {
        state.SkipWithError("the bench viewer did not start");
        return;
    }
    for (auto _ : state) {
        uint64_t t0 = afterPause ? (Pause(), NowNs()) : 0;
        g_tracef(5, kFormat, 1234);
        if (afterPause) state.SetIterationTime(double(NowNs() - t0) * 1e-9);
    }
    // Acks of whole batches were written to the pipe: they are not read.
    if (!viewer.Stop()) state.SkipWithError("the viewer did not end well");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_TracefAcknowledged(benchmark::State &state) { TracefAcknowledged(state, false); }
BENCHMARK(BM_TracefAcknowledged)->UseRealTime();

void BM_TracefAcknowledgedAfterPause(benchmark::State &state) { TracefAcknowledged(state, true); }
BENCHMARK(BM_TracefAcknowledgedAfterPause)->UseManualTime();

// Post here, wake there, post back, wake here, between the same two processes.
// The fair peer waits as the platform's event does: it looks for 20 us before
// it sleeps on the futex, and a post wakes only a side that said it sleeps.
// The sleeping peer goes straight to the futex on both sides every time.
struct PingPong {
    std::atomic<uint32_t> ping{0};
    std::atomic<uint32_t> pong{0};
    std::atomic<uint32_t> pingAsleep{0};
    std::atomic<uint32_t> pongAsleep{0};
};

// Waits until *word is no longer seen, straight on the futex.
void SleepChange(std::atomic<uint32_t> *word, uint32_t seen) {
    while (word->load(std::memory_order_acquire) == seen) Futex(word, FUTEX_WAIT, seen);
}

void FutexRoundTrip(benchmark::State &state, bool spinFirst, bool afterPause) {
    void *mem = mmap(nullptr, sizeof(PingPong), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
        state.SkipWithError("mmap failed");
        return;
    }
    auto *pp = new (mem) PingPong;
    auto wait = [&](std::atomic<uint32_t> *word, uint32_t seen, std::atomic<uint32_t> *asleep) {
        if (spinFirst) {
            WaitChange(word, seen, asleep);
        } else {
            SleepChange(word, seen);
        }
    };
    auto post = [&](std::atomic<uint32_t> *word, uint32_t value, std::atomic<uint32_t> *asleep) {
        word->store(value, std::memory_order_seq_cst);
        if (spinFirst) {
            Wake(word, asleep);
        } else {
            Futex(word, FUTEX_WAKE, 1);
        }
    };
    pid_t child = fork();
    if (child == 0) {
        for (uint32_t seen = 0;;) {
            wait(&pp->ping, seen, &pp->pingAsleep);
            seen = pp->ping.load(std::memory_order_acquire);
            post(&pp->pong, seen, &pp->pongAsleep);
            if (seen == 0xFFFFFFFFu) _exit(0);
        }
    }
    uint32_t n = 0;
    for (auto _ : state) {
        uint32_t last = n;
        if (++n == 0xFFFFFFFFu) n = 1;
        // The clock is read only around a paused round: back to back it would
        // cost as much as the round trip itself.
        uint64_t t0 = afterPause ? (Pause(), NowNs()) : 0;
        post(&pp->ping, n, &pp->pingAsleep);
        wait(&pp->pong, last, &pp->pongAsleep);
        if (afterPause) state.SetIterationTime(double(NowNs() - t0) * 1e-9);
    }
    post(&pp->ping, 0xFFFFFFFFu, &pp->pingAsleep);
    Reap(child);
    munmap(mem, sizeof(PingPong));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_PeerFutexRoundTrip(benchmark::State &state) { FutexRoundTrip(state, true, false); }
BENCHMARK(BM_PeerFutexRoundTrip)->UseRealTime();

void BM_PeerFutexRoundTripSleeping(benchmark::State &state) { FutexRoundTrip(state, false, false); }
BENCHMARK(BM_PeerFutexRoundTripSleeping)->UseRealTime();

void BM_PeerFutexRoundTripAfterPause(benchmark::State &state) { FutexRoundTrip(state, true, true); }
BENCHMARK(BM_PeerFutexRoundTripAfterPause)->UseManualTime();

void BM_PeerFutexRoundTripSleepingAfterPause(benchmark::State &state) { FutexRoundTrip(state, false, true); }
BENCHMARK(BM_PeerFutexRoundTripSleepingAfterPause)->UseManualTime();

// ---- Crowded processors ----------------------------------------------------------

// Busy processes on two processors, to which the benchmark (and so the
// viewer or partner that it forks) is held too: every task there waits for
// its turn of the scheduler, as on a loaded machine with few processors.
class Crowd {
public:
    static constexpr size_t kBusy = 4;
    Crowd() {
        sched_getaffinity(0, sizeof saved_, &saved_);
        cpu_set_t two;
        CPU_ZERO(&two);
        int found = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++found;
            }
        }
        if (found < 2 || sched_setaffinity(0, sizeof two, &two) != 0) return;
        held_ = true;
        for (size_t i = 0; i < kBusy; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                alarm(600);
                volatile unsigned long n = 0;
                for (;;) n = n + 1;
            }
            if (pid > 0) busy_.push_back(pid);
        }
    }
    ~Crowd() {
        for (pid_t pid : busy_) {
            kill(pid, SIGKILL);
            Reap(pid);
        }
        if (held_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    bool Ok() const { return held_ && busy_.size() == kBusy; }

private:
    cpu_set_t saved_{};
    bool held_ = false;
    std::vector<pid_t> busy_;
};

void BM_TracefAcknowledgedCrowded(benchmark::State &state) {
    Crowd crowd;
    if (!crowd.Ok()) {
        state.SkipWithError("needs two processors");
        return;
    }
    TracefAcknowledged(state, false);
}
BENCHMARK(BM_TracefAcknowledgedCrowded)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PeerFutexRoundTripSleepingCrowded(benchmark::State &state) {
    Crowd crowd;
    if (!crowd.Ok()) {
        state.SkipWithError("needs two processors");
        return;
    }
    FutexRoundTrip(state, false, false);
}
BENCHMARK(BM_PeerFutexRoundTripSleepingCrowded)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    g_ns = "bench" + std::to_string(getpid());
    setenv("VELTPLAT_NAMESPACE", g_ns.c_str(), 1);
    std::snprintf(g_text, sizeof g_text, kFormat, 1234);
    if (std::strlen(g_text) != kLine) {
        std::fprintf(stderr, "viewer_bench: the line is %zu bytes, not %zu\n", std::strlen(g_text), kLine);
        return 1;
    }
    void *lib = dlopen(VELT_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) {
        std::fprintf(stderr, "viewer_bench: %s\n", dlerror());
        return 1;
    }
    g_tracef = reinterpret_cast<TracefFn>(dlsym(lib, "Tracef"));
    g_running = static_cast<volatile uint32_t *>(dlsym(lib, "_fVeltRunning"));
    if (g_tracef == nullptr || g_running == nullptr) {
        std::fprintf(stderr, "viewer_bench: the library lacks Tracef or _fVeltRunning\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
