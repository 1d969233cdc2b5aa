// Shared memory of the test implementation: blocks from an arena below
// 4 GiB with their holders, the suballocation heaps and the shared segment.
#include <cstring>

#include "state.h"

namespace veltplat::fake::impl {
namespace {

// Nothing is written into this header; it shortens the room to hand out, so a heap of 128 bytes
// has 64 for allocations.
constexpr ULONG kSubHeader = 64; // bytes the heap keeps for itself at its start
// Heap sizes are rounded down to this grain and requests up to it, so each allocation starts a
// multiple of 8 bytes from the heap's base.
constexpr ULONG kSubGrain = 8;

} // namespace

APIRET DosAllocSharedMem(PVOID *ppb, const char *pszName, ULONG cb, ULONG flag) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckAllocSharedMem(ppb, pszName, cb, flag); rc != NO_ERROR) {
        return rc;
    }
    void *p = f.arena.Allocate(cb);
    if (!p) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    // The creator is the first holder. The flags kept here decide later whether the block can be
    // got or given, and the key order by address is what DosSubSetMem searches.
    f.blocks[reinterpret_cast<uintptr_t>(p)] = Block{cb, flag, {f.pid}};
    *ppb = p;
    return NO_ERROR;
}

APIRET DosGetSharedMem(PVOID pb, ULONG flag) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckAccessFlags(flag); rc != NO_ERROR) {
        return rc;
    }
    Block *b = f.FindBlock(pb);
    if (!b || !(b->flags & OBJ_GETTABLE)) {
        return ERROR_INVALID_ADDRESS;
    }
    // The holders are a set, so a process that gets a block twice holds it once, and a single
    // DosFreeMem ends that holding.
    b->holders.insert(f.pid);
    return NO_ERROR;
}

APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flag) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckAccessFlags(flag); rc != NO_ERROR) {
        return rc;
    }
    Block *b = f.FindBlock(pb);
    if (!b) {
        return ERROR_INVALID_ADDRESS;
    }
    if (!(b->flags & OBJ_GIVEABLE)) {
        return ERROR_ACCESS_DENIED;
    }
    // A process that is not live must not become a holder: ReclaimIfUnheld counts live holders
    // alone, so such an entry would not keep the block.
    if (f.live.count(pid) == 0) {
        return ERROR_INVALID_PROCID;
    }
    b->holders.insert(pid);
    // Each successful give is recorded, even when pid held the block already. The access flags go
    // into this record and do not change the block.
    f.gives.push_back(GiveRecord{reinterpret_cast<uintptr_t>(pb), pid, flag});
    return NO_ERROR;
}

APIRET DosSetSharedMemUsed(PVOID pb, ULONG cb) {
    State &f = F();
    Lock lk(f.lock);
    Block *b = f.FindBlock(pb);
    if (!b || !(b->flags & OBJ_GIVEABLE) || b->holders.count(f.pid) == 0) {
        return ERROR_INVALID_ADDRESS;
    }
    // The size is checked but not stored; cb equal to the block's size still passes.
    if (cb > b->size) {
        return ERROR_INVALID_PARAMETER;
    }
    return NO_ERROR;
}

APIRET DosTakeBackSharedMem(PVOID pb, PID pid) {
    State &f = F();
    Lock lk(f.lock);
    Block *b = f.FindBlock(pb);
    if (!b) {
        return ERROR_INVALID_ADDRESS;
    }
    if (!(b->flags & OBJ_GIVEABLE) || b->holders.count(f.pid) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    // The caller's own holding stays, so the block still has a holder and no reclaim is tried
    // here. Taking back from a process that holds nothing also succeeds.
    if (pid != f.pid) {
        b->holders.erase(pid);
    }
    return NO_ERROR;
}

APIRET DosFreeMem(PVOID pb) {
    State &f = F();
    Lock lk(f.lock);
    Block *b = f.FindBlock(pb);
    // The erase is both the test and the release: it gives 0 when this process is no holder, so a
    // second free of the same block is refused.
    if (!b || b->holders.erase(f.pid) == 0) {
        return ERROR_INVALID_ADDRESS;
    }
    // This must follow the erase, or the caller would still count as a holder. It may remove the
    // block together with the heaps based in it, so b must not be used afterwards.
    f.ReclaimIfUnheld(reinterpret_cast<uintptr_t>(pb));
    return NO_ERROR;
}

APIRET DosSubSetMem(PVOID pbBase, ULONG flag, ULONG cb) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckSubSetMem(pbBase, flag); rc != NO_ERROR) {
        return rc;
    }
    ULONG size = cb / kSubGrain * kSubGrain;
    // The smallest heap is 72 bytes, the header and one grain. A cb of 71 rounds down to 64 and is
    // refused.
    if (size < kSubHeader + kSubGrain) {
        return ERROR_DOSSUB_BADSIZE;
    }
    uintptr_t base = reinterpret_cast<uintptr_t>(pbBase);
    // Finds the block around an address that may lie inside it. With blocks at 0x1000 and 0x3000
    // and a base of 0x1800, upper_bound gives 0x3000 and the step back gives 0x1000. At begin() no
    // block starts at or below the base, and stepping back would be invalid.
    auto it = f.blocks.upper_bound(base);
    if (it == f.blocks.begin()) {
        return ERROR_INVALID_PARAMETER;
    }
    --it;
    if (base + size > it->first + it->second.size) {
        return ERROR_INVALID_PARAMETER; // the heap must lie in one block
    }
    SubHeap *h = f.FindHeap(pbBase);
    // Without DOSSUB_INIT the call just confirms an existing heap. The rounded sizes are compared,
    // so 101 matches a heap set up with 100, as both become 96.
    if (!(flag & DOSSUB_INIT)) {
        if (!h) {
            return ERROR_INVALID_PARAMETER;
        }
        return h->size == size ? NO_ERROR : ERROR_DOSSUB_BADSIZE;
    }
    // Setting up a heap again at the same base replaces its record, which keeps one heap per base
    // for FindHeap. Its earlier allocations are forgotten, and freeing one of them then gives
    // ERROR_DOSSUB_OVERLAP.
    if (h) {
        *h = SubHeap{base, size, {}};
    } else {
        f.heaps.push_back(SubHeap{base, size, {}});
    }
    return NO_ERROR;
}

