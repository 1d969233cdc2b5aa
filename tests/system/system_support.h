// Whole-system tests: real processes (velt-view and traced programs) in a
// namespace of the test's own, every wait bounded.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace systest {

uint64_t NowMs();

// A namespace no other test process uses: the pid and a counter.
std::string UniqueNamespace();

// Removes the region of a namespace (after its last user ended).
void RemoveNamespace(const std::string &ns);

// A program started in a namespace: standard output to a file, standard
// error collected here.
class Process {
public:
    // An empty stdoutPath sends the output to /dev/null; env adds NAME=VALUE
    // settings.
    Process(const std::vector<std::string> &argv, const std::string &ns, const std::string &stdoutPath,
            const std::vector<std::string> &env = {});
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    bool Started() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }
    // True once standard error holds the line; false after ms.
    bool WaitForLine(const std::string &line, int ms);
    // The exit code, 128 + signal, or -1 when it did not end in time (it is
    // killed then).
    int Wait(int ms);
    // True while it has not ended.
    bool Running();
    void Signal(int sig);
    std::string Stderr();

private:
    pid_t pid_ = -1;
    int errFd_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::mutex lock_;
    std::string err_;
    std::thread errReader_;
};

// What the block pool of a namespace's region holds: blocks in use (given
// out and not yet freed by all their holders; a spare that a process keeps
// for its next allocation does not count).
class PoolWatch {
public:
    explicit PoolWatch(const std::string &ns);
    ~PoolWatch();
    bool Ok() const { return base_ != nullptr; }
    uint32_t InUse() const;
    static uint32_t Total();

private:
    void *base_ = nullptr;
    size_t size_ = 0;
};

// Reads a whole file.
std::string ReadFile(const std::string &path);
// The lines of a file.
std::vector<std::string> ReadLines(const std::string &path);
// Waits until the file has at least n lines; false after ms.
bool WaitForLines(const std::string &path, size_t n, int ms);

// The value of "key":... in a JSON line written by velt-view: the number, or
// the string with its escapes as written. Empty when the key is absent.
std::string JsonField(const std::string &line, const std::string &key);
uint64_t JsonNumber(const std::string &line, const std::string &key);

// A scratch folder of the test, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

} // namespace systest
