#include "forward/appname.h"

#include "forward/syslog.h"

namespace veltview {
namespace {

// More processes than this between two clears is a machine that starts
// programs without end; the names are taken again then.
constexpr size_t kMaxNames = 4096;
constexpr size_t kAppNameMax = 48;

} // namespace

const std::string &AppNames::For(const DecodedMessage &m) {
    auto it = names_.find(m.pid);
    if (it != names_.end() && !IsInitNotice(m)) return it->second;
    if (names_.size() >= kMaxNames) names_.clear();
    std::string &name = names_[m.pid];
    name = HeaderField(programs_.Of(m.pid), kAppNameMax);
    return name;
}

} // namespace veltview
