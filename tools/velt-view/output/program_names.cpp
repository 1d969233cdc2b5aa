#include "output/program_names.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace veltview {
namespace {

// More processes than this between two clears is a machine that starts
// programs without end; the names are looked up again then.
constexpr size_t kMaxNames = 4096;

std::string FileName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of a small file of /proc.
std::string ReadSmall(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char buf[PATH_MAX];
    ssize_t got;
    do {
        got = read(fd, buf, sizeof buf);
    } while (got < 0 && errno == EINTR);
    close(fd);
    return got > 0 ? std::string(buf, static_cast<size_t>(got)) : "";
}

} // namespace

std::string ProgramOfProcess(uint32_t pid) {
    if (pid == 0) return "";
    std::string proc = "/proc/" + std::to_string(pid);
    char buf[PATH_MAX];
    ssize_t n = readlink((proc + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string path(buf, static_cast<size_t>(n));
        static const std::string kDeleted = " (deleted)";
        if (path.size() > kDeleted.size() &&
            path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
            path.resize(path.size() - kDeleted.size());
        return FileName(path);
    }
    // The link is not readable for another user's process, and gone once
    // it has ended; its short name (the file name cut to 15 bytes) stays
    // until it is reaped.
    std::string comm = ReadSmall(proc + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm.empty()) return "";
    // Its first argument is readable by all: its file name is the whole
    // name when it begins with the short one.
    std::string cmdline = ReadSmall(proc + "/cmdline");
    std::string first = FileName(cmdline.substr(0, cmdline.find('\0')));
    return first.size() > comm.size() && first.compare(0, comm.size(), comm) == 0 ? first : comm;
}

bool IsInitNotice(const DecodedMessage &m) {
    return m.report == Report::None && m.kind == MessageKind::Text && m.level == 0 &&
           m.text == "Initialise PCB performed";
}

std::string &ProgramNames::LookUp(uint32_t pid) {
    if (names_.size() >= kMaxNames) names_.clear();
    std::string &name = names_[pid];
    name = ProgramOfProcess(pid);
    return name;
}

void ProgramNames::Note(const DecodedMessage &m) {
    if (m.report != Report::None) return;
    std::lock_guard<std::mutex> guard(lock_);
    if (names_.count(m.pid) == 0 || IsInitNotice(m)) LookUp(m.pid);
}

std::string ProgramNames::Of(uint32_t pid) {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = names_.find(pid);
    return it != names_.end() ? it->second : LookUp(pid);
}

} // namespace veltview
