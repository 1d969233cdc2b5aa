// Forked children of a test, each with a watchdog, and the two-process
// scripts they run: checks that end a child with a message, and a pipe of
// 32-bit words with bounded waits.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/mman.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/layer.h"

namespace support {

// Checks inside a child: a failure names itself on stderr and ends the
// child with a non-zero code that the parent reports.
#define CHILD_CHECK(cond)                                                                                              \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            std::fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #cond);                        \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

#define CHILD_RC(expr, want)                                                                                           \
    do {                                                                                                               \
        unsigned long rc_ = (expr);                                                                                    \
        unsigned long want_ = (want);                                                                                  \
        if (rc_ != want_) {                                                                                            \
            std::fprintf(stderr, "%s:%d: %s gave %lu, want %lu\n", __FILE__, __LINE__, #expr, rc_, want_);             \
            return 1;                                                                                                  \
        }                                                                                                              \
    } while (0)

// A child's exit code must be 0; its failed check has said why on stderr.
#define EXPECT_CHILD_OK(expr)                                                                                          \
    do {                                                                                                               \
        int child_rc_ = (expr);                                                                                        \
        EXPECT_EQ(child_rc_, 0) << "the child failed (its message is above)";                                          \
    } while (0)

uint64_t NowMs();

// The Linux table, for the children's scripts.
inline const PLATFORMAPI &api = Api();

// A one-way channel of 32-bit words between processes, with bounded waits.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    bool Send(uint32_t v);
    bool Send64(uint64_t v);
    // False when nothing came within the time.
    bool Recv(uint32_t &v, int ms = 10000);
    bool Recv64(uint64_t &v, int ms = 10000);
    // The next word, or 0xFFFFFFFF when none came in time.
    uint32_t Get(int ms = 10000);

private:
    bool RecvBytes(void *p, size_t n, int ms);
    int fd_[2];
};

// Children forked by one test. Each names `ns` (when not empty) before its
// first call of the layer, is ended by SIGALRM after its watchdog, and is
// killed when this object goes, if it still runs.
class Children {
public:
    explicit Children(std::string ns = {});
    ~Children();
    Children(const Children &) = delete;
    Children &operator=(const Children &) = delete;

    // Runs fn in a child; its result is the child's exit code.
    pid_t Spawn(std::function<int()> fn, int watchdogSeconds = 60);
    // The child's exit code, 128 + signal when a signal ended it, or -1 when
    // it did not end in time (it is killed then).
    int Wait(pid_t pid, int seconds = 60);
    // Ends a child at once, as a crash would; gives what Wait gives.
    int Kill(pid_t pid);
    // Spawn and Wait.
    int Run(std::function<int()> fn);
    // Runs fn in a child that ends with 0 when fn returns; gives the raw
    // wait status, for tests of how a process ends.
    int RunForStatus(const std::function<void()> &fn, int seconds = 60);

    // Kills the children that still run.
    void KillAll();

    const std::string &Namespace() const { return ns_; }

private:
    void Forget(pid_t pid);
    std::string ns_;
    std::vector<pid_t> pids_;
};

// Runs fn in a forked child that ends with 0 when fn returns; gives the raw
// wait status, for tests of how a process ends. A watchdog ends the child
// with SIGALRM after `seconds`.
int RunForStatus(const std::function<void()> &fn, int seconds = 60);

// What a child wrote to its pipe, and how it ended.
struct ChildRun {
    int status = 0;      // raw wait status
    std::string written; // every byte the child (and what it started) wrote to fd
};
// Runs fn(fd) in a forked child with the write end of a pipe; reads the pipe
// until every writer has closed it, then waits for the child.
ChildRun RunWithPipe(const std::function<void(int fd)> &fn, int seconds = 60);

// A test with a region of its own (a fresh namespace per test), removed
// again at the end. The test process itself never touches the region: its
// children do, so a test can also watch the region come and go with its users.
class RegionTest : public ::testing::Test {
protected:
    RegionTest();
    void SetUp() override;
    void TearDown() override;

    std::string RegionName() const { return support::RegionName(ns_); }
    std::string LockName() const { return support::RegionLockName(ns_); }
    bool Present() const { return support::RegionPresent(ns_); }
    void Unlink() { support::RemoveRegion(ns_); }

    pid_t Spawn(std::function<int()> fn, int watchdogSeconds = 60) {
        return children_.Spawn(std::move(fn), watchdogSeconds);
    }
    int Wait(pid_t pid, int seconds = 60) { return children_.Wait(pid, seconds); }
    void Kill(pid_t pid);
    int Run(std::function<int()> fn) { return children_.Run(std::move(fn)); }
    // Two processes that work together: both start, then each must end with
    // 0 (a failed check has said why on stderr).
    void RunTogether(std::function<int()> a, std::function<int()> b) {
        pid_t pa = Spawn(std::move(a));
        pid_t pb = Spawn(std::move(b));
        EXPECT_EQ(Wait(pa), 0) << "the first process failed (its message is above)";
        EXPECT_EQ(Wait(pb), 0) << "the second process failed (its message is above)";
    }

    std::string ns_;

private:
    Children children_;
};

} // namespace support
