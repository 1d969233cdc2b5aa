// The names the layer gives its objects in the system.
#include "linux/names.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace veltplat::lnx {

// The leading slash joins the name to RegionDirectory(), which returns no trailing one.
std::string RegionObjectName(unsigned uid, const std::string &ns) {
    return "/veltplat-" + std::to_string(uid) + "-" + ns;
}

std::string RegionLockName(unsigned uid, const std::string &ns) { return RegionObjectName(uid, ns) + ".lock"; }

// Reads the environment on each call: processes with different settings here get different paths
// and so do not meet in one region.
std::string RegionDirectory() {
    const char *dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    // Mask 022 refuses a folder that group or others may write; mode 0700 passes, 0770 does not.
    if (dir && dir[0] == '/' && std::strlen(dir) < 200 && stat(dir, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & 022) == 0) {
        std::string d = dir;
        // Stops at one character, so that "/" itself survives.
        while (d.size() > 1 && d.back() == '/') {
            d.pop_back();
        }
        return d;
    }
    return "/dev/shm";
}

std::string RegionObjectPath(unsigned uid, const std::string &ns) {
    return RegionDirectory() + RegionObjectName(uid, ns);
}

std::string RegionLockPath(unsigned uid, const std::string &ns) { return RegionDirectory() + RegionLockName(uid, ns); }

std::string LayerStateFolder(const std::string &base) { return base + "/velt"; }

std::string NamespaceStateFolder(const std::string &base, const std::string &ns) {
    return LayerStateFolder(base) + "/" + ns;
}

} // namespace veltplat::lnx
