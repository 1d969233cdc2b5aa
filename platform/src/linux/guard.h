// Exception handlers of the calling thread, fed by the processor faults.
#pragma once

#include "veltplat.h"

namespace veltplat::lnx {

void FillGuard(PLATFORMAPI &api);

} // namespace veltplat::lnx
