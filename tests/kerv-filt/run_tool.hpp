// Runs the kerv-filt binary with its standard streams on pipes.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#ifndef KERV_FILT_PATH
#error "KERV_FILT_PATH must name the kerv-filt binary"
#endif

namespace kervfilt_test {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // exit code, or 128 + signal
};

// Runs kerv-filt with the arguments, feeding input on standard input (or the
// file named by stdinPath instead), stdout to a pipe (or to stdoutPath).
inline RunResult RunTool(const std::vector<std::string> &args, const std::string &input,
                         const char *stdinPath = nullptr, const char *stdoutPath = nullptr) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    std::vector<char *> argv;
    std::string exe = KERV_FILT_PATH;
    argv.push_back(exe.data());
    std::vector<std::string> copies = args;
    for (auto &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        int fdIn = in[0];
        if (stdinPath != nullptr) fdIn = open(stdinPath, O_RDONLY | O_DIRECTORY);
        int fdOut = out[1];
        if (stdoutPath != nullptr) fdOut = open(stdoutPath, O_WRONLY);
        if (fdIn < 0 || fdOut < 0) _exit(126);
        dup2(fdIn, 0);
        dup2(fdOut, 1);
        dup2(err[1], 2);
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Feed and drain at once, so that a large input cannot fill both pipes.
    RunResult r;
    std::size_t sent = 0;
    int inFd = in[1];
    if (stdinPath != nullptr || input.empty()) {
        close(inFd);
        inFd = -1;
    } else {
        fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int fds[2] = {out[0], err[0]};
    std::string *sinks[2] = {&r.out, &r.err};
    signal(SIGPIPE, SIG_IGN);
    char buf[65536];
    for (;;) {
        pollfd p[3];
        int n = 0;
        int map[3];
        for (int i = 0; i < 2; ++i)
            if (fds[i] >= 0) {
                p[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        if (inFd >= 0) {
            p[n] = {inFd, POLLOUT, 0};
            map[n++] = 2;
        }
        if (n == 0) break;
        if (poll(p, static_cast<nfds_t>(n), 20000) <= 0) {
            ADD_FAILURE() << "kerv-filt did not finish";
            kill(pid, SIGKILL);
            break;
        }
        for (int k = 0; k < n; ++k) {
            if (p[k].revents == 0) continue;
            int i = map[k];
            if (i == 2) {
                ssize_t w = write(inFd, input.data() + sent, input.size() - sent);
                if (w > 0) sent += static_cast<std::size_t>(w);
                if (w < 0 && errno != EAGAIN) sent = input.size(); // reader gone
                if (sent == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            ssize_t got = read(fds[i], buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(got));
            } else {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    if (inFd >= 0) close(inFd);
    for (int fd : fds)
        if (fd >= 0) close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

} // namespace kervfilt_test
