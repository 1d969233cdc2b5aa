// The platform services on the road of one trace line, and as peers for the
// queue the two usual ways of passing a 60-byte line between processes: a
// pipe and a POSIX message queue.
//
// Every cross-process benchmark streams: the benchmark process writes one
// element per iteration, a forked reader takes it (and touches its 60
// bytes), and every kBatch elements the reader acknowledges through a
// channel of the same kind; the writer runs at most kInFlight batches ahead
// of the acknowledgements. The figure is the time per element, writer and
// reader together.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mqueue.h>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "veltplat.h"

namespace {

// Elements in flight between acknowledgements: well inside the ring of a
// queue (4096) and a pipe's buffer (64 KiB); a message queue is created with
// room for them where the system allows (see BM_PeerMessageQueueSendReceive).
constexpr unsigned kBatch = 256;
// Batches the writer may be ahead of the last acknowledgement.
constexpr unsigned kInFlight = 2;

// The writer's side of the window: after each element, waits for an
// acknowledgement when more than kInFlight batches are unanswered.
struct Window {
    unsigned n = 0;
    unsigned pending = 0;
    template <typename WaitAck>
    bool Sent(WaitAck wait) {
        if (++n % kBatch != 0) {
            return true;
        }
        if (++pending <= kInFlight) {
            return true;
        }
        --pending;
        return wait();
    }
    template <typename WaitAck>
    bool Drain(WaitAck wait) {
        for (; pending > 0; --pending) {
            if (!wait()) {
                return false;
            }
        }
        return true;
    }
};
constexpr ULONG kLine = 60;
constexpr ULONG kMessageFlags = 0x357;
constexpr ULONG kStop = 0xFFFFFFFFu;

const PLATFORMAPI &Api() { return *PlatGetApi(); }

std::string g_ns;
unsigned g_queueSerial = 0;

const char kText[kLine + 1] = "Tracef level 5: value 1234 in module C:\\APP\\MAIN.EXE done.";

pid_t Fork(int (*fn)(void *), void *arg) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(600);
        _exit(fn(arg));
    }
    return pid;
}

void Reap(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
}

// ---- Single-process paths ------------------------------------------------------

void BM_MutexNestedRequestRelease(benchmark::State &state) {
    HMTX h = 0;
    if (Api().DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0) != NO_ERROR) {
        state.SkipWithError("DosCreateMutexSem failed");
        return;
    }
    for (auto _ : state) {
        // The broadcast's request and the removal's nested one.
        Api().DosRequestMutexSem(h, 120000);
        Api().DosRequestMutexSem(h, 120000);
        Api().DosReleaseMutexSem(h);
        Api().DosReleaseMutexSem(h);
    }
    Api().DosCloseMutexSem(h);
}
BENCHMARK(BM_MutexNestedRequestRelease);

void BM_BlockAllocFree(benchmark::State &state) {
    for (auto _ : state) {
        PVOID p = nullptr;
        if (Api().DosAllocSharedMem(&p, nullptr, 2048, kMessageFlags) != NO_ERROR) {
            state.SkipWithError("DosAllocSharedMem failed");
            break;
        }
        benchmark::DoNotOptimize(p);
        Api().DosFreeMem(p);
    }
}
BENCHMARK(BM_BlockAllocFree);

// A guarded call's own cost: registering and unregistering a handler.
ULONG PassOn(EXCEPTIONREPORTRECORD *, EXCEPTIONREGISTRATIONRECORD *, CONTEXTRECORD *, PVOID) {
    return XCPT_CONTINUE_SEARCH;
}
void BM_GuardedCallSetUnset(benchmark::State &state) {
    const PLATFORMAPI &api = Api();
    EXCEPTIONREGISTRATIONRECORD reg{};
    reg.ExceptionHandler = PassOn;
    for (auto _ : state) {
        api.DosSetExceptionHandler(&reg);
        api.DosUnsetExceptionHandler(&reg);
    }
}
BENCHMARK(BM_GuardedCallSetUnset);

// What keeping the guard's place against a later handler of the application
// would add to each guarded call: a look at the signal's disposition.
void BM_SignalDispositionLook(benchmark::State &state) {
    for (auto _ : state) {
        struct sigaction now {};
        sigaction(SIGSEGV, nullptr, &now);
        benchmark::DoNotOptimize(now);
    }
}
BENCHMARK(BM_SignalDispositionLook);

