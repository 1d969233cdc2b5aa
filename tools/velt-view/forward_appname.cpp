#include "forward_appname.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "forward_syslog.h"

namespace veltview {
namespace {

// More processes than this between two clears is a machine that starts
// programs without end; the names are looked up again then.
constexpr size_t kMaxNames = 4096;
constexpr size_t kAppNameMax = 48;

std::string FileName(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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
    // The link is not readable for every process; the short name is.
    int fd = open((proc + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    ssize_t got;
    do {
        got = read(fd, buf, sizeof buf - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) return "";
    std::string comm(buf, static_cast<size_t>(got));
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return comm;
}

const std::string &AppNames::For(const DecodedMessage &m) {
    bool initNotice = m.kind == MessageKind::Text && m.level == 0 && m.text == "Initialise PCB performed";
    auto it = names_.find(m.pid);
    if (it != names_.end() && !initNotice) return it->second;
    if (names_.size() >= kMaxNames) names_.clear();
    std::string &name = names_[m.pid];
    name = HeaderField(ProgramOfProcess(m.pid), kAppNameMax);
    return name;
}

} // namespace veltview
