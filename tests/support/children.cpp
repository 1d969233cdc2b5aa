// Forked children of a test.
#include "support/children.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

// Forks test bodies into child processes, passes fixed-size words between them through pipes, and
// turns raw wait statuses into exit codes. A child from Spawn stays in pids_ until Wait or KillAll
// has reaped it, while the RunForStatus functions and RunWithPipe reap their own child and record
// nothing. Deadlines use the monotonic clock, so a change of the wall clock cannot stretch or cut
// a wait. RegionTest puts this around one namespace and unlinks its region before and after the
// test.
uint64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

Pipe::Pipe() {
    if (pipe(fd_) != 0) {
        fd_[0] = fd_[1] = -1;
    }
}

Pipe::~Pipe() {
    close(fd_[0]);
    close(fd_[1]);
}

// A pipe write this small is atomic, so words from several senders never mix. The pipe keeps no
// word boundaries, though: each Send needs a Recv of the same width.
bool Pipe::Send(uint32_t v) { return write(fd_[1], &v, sizeof v) == sizeof v; }
bool Pipe::Send64(uint64_t v) { return write(fd_[1], &v, sizeof v) == sizeof v; }
bool Pipe::Recv(uint32_t &v, int ms) { return RecvBytes(&v, sizeof v, ms); }
bool Pipe::Recv64(uint64_t &v, int ms) { return RecvBytes(&v, sizeof v, ms); }

// A sent 0xFFFFFFFF looks the same as a timeout here; use Recv where that value can occur.
uint32_t Pipe::Get(int ms) {
    uint32_t v = 0xFFFFFFFFu;
    Recv(v, ms);
    return v;
}

// One deadline covers all n bytes, however many reads they take. With ms 0 it fails at once, even
// if data is waiting.
bool Pipe::RecvBytes(void *p, size_t n, int ms) {
    size_t got = 0;
    uint64_t deadline = NowMs() + uint64_t(ms);
    while (got < n) {
        uint64_t now = NowMs();
        if (now >= deadline) {
            return false;
        }
        pollfd pfd{fd_[0], POLLIN, 0};
        int prc = poll(&pfd, 1, static_cast<int>(deadline - now));
        if (prc <= 0) {
            // A signal only restarts the loop, which works out the remaining time afresh.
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

Children::Children(std::string ns) : ns_(std::move(ns)) {}

Children::~Children() { KillAll(); }

void Children::KillAll() {
    // Each pid here is still unreaped, so the system cannot have given its number to another
    // process and the kill hits the right one.
    for (pid_t p : pids_) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    pids_.clear();
}

pid_t Children::Spawn(std::function<int()> fn, int watchdogSeconds) {
    // Output still buffered at the fork would be copied into the child and printed twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(static_cast<unsigned>(watchdogSeconds));
        int rc = 100; // the namespace could not be named
        if (ns_.empty() || PlatSetNamespace(ns_.c_str()) == NO_ERROR) {
            rc = fn();
        }
        std::fflush(nullptr);
        // _exit skips destructors and exit handlers, so the child's copy of this object does not
        // kill its siblings. It also skips the stdio flush, hence the one above.
        _exit(rc);
    }
    if (pid > 0) {
        pids_.push_back(pid);
    }
    return pid;
}

int Children::Wait(pid_t pid, int seconds) {
    uint64_t deadline = NowMs() + uint64_t(seconds) * 1000u;
    int status = 0;
    for (;;) {
        // Asked before the deadline is checked, so a child that has already ended gives its real
        // status even when time is up.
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
    // A child ended by SIGKILL (9) gives 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// A child that had already ended keeps its own status, so the result is not always 137.
int Children::Kill(pid_t pid) {
    kill(pid, SIGKILL);
    return Wait(pid);
}

int Children::Run(std::function<int()> fn) { return Wait(Spawn(std::move(fn))); }

int Children::RunForStatus(const std::function<void()> &fn, int seconds) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        if (!ns_.empty() && PlatSetNamespace(ns_.c_str()) != NO_ERROR) {
            _exit(100);
        }
        fn();
        _exit(0);
    }
    int status = 0;
    if (pid > 0) {
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return status;
}

void Children::Forget(pid_t pid) {
    for (auto it = pids_.begin(); it != pids_.end(); ++it) {
        if (*it == pid) {
            pids_.erase(it);
            return;
        }
    }
}

int RunForStatus(const std::function<void()> &fn, int seconds) { return Children().RunForStatus(fn, seconds); }

ChildRun RunWithPipe(const std::function<void(int fd)> &fn, int seconds) {
    ChildRun run;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return run;
    }
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(static_cast<unsigned>(seconds));
        close(fds[0]);
        fn(fds[1]);
        _exit(0);
    }
    // While the parent held a write end, the read below would never see end of file.
    close(fds[1]);
    char buf[256];
    ssize_t n;
    // Draining comes before waitpid, because a child blocked on a full pipe would never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            run.written.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    if (pid > 0) {
        while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
        }
    }
    return run;
}

RegionTest::RegionTest() : ns_(FreshNamespace("t")), children_(ns_) {}

void RegionTest::SetUp() { Unlink(); }

void RegionTest::TearDown() {
    // Children that still run end first, so that nothing recreates the region.
    children_.KillAll();
    Unlink();
}

void RegionTest::Kill(pid_t pid) { EXPECT_EQ(children_.Kill(pid), 128 + SIGKILL); }

} // namespace support