// ---- The region's queue --------------------------------------------------------

struct QueueReaderArgs {
    char data[64];
    char ack[64];
    int readyFd;
    bool freeBlocks; // the elements are given blocks: free each after reading
};

int QueueReader(void *p) {
    QueueReaderArgs *a = static_cast<QueueReaderArgs *>(p);
    const PLATFORMAPI &api = Api();
    HQUEUE hq = 0;
    if (api.DosCreateQueue(&hq, QUE_FIFO, a->data) != NO_ERROR) {
        return 1;
    }
    char c = 1;
    if (write(a->readyFd, &c, 1) != 1) {
        return 1;
    }
    HQUEUE ack = 0;
    PID pid = 0;
    char buf[2048];
    unsigned n = 0;
    for (;;) {
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID el = nullptr;
        if (api.DosReadQueue(hq, &req, &cb, &el, SEM_INDEFINITE_WAIT, nullptr) != NO_ERROR) {
            return 2;
        }
        if (ack == 0 && api.DosOpenQueue(&pid, &ack, a->ack) != NO_ERROR) {
            return 3;
        }
        if (req.ulData == kStop) {
            api.DosWriteQueue(ack, 0, 0, nullptr, 0);
            return 0;
        }
        if (el && cb <= sizeof buf) {
            std::memcpy(buf, el, cb);
            benchmark::DoNotOptimize(buf);
        }
        if (a->freeBlocks) {
            api.DosFreeMem(el);
        }
        if (++n % kBatch == 0) {
            api.DosWriteQueue(ack, 0, 0, nullptr, 0);
        }
    }
}

// A forked reader owning a queue, and the ack queue owned here.
struct QueuePair {
    bool ok = false;
    pid_t child = -1;
    HQUEUE data = 0;
    HQUEUE ack = 0;
    PID viewer = 0;

    explicit QueuePair(bool freeBlocks) {
        QueueReaderArgs a{};
        unsigned serial = ++g_queueSerial;
        std::snprintf(a.data, sizeof a.data, "\\QUEUES\\BENCH%u", serial);
        std::snprintf(a.ack, sizeof a.ack, "\\QUEUES\\BENCHACK%u", serial);
        a.freeBlocks = freeBlocks;
        int fds[2];
        if (pipe(fds) != 0 || Api().DosCreateQueue(&ack, QUE_FIFO, a.ack) != NO_ERROR) {
            return;
        }
        a.readyFd = fds[1];
        child = Fork(QueueReader, &a);
        char c = 0;
        bool ready = read(fds[0], &c, 1) == 1;
        close(fds[0]);
        close(fds[1]);
        ok = ready && Api().DosOpenQueue(&viewer, &data, a.data) == NO_ERROR;
    }
    Window window;
    bool WaitAck() {
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID p = nullptr;
        return Api().DosReadQueue(ack, &req, &cb, &p, 60000, nullptr) == NO_ERROR;
    }
    bool Sent() {
        return window.Sent([this] { return WaitAck(); });
    }
    ~QueuePair() {
        if (ok && window.Drain([this] { return WaitAck(); })) {
            Api().DosWriteQueue(data, kStop, 0, nullptr, 0);
            WaitAck();
            Api().DosCloseQueue(data);
        }
        if (child > 0) {
            if (!ok) {
                kill(child, SIGKILL);
            }
            Reap(child);
        }
        Api().DosCloseQueue(ack);
    }
};

