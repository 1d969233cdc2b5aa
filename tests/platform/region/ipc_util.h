// Running real processes against a region of their own.
//
// The test process itself never touches the region: every test forks
// children that name the test's own namespace before their first call, so a
// test can also watch the region come and go with its users.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "veltplat.h"

namespace ipc {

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

inline const PLATFORMAPI &Api() { return *PlatLinuxApi(); }

inline uint64_t NowMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// A one-way channel of 32-bit words between processes, with bounded waits.
class Pipe {
public:
    Pipe() {
        if (pipe(fd_) != 0) {
            fd_[0] = fd_[1] = -1;
        }
    }
    ~Pipe() {
        close(fd_[0]);
        close(fd_[1]);
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;

    bool Send(uint32_t v) { return write(fd_[1], &v, sizeof v) == sizeof v; }
    bool Send64(uint64_t v) { return write(fd_[1], &v, sizeof v) == sizeof v; }
    // False when nothing came within the time.
    bool Recv(uint32_t &v, int ms = 10000) { return RecvBytes(&v, sizeof v, ms); }
    bool Recv64(uint64_t &v, int ms = 10000) { return RecvBytes(&v, sizeof v, ms); }
    uint32_t Get(int ms = 10000) {
        uint32_t v = 0xFFFFFFFFu;
        Recv(v, ms);
        return v;
    }

private:
    bool RecvBytes(void *p, size_t n, int ms) {
        size_t got = 0;
        uint64_t deadline = NowMs() + uint64_t(ms);
        while (got < n) {
            uint64_t now = NowMs();
            if (now >= deadline) {
                return false;
            }
            struct pollfd pfd {
                fd_[0], POLLIN, 0
            };
            int prc = poll(&pfd, 1, static_cast<int>(deadline - now));
            if (prc <= 0) {
                if (prc < 0 && errno == EINTR) {
                    continue;
                }
                return false;
            }
            ssize_t k = read(fd_[0], static_cast<char *>(p) + got, n - got);
            if (k <= 0) {
                return false;
            }
            got += size_t(k);
        }
        return true;
    }
    int fd_[2];
};

// A test with a region of its own, removed again at the end.
class RegionTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        char ns[40];
        std::snprintf(ns, sizeof ns, "t%d_%d", static_cast<int>(getpid()), counter++);
        ns_ = ns;
        Unlink();
    }
    void TearDown() override {
        for (pid_t p : children_) {
            kill(p, SIGKILL);
            waitpid(p, nullptr, 0);
        }
        Unlink();
    }

    std::string RegionName() const {
        char name[96];
        std::snprintf(name, sizeof name, "/veltplat-%u-%s", static_cast<unsigned>(geteuid()), ns_.c_str());
        return name;
    }
    std::string LockName() const { return RegionName().append(".lock"); }
    void Unlink() {
        shm_unlink(RegionName().c_str());
        shm_unlink(LockName().c_str());
    }

    // Runs fn in a child that uses this test's region; its result is the
    // child's exit code.
    pid_t Spawn(std::function<int()> fn, int watchdogSeconds = 60) {
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            alarm(static_cast<unsigned>(watchdogSeconds));
            int rc = 100;
            if (PlatSetNamespace(ns_.c_str()) == NO_ERROR) {
                rc = fn();
            }
            std::fflush(nullptr);
            _exit(rc);
        }
        if (pid > 0) {
            children_.push_back(pid);
        }
        return pid;
    }

    // The child's exit code, 128 + signal when a signal ended it, or -1 when
    // it did not end in time (it is killed then).
    int Wait(pid_t pid, int seconds = 60) {
        uint64_t deadline = NowMs() + uint64_t(seconds) * 1000u;
        int status = 0;
        for (;;) {
            pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                break;
            }
            if (r < 0 || NowMs() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                Forget(pid);
                return -1;
            }
            usleep(2000);
        }
        Forget(pid);
        if (WIFEXITED(status)) {
            return WEXITSTATUS(status);
        }
        return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    }

    // Ends a child at once, as a crash would.
    void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        EXPECT_EQ(Wait(pid), 128 + SIGKILL);
    }

    // Runs fn in a child and returns its exit code.
    int Run(std::function<int()> fn) { return Wait(Spawn(std::move(fn))); }

    std::string ns_;

private:
    void Forget(pid_t pid) {
        for (auto it = children_.begin(); it != children_.end(); ++it) {
            if (*it == pid) {
                children_.erase(it);
                return;
            }
        }
    }
    std::vector<pid_t> children_;
};

} // namespace ipc
