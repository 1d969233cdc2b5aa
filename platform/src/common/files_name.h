// Names of files on drive C:, the only drive there is, as both tables take them.
#pragma once

#include <string>

#include "veltplat.h"

namespace veltplat::common {

// Longest name accepted, "C:\" included (the system's path limit less its
// terminator), and the longest leaf.
constexpr size_t kMaxPathName = 259;
constexpr size_t kMaxLeafName = 255;

// Takes "C:\NAME" (either case of the drive letter, '\' or '/'; "C:NAME" too,
// the current directory of C: being its root) and gives NAME folded to upper
// case, since names on drive C: do not depend on letter case. Errors:
// ERROR_INVALID_DRIVE for another drive, ERROR_PATH_NOT_FOUND for a name in a
// folder, ERROR_INVALID_NAME for no drive, an empty name, "." or "..",
// control characters or the characters the file system refuses,
// ERROR_FILENAME_EXCED_RANGE for a name that is too long.
APIRET ParseDriveCName(const char *pszName, std::string &leaf);

} // namespace veltplat::common