APIRET DosSubUnsetMem(PVOID pbBase) {
    State &f = F();
    Lock lk(f.lock);
    return f.FindHeap(pbBase) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

APIRET DosSubAllocMem(PVOID pbBase, PVOID *ppb, ULONG cb) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckSubAllocMem(ppb); rc != NO_ERROR) {
        return rc;
    }
    SubHeap *h = f.FindHeap(pbBase);
    if (!h) {
        return ERROR_INVALID_PARAMETER;
    }
    // The upper limit also protects the rounding below: h->size is a multiple of 8, so cb + 7
    // cannot wrap around.
    if (cb == 0 || cb > h->size) {
        return ERROR_DOSSUB_BADSIZE;
    }
    ULONG want = (cb + kSubGrain - 1) / kSubGrain * kSubGrain;
    uintptr_t at = h->base + kSubHeader;
    // First fit in address order: at is the end of the previous allocation, and the gap up to the
    // next start is tested. With 16 bytes used at offset 64 and 8 at offset 96, a request for 16
    // skips the empty gap at 64, moves to 80, finds exactly 16 free and stops there.
    for (const auto &[start, size] : h->allocs) {
        if (start - at >= want) {
            break;
        }
        at = start + size;
    }
    // This decides for the space behind the last allocation. It also catches sizes that fit the
    // heap but not beside its header: 100 bytes in a heap of 128 need 64 + 104.
    if (at + want > h->base + h->size) {
        return ERROR_DOSSUB_NOMEM;
    }
    h->allocs[at] = want;
    // The fill shows a caller that reads before it writes 0xCD bytes instead of zeros.
    std::memset(reinterpret_cast<void *>(at), 0xCD, want);
    *ppb = reinterpret_cast<void *>(at);
    return NO_ERROR;
}

APIRET DosSubFreeMem(PVOID pbBase, PVOID pb, ULONG cb) {
    State &f = F();
    Lock lk(f.lock);
    SubHeap *h = f.FindHeap(pbBase);
    if (!h) {
        return ERROR_INVALID_PARAMETER;
    }
    auto it = h->allocs.find(reinterpret_cast<uintptr_t>(pb));
    if (it == h->allocs.end()) {
        return ERROR_DOSSUB_OVERLAP; // not handed out: freeing it again would overlap free space
    }
    // The size has to match after rounding, not exactly: an allocation of 13 bytes is stored as 16
    // and may be freed with 9 to 16.
    ULONG want = (cb + kSubGrain - 1) / kSubGrain * kSubGrain;
    if (cb == 0 || want != it->second) {
        return ERROR_DOSSUB_BADSIZE;
    }
    // Free space is not stored but is the distance between entries, so neighbouring gaps join by
    // themselves.
    h->allocs.erase(it);
    return NO_ERROR;
}

APIRET GetSharedSegment(PVOID *ppv, ULONG cb) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckSharedSegment(ppv, cb); rc != NO_ERROR) {
        return rc;
    }
    // The segment is null until a page has been set, as MapSharedSegment does.
    if (!f.segment) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *ppv = f.segment;
    return NO_ERROR;
}

APIRET MapSharedSegment(PVOID pvPage, ULONG cb) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckMapSharedSegment(pvPage, cb); rc != NO_ERROR) {
        return rc;
    }
    // The contents move along to the new page. Mapping the same page again skips the copy, because
    // memcpy must not be given overlapping areas. On the first mapping the page keeps what the
    // caller put there.
    if (f.segment && f.segment != pvPage) {
        std::memcpy(pvPage, f.segment, cb);
    }
    f.segment = pvPage;
    return NO_ERROR;
}

} // namespace veltplat::fake::impl
