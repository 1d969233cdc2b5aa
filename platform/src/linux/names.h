// The names the layer gives its objects in the system, for a namespace: the
// shared-memory objects of the region and its attach lock, and the folder
// below the state directory that stands for drive C:. Tests take them from
// here instead of spelling them again.
#pragma once

#include <string>

namespace veltplat::lnx {

// "/veltplat-<uid>-<ns>" and "/veltplat-<uid>-<ns>.lock".
std::string RegionObjectName(unsigned uid, const std::string &ns);
std::string RegionLockName(unsigned uid, const std::string &ns);

// Where the region and its lock live: the user's runtime folder
// (XDG_RUNTIME_DIR), which only the user can write, when it is set to an
// absolute path of a folder of the user's own that nobody else may write;
// else /dev/shm, where another user could take a name first (and is refused).
std::string RegionDirectory();
// The full paths of the two objects.
std::string RegionObjectPath(unsigned uid, const std::string &ns);
std::string RegionLockPath(unsigned uid, const std::string &ns);

// The layer's folder below a state directory ("<base>/velt"), and the
// namespace's own folder in it, which drive C: maps to.
std::string LayerStateFolder(const std::string &base);
std::string NamespaceStateFolder(const std::string &base, const std::string &ns);

} // namespace veltplat::lnx
