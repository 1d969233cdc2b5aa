// The process half of the Linux table.
#include "linux/fill.h"

namespace veltplat::lnx {

void FillProcessServices(PLATFORMAPI &api) { (void)api; }

} // namespace veltplat::lnx
