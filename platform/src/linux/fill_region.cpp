// The region half of the Linux table.
#include "linux/fill.h"
#include "linux/region.h"
#include "linux/semaphores.h"

namespace veltplat::lnx {
namespace {

APIRET GetSharedSegment(PVOID *ppv, ULONG cb) {
    if (!ppv || cb > PLAT_SHARED_SEGMENT_SIZE) {
        return ERROR_INVALID_PARAMETER;
    }
    Region *r = nullptr;
    APIRET rc = GetRegion(r);
    if (rc != NO_ERROR) {
        return rc;
    }
    *ppv = r->segment;
    return NO_ERROR;
}

} // namespace

void FillRegionServices(PLATFORMAPI &api) {
    FillSemaphores(api);
    FillMemory(api);
    FillQueues(api);
    api.GetSharedSegment = GetSharedSegment;
}

} // namespace veltplat::lnx
