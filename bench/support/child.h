// Child processes of the benchmarks: started with their output where the
// benchmark wants it, and waited for.
#pragma once

#include <cerrno>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace benchsupport {

// Starts args (args[0] a path, or a name looked up on PATH) with standard
// output to outFd and standard error to errFd; -1 leaves the stream as it is.
inline pid_t Spawn(const std::vector<std::string> &args, int outFd = -1, int errFd = -1) {
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (outFd >= 0) dup2(outFd, 1);
        if (errFd >= 0) dup2(errFd, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The exit status of pid, 128 + the signal that ended it, or -1.
inline int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace benchsupport
