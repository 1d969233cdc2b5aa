// The Linux implementation of every entry of the table, one function per
// entry under the entry's own name, defined by the file of its service.
#pragma once

#include "veltplat.h"

namespace veltplat::lnx {

#define PLAT_ENTRY(ret, name, params) ret name params;
#include "veltplat_entries.h"
#undef PLAT_ENTRY

} // namespace veltplat::lnx
