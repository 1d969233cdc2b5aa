// Settings of the layer: the namespace that names the region, and the
// per-user directory that stands for drive C:.
#pragma once

#include <string>

#include "veltplat.h"

namespace veltplat::lnx {

// The namespace in use; fixed by the first call (PlatSetNamespace, the
// environment variable VELTPLAT_NAMESPACE, or "default"). ERROR_INVALID_NAME
// when the variable is set to an unusable name.
APIRET Namespace(std::string &ns);

// The per-user directory of this namespace, created with mode 0700 and
// checked to be the user's own real directory. NO_ERROR or the reason.
APIRET StateDirectory(std::string &dir);

// How long a writer to a full queue, or an allocation of a giveable block
// from an empty class, waits for room (PlatSetCapacityWait, the variable
// VELTPLAT_CAPACITY_WAIT_MS, else 5000 ms).
ULONG CapacityWaitMs();

// True when the text is a usable namespace name.
bool ValidNamespace(const char *psz);

} // namespace veltplat::lnx
