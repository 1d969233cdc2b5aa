// The names the layer gives its objects in the system.
#include "linux/names.h"

namespace veltplat::lnx {

std::string RegionObjectName(unsigned uid, const std::string &ns) {
    return "/veltplat-" + std::to_string(uid) + "-" + ns;
}

std::string RegionLockName(unsigned uid, const std::string &ns) { return RegionObjectName(uid, ns) + ".lock"; }

std::string LayerStateFolder(const std::string &base) { return base + "/velt"; }

std::string NamespaceStateFolder(const std::string &base, const std::string &ns) {
    return LayerStateFolder(base) + "/" + ns;
}

} // namespace veltplat::lnx