void BM_QueueWriteRead(benchmark::State &state) {
    QueuePair q(false);
    if (!q.ok) {
        state.SkipWithError("queue set-up failed");
        return;
    }
    // The element carries the address and length of a 60-byte line.
    PVOID line = nullptr;
    Api().DosAllocSharedMem(&line, nullptr, kLine, kMessageFlags);
    std::memcpy(line, kText, kLine);
    for (auto _ : state) {
        if (Api().DosWriteQueue(q.data, 0, kLine, line, 0) != NO_ERROR) {
            state.SkipWithError("DosWriteQueue failed");
            break;
        }
        if (!q.Sent()) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    Api().DosFreeMem(line);
}
BENCHMARK(BM_QueueWriteRead)->UseRealTime();

// The whole road of a trace line: a zero-filled giveable block, the line
// copied in, given to the reader, its address queued, the sender's access
// given up; the reader copies the line out and frees the block.
void BM_TraceLineRoad(benchmark::State &state) {
    QueuePair q(true);
    if (!q.ok) {
        state.SkipWithError("queue set-up failed");
        return;
    }
    const PLATFORMAPI &api = Api();
    for (auto _ : state) {
        PVOID p = nullptr;
        if (api.DosAllocSharedMem(&p, nullptr, 2048, kMessageFlags) != NO_ERROR) {
            state.SkipWithError("DosAllocSharedMem failed");
            break;
        }
        std::memcpy(static_cast<char *>(p) + 32, kText, kLine);
        if (api.DosGiveSharedMem(p, q.viewer, PAG_READ) != NO_ERROR ||
            api.DosWriteQueue(q.data, 0, kLine + 32, p, 0) != NO_ERROR) {
            state.SkipWithError("delivery failed");
            break;
        }
        api.DosFreeMem(p);
        if (!q.Sent()) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_TraceLineRoad)->UseRealTime();

// One give of a fresh block to a live process of the region; only the give
// is timed.
void BM_Give(benchmark::State &state) {
    QueuePair q(true);
    if (!q.ok) {
        state.SkipWithError("queue set-up failed");
        return;
    }
    const PLATFORMAPI &api = Api();
    for (auto _ : state) {
        PVOID p = nullptr;
        api.DosAllocSharedMem(&p, nullptr, 2048, kMessageFlags);
        struct timespec t0 {};
        struct timespec t1 {};
        clock_gettime(CLOCK_MONOTONIC, &t0);
        APIRET rc = api.DosGiveSharedMem(p, q.viewer, PAG_READ);
        clock_gettime(CLOCK_MONOTONIC, &t1);
        if (rc != NO_ERROR) {
            state.SkipWithError("DosGiveSharedMem failed");
            break;
        }
        state.SetIterationTime(double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9);
        // The reader frees it.
        api.DosWriteQueue(q.data, 0, 32, p, 0);
        api.DosFreeMem(p);
        if (!q.Sent()) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
}
BENCHMARK(BM_Give)->UseManualTime();

// ---- A full queue: the writer waits for a stopped reader -------------------------

int DrainingReader(void *p) {
    QueueReaderArgs *a = static_cast<QueueReaderArgs *>(p);
    const PLATFORMAPI &api = Api();
    HQUEUE hq = 0;
    if (api.DosCreateQueue(&hq, QUE_FIFO, a->data) != NO_ERROR) {
        return 1;
    }
    char c = 1;
    if (write(a->readyFd, &c, 1) != 1) {
        return 1;
    }
    for (;;) {
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID el = nullptr;
        if (api.DosReadQueue(hq, &req, &cb, &el, SEM_INDEFINITE_WAIT, nullptr) != NO_ERROR) {
            return 2;
        }
        if (req.ulData == kStop) {
            return 0;
        }
    }
}

// One write to a full queue whose reader is stopped for 100 ms, then goes
// on and drains it. The writer sleeps in the kernel meanwhile: the CPU
// column is the writer's time over the whole wait.
void BM_FullQueueWaitsForAStoppedReader(benchmark::State &state) {
    QueueReaderArgs a{};
    std::snprintf(a.data, sizeof a.data, "\\QUEUES\\BENCHFULL%u", ++g_queueSerial);
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    a.readyFd = fds[1];
    pid_t reader = Fork(DrainingReader, &a);
    char c = 0;
    bool ready = read(fds[0], &c, 1) == 1;
    close(fds[0]);
    close(fds[1]);
    const PLATFORMAPI &api = Api();
    HQUEUE hq = 0;
    PID owner = 0;
    if (!ready || api.DosOpenQueue(&owner, &hq, a.data) != NO_ERROR) {
        state.SkipWithError("queue set-up failed");
        kill(reader, SIGKILL);
        Reap(reader);
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        kill(reader, SIGSTOP);
        int status = 0;
        waitpid(reader, &status, WUNTRACED);
        // Fill the ring while nobody reads.
        PlatSetCapacityWait(0);
        while (api.DosWriteQueue(hq, 0, 0, nullptr, 0) == NO_ERROR) {
        }
        PlatSetCapacityWait(10000);
        std::thread waker([reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(reader, SIGCONT);
        });
        state.ResumeTiming();
        if (api.DosWriteQueue(hq, 1, 0, nullptr, 0) != NO_ERROR) {
            state.SkipWithError("the write did not wait for room");
        }
        state.PauseTiming();
        waker.join();
        state.ResumeTiming();
    }
    api.DosWriteQueue(hq, kStop, 0, nullptr, 0);
    Reap(reader);
}
BENCHMARK(BM_FullQueueWaitsForAStoppedReader)->UseRealTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- Events --------------------------------------------------------------------

struct EventArgs {
    HEV ping;
    HEV pong;
    volatile uint32_t *stop;
};

int EventPartner(void *p) {
    EventArgs *a = static_cast<EventArgs *>(p);
    const PLATFORMAPI &api = Api();
    HEV ping = a->ping;
    HEV pong = a->pong;
    if (api.DosOpenEventSem(nullptr, &ping) != NO_ERROR || api.DosOpenEventSem(nullptr, &pong) != NO_ERROR) {
        return 1;
    }
    ULONG count = 0;
    for (;;) {
        if (api.DosWaitEventSem(ping, SEM_INDEFINITE_WAIT) != NO_ERROR) {
            return 2;
        }
        api.DosResetEventSem(ping, &count);
        bool stop = *a->stop != 0;
        api.DosPostEventSem(pong);
        if (stop) {
            return 0;
        }
    }
}

// The acknowledgement of a view: post in one process, the waiter in the
// other wakes, resets and answers.
void BM_EventPostWaitRoundTrip(benchmark::State &state) {
    const PLATFORMAPI &api = Api();
    EventArgs a{};
    PVOID seg = nullptr;
    if (api.GetSharedSegment(&seg, 16) != NO_ERROR ||
        api.DosCreateEventSem(nullptr, &a.ping, DC_SEM_SHARED, 0) != NO_ERROR ||
        api.DosCreateEventSem(nullptr, &a.pong, DC_SEM_SHARED, 0) != NO_ERROR) {
        state.SkipWithError("event set-up failed");
        return;
    }
    a.stop = static_cast<volatile uint32_t *>(seg);
    *a.stop = 0;
    pid_t child = Fork(EventPartner, &a);
    ULONG count = 0;
    for (auto _ : state) {
        api.DosPostEventSem(a.ping);
        if (api.DosWaitEventSem(a.pong, 10000) != NO_ERROR) {
            state.SkipWithError("no answer");
            break;
        }
        api.DosResetEventSem(a.pong, &count);
    }
    *a.stop = 1;
    api.DosPostEventSem(a.ping);
    Reap(child);
    api.DosCloseEventSem(a.ping);
    api.DosCloseEventSem(a.pong);
}
BENCHMARK(BM_EventPostWaitRoundTrip)->UseRealTime();

// ---- Peers: a pipe and a POSIX message queue -------------------------------------

struct PipeArgs {
    int data[2];
    int ack[2];
};

int PipeReader(void *p) {
    PipeArgs *a = static_cast<PipeArgs *>(p);
    char buf[kLine];
    unsigned n = 0;
    for (;;) {
        size_t got = 0;
        while (got < kLine) {
            ssize_t k = read(a->data[0], buf + got, kLine - got);
            if (k <= 0) {
                return 1;
            }
            got += size_t(k);
        }
        benchmark::DoNotOptimize(buf);
        char c = 1;
        if (buf[0] == '\xff') {
            return write(a->ack[1], &c, 1) == 1 ? 0 : 1;
        }
        if (++n % kBatch == 0 && write(a->ack[1], &c, 1) != 1) {
            return 1;
        }
    }
}

void BM_PeerPipeWriteRead(benchmark::State &state) {
    PipeArgs a{};
    if (pipe(a.data) != 0 || pipe(a.ack) != 0) {
        state.SkipWithError("pipe failed");
        return;
    }
    pid_t child = Fork(PipeReader, &a);
    char c = 0;
    Window window;
    auto waitAck = [&] { return read(a.ack[0], &c, 1) == 1; };
    for (auto _ : state) {
        if (write(a.data[1], kText, kLine) != kLine) {
            state.SkipWithError("write failed");
            break;
        }
        if (!window.Sent(waitAck)) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    char stop[kLine];
    std::memset(stop, 0xff, sizeof stop);
    if (window.Drain(waitAck) && write(a.data[1], stop, kLine) == kLine) {
        ssize_t k = read(a.ack[0], &c, 1);
        (void)k;
    }
    Reap(child);
    for (int fd : {a.data[0], a.data[1], a.ack[0], a.ack[1]}) {
        close(fd);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerPipeWriteRead)->UseRealTime();

struct MqArgs {
    char data[64];
    char ack[64];
};

int MqReader(void *p) {
    MqArgs *a = static_cast<MqArgs *>(p);
    mqd_t data = mq_open(a->data, O_RDONLY);
    mqd_t ack = mq_open(a->ack, O_WRONLY);
    if (data == mqd_t(-1) || ack == mqd_t(-1)) {
        return 1;
    }
    char buf[64];
    unsigned n = 0;
    for (;;) {
        ssize_t k = mq_receive(data, buf, sizeof buf, nullptr);
        if (k < 0) {
            return 2;
        }
        benchmark::DoNotOptimize(buf);
        char c = 1;
        if (buf[0] == '\xff') {
            return mq_send(ack, &c, 1, 0) == 0 ? 0 : 3;
        }
        if (++n % kBatch == 0 && mq_send(ack, &c, 1, 0) != 0) {
            return 3;
        }
    }
}

void BM_PeerMessageQueueSendReceive(benchmark::State &state) {
    MqArgs a{};
    std::snprintf(a.data, sizeof a.data, "/%s-data", g_ns.c_str());
    std::snprintf(a.ack, sizeof a.ack, "/%s-ack", g_ns.c_str());
    struct mq_attr attr {};
    // Room for a whole batch; beyond fs.mqueue.msg_max this needs privileges.
    attr.mq_maxmsg = kBatch * kInFlight + 16;
    attr.mq_msgsize = 64;
    mqd_t data = mq_open(a.data, O_WRONLY | O_CREAT | O_EXCL, 0600, &attr);
    if (data == mqd_t(-1) && errno == EINVAL) {
        // Without the privilege the queue holds msg_max messages; the
        // writer then also waits in mq_send when it is full.
        attr.mq_maxmsg = 10;
        if (FILE *f = std::fopen("/proc/sys/fs/mqueue/msg_max", "r")) {
            long v = 0;
            if (std::fscanf(f, "%ld", &v) == 1 && v > 0) {
                attr.mq_maxmsg = v;
            }
            std::fclose(f);
        }
        data = mq_open(a.data, O_WRONLY | O_CREAT | O_EXCL, 0600, &attr);
    }
    state.counters["capacity"] = static_cast<double>(attr.mq_maxmsg);
    mqd_t ack = mq_open(a.ack, O_RDONLY | O_CREAT | O_EXCL, 0600, &attr);
    if (data == mqd_t(-1) || ack == mqd_t(-1)) {
        state.SkipWithError("mq_open failed");
        mq_unlink(a.data);
        mq_unlink(a.ack);
        return;
    }
    pid_t child = Fork(MqReader, &a);
    char buf[64];
    Window window;
    auto waitAck = [&] { return mq_receive(ack, buf, sizeof buf, nullptr) >= 0; };
    for (auto _ : state) {
        if (mq_send(data, kText, kLine, 0) != 0) {
            state.SkipWithError("mq_send failed");
            break;
        }
        if (!window.Sent(waitAck)) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    char stop[kLine];
    std::memset(stop, 0xff, sizeof stop);
    if (window.Drain(waitAck) && mq_send(data, stop, kLine, 0) == 0) {
        mq_receive(ack, buf, sizeof buf, nullptr);
    }
    Reap(child);
    mq_close(data);
    mq_close(ack);
    mq_unlink(a.data);
    mq_unlink(a.ack);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_PeerMessageQueueSendReceive)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    // A region of this run's own, removed at the end.
    char ns[32];
    std::snprintf(ns, sizeof ns, "bench%d", static_cast<int>(getpid()));
    g_ns = ns;
    if (PlatSetNamespace(g_ns.c_str()) != NO_ERROR) {
        std::fprintf(stderr, "platform_bench: cannot set the namespace\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    char region[96];
    std::snprintf(region, sizeof region, "/veltplat-%u-%s", static_cast<unsigned>(geteuid()), g_ns.c_str());
    shm_unlink(region);
    std::strncat(region, ".lock", sizeof region - std::strlen(region) - 1);
    shm_unlink(region);
    return 0;
}
