/*
 * Starts programs as child processes in a namespace and lets a test watch them from outside: by
 * standard error, exit status, output files and the shared block pool. A child's standard error
 * runs through a pipe to a reader thread, which appends it to a buffer under a lock; the waits
 * poll that buffer, the child or a file against a monotonic deadline. A child is reaped once and
 * its status kept for later calls.
 */
#include "system_support.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/region.h"
#include "support/layer.h"

namespace systest {

uint64_t NowMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

std::string UniqueNamespace() { return support::FreshNamespace("sys"); }

void RemoveNamespace(const std::string &ns) { support::RemoveRegion(ns); }

Process::Process(const std::vector<std::string> &argv, const std::string &ns, const std::string &stdoutPath,
                 const std::vector<std::string> &env) {
    int err[2];
    // The program keeps only the copies that dup2 makes on 0, 1 and 2; the pipe's own descriptors
    // close at execv, so the reader gets its end of file once the program is gone.
    if (pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = argv;
    std::vector<char *> cargv;
    for (auto &a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> settings = env;
    settings.push_back("VELTPLAT_NAMESPACE=" + ns);
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(stdoutPath.empty() ? "/dev/null" : stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open("/dev/null", O_RDONLY);
        // 126 and 127 reach the test as exit codes from Wait: 126 when standard input or output
        // cannot be opened, 127 when execv fails.
        if (out < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err[1], 2);
        // No terminal: what a popup would ask is answered as nobody can.
        setsid();
        // putenv keeps the pointer, not a copy, so settings must live until execv. The namespace
        // comes last and wins over the same name in env.
        for (std::string &e : settings) putenv(e.data());
        // Ignored signals and the signal mask survive execv, so both are reset here.
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        alarm(300); // the watchdog of a process the test forgot
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    // The reader sees end of file only when no write end is open; a copy kept here would make
    // every join hang.
    close(err[1]);
    if (pid_ < 0) {
        close(err[0]);
        return;
    }
    errFd_ = err[0];
    errReader_ = std::thread([this] {
        char buf[4096];
        for (;;) {
            ssize_t n = read(errFd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            std::lock_guard<std::mutex> g(lock_);
            err_.append(buf, size_t(n));
        }
    });
}

Process::~Process() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        Wait(10000);
    }
    // The reader uses errFd_ until it returns, so the join comes before the close.
    if (errReader_.joinable()) errReader_.join();
    if (errFd_ >= 0) close(errFd_);
}

bool Process::WaitForLine(const std::string &line, int ms) {
    uint64_t deadline = NowMs() + uint64_t(ms);
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (err_.find(line + "\n") != std::string::npos) return true;
        }
        if (NowMs() > deadline || !Running()) {
            std::lock_guard<std::mutex> g(lock_);
            // The line may have come between the first look and the end of the program, so one
            // last look decides.
            return err_.find(line + "\n") != std::string::npos;
        }
        usleep(2000);
    }
}

bool Process::Running() {
    if (pid_ <= 0 || reaped_) return false;
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        // An exit with 42 gives 42; a death by SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        return false;
    }
    return true;
}

int Process::Wait(int ms) {
    uint64_t deadline = NowMs() + uint64_t(ms);
    while (Running()) {
        if (NowMs() > deadline) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            reaped_ = true;
            status_ = -1;
            break;
        }
        usleep(2000);
    }
    if (errReader_.joinable()) errReader_.join();
    return status_;
}

void Process::Signal(int sig) {
    if (pid_ > 0 && !reaped_) kill(pid_, sig);
}

std::string Process::Stderr() {
    std::lock_guard<std::mutex> g(lock_);
    return err_;
}

PoolWatch::PoolWatch(const std::string &ns) {
    int fd = open(support::RegionName(ns).c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return;
    struct stat st {};
    // Touching a mapped page beyond the end of the file raises SIGBUS, so a shorter file is not
    // mapped. base_ then stays null, and InUse() may be called only when Ok() is true.
    if (fstat(fd, &st) == 0 && size_t(st.st_size) >= sizeof(veltplat::lnx::Region)) {
        size_ = sizeof(veltplat::lnx::Region);
        void *p = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
        if (p != MAP_FAILED) base_ = p;
    }
    close(fd);
}

PoolWatch::~PoolWatch() {
    if (base_ != nullptr) munmap(base_, size_);
}

// The low two bits of a block's state tell its kind. While programs run, the count is no snapshot,
// as blocks may change during the loop.
uint32_t PoolWatch::InUse() const {
    const auto *r = static_cast<const veltplat::lnx::Region *>(base_);
    uint32_t n = 0;
    for (uint32_t i = 0; i < veltplat::lnx::kPoolTotalBlocks; ++i) {
        // Free and spare blocks are no one's; only used ones count.
        if ((r->pool[i].state.load(std::memory_order_acquire) & 3u) == veltplat::lnx::kBlockUsed) ++n;
    }
    return n;
}

uint32_t PoolWatch::Total() { return veltplat::lnx::kPoolTotalBlocks; }

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Counts newlines, so a last line still being written does not count; a file not there yet reads
// as empty and is waited for.
bool WaitForLines(const std::string &path, size_t n, int ms) {
    uint64_t deadline = NowMs() + uint64_t(ms);
    for (;;) {
        std::string s = ReadFile(path);
        size_t lines = 0;
        for (char c : s) lines += c == '\n';
        if (lines >= n) return true;
        if (NowMs() > deadline) return false;
        usleep(20000);
    }
}

std::string JsonField(const std::string &line, const std::string &key) {
    std::string k = "\"" + key + "\":";
    size_t at = line.find(k);
    if (at == std::string::npos) return "";
    at += k.size();
    if (at < line.size() && line[at] == '"') {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // value.
        size_t end = at + 1;
        while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
        return line.substr(at + 1, end - at - 1);
    }
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
}

uint64_t JsonNumber(const std::string &line, const std::string &key) {
    return std::strtoull(JsonField(line, key).c_str(), nullptr, 10);
}

TempDir::TempDir() {
    char tmpl[] = "/tmp/velt-system-XXXXXX";
    if (mkdtemp(tmpl) != nullptr) dir_ = tmpl;
}

TempDir::~TempDir() {
    if (dir_.empty()) return;
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

} // namespace systest
