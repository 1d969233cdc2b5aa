// The lock of this process's own tables (handles, holdings); the fork
// handler holds it across fork so that the child starts from a clean copy.
#pragma once

#include <mutex>

namespace veltplat::lnx {

std::mutex &LocalLock();

} // namespace veltplat::lnx
