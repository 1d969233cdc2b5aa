// The process half of the Linux table.
#include "linux/fill.h"
#include "linux/files.h"
#include "linux/fork.h"
#include "linux/guard.h"
#include "linux/popup.h"
#include "linux/process.h"
#include "linux/saferead.h"

namespace veltplat::lnx {

void FillProcessServices(PLATFORMAPI &api) {
    FillProcessInfo(api);
    FillFiles(api);
    FillPopup(api);
    FillGuard(api);
    FillSafeRead(api);
    FillFork(api);
}

} // namespace veltplat::lnx
