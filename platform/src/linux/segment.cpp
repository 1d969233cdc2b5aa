// The trace library's shared segment in the region, and process liveness.
#include <cstdio>
#include <string>
#include <sys/mman.h>

#include "arguments.h"
#include "linux/entries.h"
#include "linux/region.h"

namespace veltplat::lnx {

// The pointer handed out lies inside the region's own mapping, so it is the same address in every
// process; on failure *ppv is not written here.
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

APIRET MapSharedSegment(PVOID pvPage, ULONG cb) {
    if (APIRET rc = args::CheckMapSharedSegment(pvPage, cb); rc != NO_ERROR) {
        return rc;
    }
    // The ranges are half-open: 0x1000 bytes at 0x5FFFF000 end exactly at the region's base and
    // pass, 0x2000 are refused.
    uintptr_t at = reinterpret_cast<uintptr_t>(pvPage);
    // Mapping over the region would tear holes in it.
    if (at < kRegionBase + kRegionSize && at + cb > kRegionBase) {
        return ERROR_INVALID_PARAMETER;
    }
    // Attaching comes first, since RegionFd() is -1 until then.
    Region *r = nullptr;
    APIRET rc = GetRegion(r);
    if (rc != NO_ERROR) {
        return rc;
    }
    // A multiple of kPage, as mmap needs, because segment is page-aligned within Region.
    off_t offset = static_cast<off_t>(reinterpret_cast<uintptr_t>(r->segment) - reinterpret_cast<uintptr_t>(r));
    void *p = mmap(pvPage, cb, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, RegionFd(), offset);
    if (p == MAP_FAILED) {
        return ERROR_INVALID_ADDRESS;
    }
    return NO_ERROR;
}

BOOL32 ProcessAlive(PID pid) { return ProcessAliveImpl(pid) ? 1u : 0u; }

ULONG QuerySharedStateProblem(char *pch, ULONG cb) {
    std::string text = RegionProblem();
    if (pch && cb != 0) {
        std::snprintf(pch, cb, "%s", text.c_str());
    }
    // The full length even when the copy was cut: 40 characters with cb 16 store 15 and a
    // terminator, yet return 40.
    return static_cast<ULONG>(text.size());
}

} // namespace veltplat::lnx
