// Files on drive C: for the Linux table.
#pragma once

#include "veltplat.h"

namespace veltplat::lnx {

void FillFiles(PLATFORMAPI &api);

} // namespace veltplat::lnx
