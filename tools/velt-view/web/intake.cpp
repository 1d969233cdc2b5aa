#include "intake.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace veltview {

// The name that the system gives the process now. A pid that ends and comes
// back as another program keeps its first name: a page shows a pid's name as
// it first saw it.
const std::string &WebIntake::ProcessName(uint32_t pid) {
    std::unordered_map<uint32_t, std::string> &names = names_;
    auto it = names.find(pid);
    if (it != names.end()) return it->second;
    if (names.size() > 65536) names.clear();
    std::string name;
    std::string path = "/proc/" + std::to_string(pid) + "/comm";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        close(fd);
        if (n > 0) name.assign(buf, static_cast<size_t>(n));
        while (!name.empty() && name.back() == '\n') name.pop_back();
    }
    return names.emplace(pid, name).first->second;
}

void WebIntake::Hand(RecordedMessage &r) {
    r.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    std::lock_guard<std::mutex> guard(lock_);
    r.id = next_++;
    if (r.report.empty() && r.m.pid != 0) r.process = ProcessName(r.m.pid);
    if (live_) live_->Add(r);
    if (recorder_) recorder_->Add(r);
}

bool WebIntake::Put(const DecodedMessage &m) {
    RecordedMessage r;
    r.m = m;
    Hand(r);
    return true;
}

void WebIntake::PutReport(uint32_t view, const std::string &kind, uint64_t count) {
    RecordedMessage r;
    r.m.view = view;
    r.report = kind;
    r.reportCount = count;
    Hand(r);
}

} // namespace veltview
