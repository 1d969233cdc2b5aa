// Reads of memory that may not be readable.
#pragma once

#include "veltplat.h"

namespace veltplat::common {

// Copies cb bytes from pv to pbBuf without faulting; ERROR_INVALID_ADDRESS
// when any of them cannot be read (or written).
APIRET SafeRead(const void *pv, PVOID pbBuf, ULONG cb);

} // namespace veltplat::common
