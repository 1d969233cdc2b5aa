// The region half of the Linux table.
#include <sys/mman.h>

#include "linux/fill.h"
#include "linux/region.h"
#include "linux/semaphores.h"

namespace veltplat::lnx {
namespace {

// Hands out the address inside the region's own mapping. cb is only held against the limit: a
// smaller value, even 0, gets the same pointer.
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

APIRET MapSharedSegment(PVOID pvPage, ULONG cb) {
    uintptr_t at = reinterpret_cast<uintptr_t>(pvPage);
    // mmap with MAP_FIXED needs a page-aligned address, and cb must be whole pages as well.
    if (at == 0 || at % kPage != 0 || cb == 0 || cb % kPage != 0 || cb > PLAT_SHARED_SEGMENT_SIZE) {
        return ERROR_INVALID_PARAMETER;
    }
    // Mapping over the region would tear holes in it.
    if (at < kRegionBase + kRegionSize && at + cb > kRegionBase) {
        return ERROR_INVALID_PARAMETER;
    }
    Region *r = nullptr;
    APIRET rc = GetRegion(r);
    if (rc != NO_ERROR) {
        return rc;
    }
    // r is taken as offset 0 of the file behind RegionFd(), so the distance from r to segment is
    // the file offset to map.
    off_t offset = static_cast<off_t>(reinterpret_cast<uintptr_t>(r->segment) - reinterpret_cast<uintptr_t>(r));
    // A second view of the same pages: MAP_SHARED makes writes visible through both, and MAP_FIXED
    // replaces whatever was mapped at pvPage.
    void *p = mmap(pvPage, cb, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, RegionFd(), offset);
    if (p == MAP_FAILED) {
        return ERROR_INVALID_ADDRESS;
    }
    return NO_ERROR;
}

BOOL32 ProcessAlive(PID pid) { return ProcessAliveImpl(pid) ? 1u : 0u; }

} // namespace

void FillRegionServices(PLATFORMAPI &api) {
    FillSemaphores(api);
    FillMemory(api);
    FillQueues(api);
    api.GetSharedSegment = GetSharedSegment;
    api.MapSharedSegment = MapSharedSegment;
    api.ProcessAlive = ProcessAlive;
}

} // namespace veltplat::lnx
