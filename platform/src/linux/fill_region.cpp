// The region half of the Linux table.
#include "arguments.h"
#include "linux/fill.h"
#include "linux/region.h"
#include "linux/semaphores.h"

namespace veltplat::lnx {
namespace {

APIRET GetSharedSegment(PVOID *ppv, ULONG cb) {
    APIRET rc = args::CheckSharedSegment(ppv, cb);
    if (rc != NO_ERROR) {
        return rc;
    }
    Region *r = nullptr;
    rc = GetRegion(r);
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
