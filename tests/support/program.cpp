// Runs a program with pipes to all three standard streams, feeding and
// draining at once, so that a large input cannot fill both pipes.
#include "support/program.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace support {
namespace {

// Starts a program, feeds its standard input and collects its output and error text in a single
// poll loop under one deadline. RunProgram prepares arguments, environment and pipes before the
// fork, StartChild wires the streams and execs, and the parent then restores its environment and
// pumps data until all its pipe ends are closed or time runs out. Last, it reaps the child and
// turns the wait status into a result.
long long NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CloseFd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// In the child, between fork and exec: only calls that are safe there.
[[noreturn]] void StartChild(const Program &p, int in, int out, int err, char **argv) {
    if (!p.stdinPath.empty()) {
        in = open(p.stdinPath.c_str(), O_RDONLY);
    }
    if (!p.stdoutPath.empty()) {
        out = open(p.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    // Exit code 126 means the streams could not be set up, 127 below that exec failed.
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
        _exit(126);
    }
    // An ignored SIGPIPE would survive exec, so the program is given the default action.
    signal(SIGPIPE, SIG_DFL);
    execv(argv[0], argv);
    _exit(127);
}

} // namespace

ProgramRun RunProgram(const Program &p) {
    ProgramRun r;
    int in[2], out[2], err[2];
    // Close-on-exec drops the original pipe ends in the program, while the dup2 copies stay open.
    // A leftover write end of its own stdin would keep it from ever seeing end of file.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        r.err = "support: no pipes";
        return r;
    }
    std::vector<std::string> words = {p.path};
    words.insert(words.end(), p.args.begin(), p.args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, so words must not change or go away before the fork.
    for (std::string &w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    // The environment is set before the fork, so the child needs no allocation.
    std::vector<std::pair<std::string, std::string>> saved;
    for (const auto &[name, value] : p.env) {
        const char *old = std::getenv(name.c_str());
        // The leading '=' tells a variable set to nothing (saved as "=") from one that was unset
        // (saved as an empty string).
        saved.emplace_back(name, old ? std::string(1, '=') + old : std::string());
        setenv(name.c_str(), value.c_str(), 1);
    }
    pid_t pid = fork();
    if (pid == 0) {
        StartChild(p, in[0], out[1], err[1], argv.data());
    }
    for (const auto &[name, old] : saved) {
        if (old.empty()) {
            unsetenv(name.c_str());
        } else {
            setenv(name.c_str(), old.c_str() + 1, 1);
        }
    }
    // The parent gives up the child's ends; otherwise reads of out and err would never reach end
    // of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        r.err = "support: fork failed";
        return r;
    }
    int inFd = in[1];
    if (!p.stdinPath.empty() || p.input.empty()) {
        // With no input to send, closing now gives a program that reads the pipe an immediate end
        // of file.
        CloseFd(inFd);
    } else {
        // A blocking write of a large input could stall here while the program waits for its
        // output to be drained.
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {out[0], err[0]};
    std::string *sinks[2] = {&r.out, &r.err};
    size_t sent = 0;
    long long deadline = NowMs() + p.timeoutMs;
    // A program that quits early must not end the test with SIGPIPE.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    char buf[65536];
    while (fds[0] >= 0 || fds[1] >= 0 || inFd >= 0) {
        pollfd pfd[3];
        // Maps poll slots back to streams, since closed ones are left out. With stdout closed,
        // slot 0 is stderr (1) and slot 1 is stdin (2).
        int map[3];
        nfds_t n = 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0) {
                pfd[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        }
        if (inFd >= 0) {
            pfd[n] = {inFd, POLLOUT, 0};
            map[n++] = 2;
        }
        long long left = deadline - NowMs();
        int prc = left > 0 ? poll(pfd, n, static_cast<int>(left)) : 0;
        if (prc < 0 && errno == EINTR) {
            continue;
        }
        if (prc <= 0) {
            r.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        for (nfds_t k = 0; k < n; ++k) {
            // Any event counts, not just the requested one: a hangup or error shows up in the read
            // or write below, which then closes the descriptor.
            if (pfd[k].revents == 0) {
                continue;
            }
            int i = map[k];
            if (i == 2) {
                ssize_t w = write(inFd, p.input.data() + sent, p.input.size() - sent);
                if (w > 0) {
                    sent += static_cast<size_t>(w);
                }
                // EAGAIN only means the pipe is full, so the rest waits for the next round.
                if ((w < 0 && errno != EAGAIN) || sent == p.input.size()) {
                    CloseFd(inFd); // done, or the reader is gone
                }
                continue;
            }
            ssize_t got = read(fds[i], buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                CloseFd(fds[i]);
            }
        }
    }
    CloseFd(inFd);
    CloseFd(fds[0]);
    CloseFd(fds[1]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigaction(SIGPIPE, &previous, nullptr);
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // An exit with 3 gives status 3 and signal 0; a SIGKILL gives status 137 and signal 9.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : r.signal ? 128 + r.signal : -1;
    return r;
}

} // namespace support
