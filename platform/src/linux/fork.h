// Forked children: one fork handler for the whole layer, and the hooks that
// users of the layer run in the child.
#pragma once

#include "veltplat.h"

namespace veltplat::lnx {

void FillFork(PLATFORMAPI &api);

} // namespace veltplat::lnx
