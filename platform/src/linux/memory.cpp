// Shared memory in the region: gettable blocks (page-granular, from the
// arena), giveable blocks (size classes, from the pool), and the
// suballocation heap whose bookkeeping lives inside its own block.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "arguments.h"
#include "linux/local.h"
#include "linux/pool.h"
#include "linux/region.h"
#include "linux/entries.h"
#include "linux/settings.h"

namespace veltplat::lnx {
namespace {

// Gettable blocks this process has access to: arena index and generation.
struct Holding {
    uint32_t index;
    // A holding counts only while this equals the descriptor's gen; an entry left from an earlier
    // block in the same slot then matches nothing.
    uint32_t gen;
};
std::vector<Holding> *g_holdings = nullptr;

// Call with LocalLock() held: neither the creation on first use nor the vector has protection of
// its own.
std::vector<Holding> &Holdings() {
    // Never destroyed: exit handlers of the application may still free memory.
    if (!g_holdings) {
        g_holdings = new std::vector<Holding>();
    }
    return *g_holdings;
}

uintptr_t Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// ---- Arena of gettable blocks -----------------------------------------------

bool ArenaLocate(Region &r, const void *p, uint32_t &index) {
    uintptr_t a = Addr(p);
    uintptr_t base = Addr(r.arenaPages);
    // Only page starts can match, and an aligned address in the middle of a block fails below, as
    // no descriptor has it as its first page.
    if (a < base || a >= base + sizeof r.arenaPages || (a - base) % kPage != 0) {
        return false;
    }
    uint32_t page = static_cast<uint32_t>((a - base) / kPage);
    // The scan takes no lock; ArenaGet and ArenaFree look at the state again under arenaLock.
    for (uint32_t i = 0; i < kArenaBlocks; ++i) {
        const ArenaDesc &d = r.arena[i];
        if (d.state == 1 && d.firstPage == page && d.pages != 0 && d.pages <= kArenaPages - page) {
            index = i;
            return true;
        }
    }
    return false;
}

APIRET ArenaAlloc(Region &r, PVOID *ppb, ULONG cb, ULONG flag) {
    // Rounds up in 64 bits, so that a cb near the 32-bit limit cannot wrap to a small page count.
    // One byte more than a page takes two pages.
    uint64_t pages64 = (uint64_t{cb} + kPage - 1) / kPage;
    if (pages64 > kArenaPages) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    uint32_t pages = static_cast<uint32_t>(pages64);
    uint32_t index = kArenaBlocks;
    uint32_t first = 0;
    uint32_t gen = 0;
    {
        RobustGuard guard(&r.header.arenaLock);
        if (!guard.ok()) {
            return ERROR_TIMEOUT;
        }
        for (uint32_t i = 0; i < kArenaBlocks; ++i) {
            if (r.arena[i].state == 0) {
                index = i;
                break;
            }
        }
        if (index == kArenaBlocks) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        uint32_t run = 0;
        bool found = false;
        // First fit: run counts the free pages that end at p. For three pages with 4, 5 and 6
        // free, run reaches 3 at p = 6 and first is 6 + 1 - 3 = 4.
        for (uint32_t p = 0; p < kArenaPages; ++p) {
            run = r.arenaMap[p] ? 0 : run + 1;
            if (run == pages) {
                first = p + 1 - pages;
                found = true;
                break;
            }
        }
        if (!found) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        std::memset(r.arenaMap + first, 1, pages);
        ArenaDesc &d = r.arena[index];
        // The new generation outdates holdings that processes still keep for the slot's former
        // block.
        gen = d.gen + 1;
        d = ArenaDesc{1, gen, first, pages, 1, flag, {0, 0}};
    }
    // The pages are marked in the map by now, so the long zeroing can run without arenaLock and no
    // other allocation is given them.
    unsigned char *p = r.arenaPages + size_t{first} * kPage;
    std::memset(p, 0, size_t{pages} * kPage);
    {
        // ArenaFree accepts the block from this process only because of this entry.
        std::lock_guard<std::mutex> guard(LocalLock());
        Holdings().push_back(Holding{index, gen});
    }
    *ppb = p;
    return NO_ERROR;
}

// Takes LocalLock() itself, so the caller must not hold it. With remove set the entry goes too,
// and a second free of the same holding fails.
bool HoldsLocally(uint32_t index, uint32_t gen, bool remove) {
    std::lock_guard<std::mutex> guard(LocalLock());
    auto &v = Holdings();
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it->index == index && it->gen == gen) {
            if (remove) {
                v.erase(it);
            }
            return true;
        }
    }
    return false;
}

// Lock order is arenaLock, then LocalLock(), as in ArenaFree through HoldsLocally; the reverse
// order elsewhere could deadlock.
APIRET ArenaGet(Region &r, uint32_t index) {
    RobustGuard guard(&r.header.arenaLock);
    if (!guard.ok()) {
        return ERROR_TIMEOUT;
    }
    ArenaDesc &d = r.arena[index];
    if (d.state != 1) {
        return ERROR_INVALID_ADDRESS;
    }
    std::lock_guard<std::mutex> local(LocalLock());
    // A repeated get is not counted, so holders counts processes and not calls, and a single free
    // ends the access. The flag is tested only afterwards: a process that already has access is
    // not refused for a block that is not gettable.
    for (const auto &h : Holdings()) {
        if (h.index == index && h.gen == d.gen) {
            return NO_ERROR; // access once per process
        }
    }
    if (!(d.flags & OBJ_GETTABLE)) {
        return ERROR_ACCESS_DENIED;
    }
    Holdings().push_back(Holding{index, d.gen});
    ++d.holders;
    return NO_ERROR;
}

APIRET ArenaFree(Region &r, uint32_t index) {
    RobustGuard guard(&r.header.arenaLock);
    if (!guard.ok()) {
        return ERROR_TIMEOUT;
    }
    ArenaDesc &d = r.arena[index];
    // The state is tested first, so a holding is dropped only for a block that is in use.
    if (d.state != 1 || !HoldsLocally(index, d.gen, true)) {
        return ERROR_INVALID_ADDRESS;
    }
    // Other processes still hold the block: only this one's share ends, and the pages stay taken.
    if (d.holders > 1) {
        --d.holders;
        return NO_ERROR;
    }
    // Checked before the memset, as a damaged descriptor would otherwise clear bytes beyond the
    // map.
    if (d.firstPage < kArenaPages && d.pages <= kArenaPages - d.firstPage) {
        std::memset(r.arenaMap + d.firstPage, 0, d.pages);
    }
    // The generation stays in the free descriptor, since ArenaAlloc counts on from it.
    d.state = 0;
    d.holders = 0;
    return NO_ERROR;
}

// ---- Entry points --------------------------------------------------------------

} // namespace

APIRET DosAllocSharedMem(PVOID *ppb, const char *pszName, ULONG cb, ULONG flag) {
    // Only unnamed blocks, reached by address.
    if (APIRET rc = args::CheckAllocSharedMem(ppb, pszName, cb, flag); rc != NO_ERROR) {
        return rc;
    }
    Region *r = nullptr;
    SelfSlot self{};
    APIRET rc = GetSelf(r, self);
    if (rc != NO_ERROR) {
        return rc;
    }
    // Giveable decides: a block that is both giveable and gettable comes from the pool, where
    // PoolGet honours OBJ_GETTABLE too.
    if (flag & OBJ_GIVEABLE) {
        return PoolAlloc(*r, self, ppb, cb, flag);
    }
    return ArenaAlloc(*r, ppb, cb, flag);
}

namespace {

// The block at pb: `pool(region, self, cls, i)` for a giveable one,
// `arena(region, i)` for a gettable one.
template <typename Pool, typename Arena>
APIRET OnBlock(PVOID pb, Pool pool, Arena arena) {
    Region *r = nullptr;
    SelfSlot self{};
    APIRET rc = GetSelf(r, self);
    if (rc != NO_ERROR) {
        return rc;
    }
    uint32_t cls = 0;
    uint32_t i = 0;
    // PoolLocate judges by the address alone; whether the block is in use, and held by the caller,
    // is settled by the pool operation.
    if (PoolLocate(*r, pb, cls, i)) {
        return pool(*r, self, cls, i);
    }
    if (ArenaLocate(*r, pb, i)) {
        return arena(*r, i);
    }
    return ERROR_INVALID_ADDRESS;
}

} // namespace

APIRET DosGetSharedMem(PVOID pb, ULONG flag) {
    if (APIRET rc = args::CheckAccessFlags(flag); rc != NO_ERROR) {
        return rc;
    }
    return OnBlock(pb, PoolGet, ArenaGet);
}

APIRET DosGiveSharedMem(PVOID pb, PID pid, ULONG flag) {
    if (APIRET rc = args::CheckAccessFlags(flag); rc != NO_ERROR) {
        return rc;
    }
    return OnBlock(
        pb, [pid](Region &r, const SelfSlot &self, uint32_t cls, uint32_t i) { return PoolGive(r, self, cls, i, pid); },
        [](Region &, uint32_t) -> APIRET {
            return ERROR_ACCESS_DENIED; // not allocated giveable
        });
}

// Ends the caller's access only; the block becomes free when its last holder lets go.
APIRET DosFreeMem(PVOID pb) { return OnBlock(pb, PoolFree, ArenaFree); }

// PoolFree zeroes a block of the pool's clean class only as far as cb says, and the next
// allocation relies on that. A cb below what was really written would let old bytes through.
APIRET DosSetSharedMemUsed(PVOID pb, ULONG cb) {
    return OnBlock(
        pb,
        [cb](Region &r, const SelfSlot &self, uint32_t cls, uint32_t i) { return PoolSetUsed(r, self, cls, i, cb); },
        [](Region &, uint32_t) -> APIRET {
            return ERROR_INVALID_ADDRESS; // not a giveable block
        });
}

// Naming the caller's own process succeeds but leaves its holding in place; DosFreeMem is what
// ends that.
APIRET DosTakeBackSharedMem(PVOID pb, PID pid) {
    return OnBlock(
        pb,
        [pid](Region &r, const SelfSlot &self, uint32_t cls, uint32_t i) { return PoolTakeBack(r, self, cls, i, pid); },
        [](Region &, uint32_t) -> APIRET { return ERROR_ACCESS_DENIED; });
}

namespace {

// ---- Suballocation heap -------------------------------------------------------

// Lives at the start of the heap's block. Chunks are 8-byte multiples; the
// free list is sorted by offset, each free chunk holding {next, size}.
constexpr uint32_t kSubMagic = 0x53554248u; // "SUBH"
// Equal to the size of a FreeChunk, so even the smallest freed piece has room for its own list
// entry.
constexpr uint32_t kSubGrain = 8;
struct SubHeader {
    uint32_t magic;
    uint32_t size;     // bytes of the heap, header included
    uint32_t flags;    // DOSSUB_* given at initialisation
    uint32_t freeHead; // offset of the first free chunk, 0 = none
    // Initialised for every heap, but taken only when flags has DOSSUB_SERIALIZE.
    pthread_mutex_t lock;
};
// Rounded up to a multiple of 64: a header of 56 bytes gives 64. The first chunk starts here, so
// offset 0 is never a chunk and can end the list.
constexpr uint32_t kSubHeaderSize = (sizeof(SubHeader) + 63u) / 64u * 64u;
struct FreeChunk {
    uint32_t next;
    // Counts the whole chunk, these two fields included.
    uint32_t size;
};

// A heap in the region must lie within one gettable block; elsewhere the
// memory is the caller's.
bool HeapSpanOk(const void *base, uint64_t cb) {
    uintptr_t a = Addr(base);
    // Tests whether the two ranges overlap, so a heap that starts below the region and runs into
    // it is caught as well.
    if (a < kRegionBase + sizeof(Region) && a + cb > kRegionBase) {
        Region *r = nullptr;
        if (GetRegion(r) != NO_ERROR) {
            return false;
        }
        // Keeps the heap off the region's header, descriptors and pool.
        uintptr_t lo = Addr(r->arenaPages);
        return a >= lo && a + cb <= lo + sizeof r->arenaPages;
    }
    return true;
}

SubHeader *Heap(PVOID pbBase) {
    if (!pbBase || Addr(pbBase) % alignof(SubHeader) != 0) {
        return nullptr;
    }
    SubHeader *h = static_cast<SubHeader *>(pbBase);
    // The order matters: the header's span is checked before its fields are read, and the full
    // span only once size is known to be plausible.
    if (!HeapSpanOk(pbBase, kSubHeaderSize) || h->magic != kSubMagic || h->size < kSubHeaderSize + kSubGrain ||
        !HeapSpanOk(pbBase, h->size)) {
        return nullptr;
    }
    return h;
}

// Without DOSSUB_SERIALIZE it locks nothing and ok() is still true; the heap's users must then
// keep their calls apart themselves.
struct HeapGuard {
    explicit HeapGuard(SubHeader *h) : h_(h->flags & DOSSUB_SERIALIZE ? h : nullptr) {
        if (h_ && !LockRobust(&h_->lock)) {
            // Cleared so that the destructor does not release a lock that was never obtained.
            h_ = nullptr;
            ok_ = false;
        }
    }
    ~HeapGuard() {
        if (h_) {
            UnlockRobust(&h_->lock);
        }
    }
    bool ok() const { return ok_; }
    HeapGuard(const HeapGuard &) = delete;
    HeapGuard &operator=(const HeapGuard &) = delete;
    SubHeader *h_;
    bool ok_ = true;
};

FreeChunk *ChunkAt(SubHeader *h, uint32_t off) {
    return reinterpret_cast<FreeChunk *>(reinterpret_cast<unsigned char *>(h) + off);
}

// A free chunk that the list may point to.
bool ChunkOk(const SubHeader *h, uint32_t off, uint32_t prevEnd) {
    // Offsets must rise past the end of the previous chunk, which rules out overlaps and also
    // loops, so walks over a damaged list end. The subtraction cannot wrap, as Heap demands room
    // for the header and one grain.
    if (off < kSubHeaderSize || off % kSubGrain != 0 || off < prevEnd || off > h->size - kSubGrain) {
        return false;
    }
    const FreeChunk *c = reinterpret_cast<const FreeChunk *>(reinterpret_cast<const unsigned char *>(h) + off);
    return c->size >= kSubGrain && c->size % kSubGrain == 0 && c->size <= h->size - off;
}

} // namespace

APIRET DosSubSetMem(PVOID pbBase, ULONG flag, ULONG cb) {
    if (APIRET rc = args::CheckSubSetMem(pbBase, flag); rc != NO_ERROR) {
        return rc;
    }
    if (Addr(pbBase) % alignof(SubHeader) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // Rounds down, so the heap never exceeds what the caller gave: 1003 becomes 1000.
    uint32_t size = cb / kSubGrain * kSubGrain;
    if (size < kSubHeaderSize + kSubGrain) {
        return ERROR_DOSSUB_BADSIZE;
    }
    if (!HeapSpanOk(pbBase, size)) {
        return ERROR_INVALID_PARAMETER;
    }
    SubHeader *h = static_cast<SubHeader *>(pbBase);
    if (!(flag & DOSSUB_INIT)) {
        // Joining a heap that another process prepared.
        if (h->magic != kSubMagic) {
            return ERROR_INVALID_PARAMETER;
        }
        // Compares rounded sizes, so joining with 1003 matches a heap set up with 1000.
        return h->size == size ? NO_ERROR : ERROR_DOSSUB_BADSIZE;
    }
    // Cleared first and set last, so that Heap refuses the block while the header and the first
    // chunk are being written.
    h->magic = 0;
    if (!InitSharedMutex(&h->lock, false)) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    h->size = size;
    h->flags = flag;
    h->freeHead = kSubHeaderSize;
    FreeChunk *c = ChunkAt(h, kSubHeaderSize);
    c->next = 0;
    c->size = size - kSubHeaderSize;
    std::atomic_thread_fence(std::memory_order_release);
    h->magic = kSubMagic;
    return NO_ERROR;
}

// Only checks that a heap is there. It stays usable for others that joined it, and its memory is
// not released.
APIRET DosSubUnsetMem(PVOID pbBase) { return Heap(pbBase) ? NO_ERROR : ERROR_INVALID_PARAMETER; }

APIRET DosSubAllocMem(PVOID pbBase, PVOID *ppb, ULONG cb) {
    if (APIRET rc = args::CheckSubAllocMem(ppb); rc != NO_ERROR) {
        return rc;
    }
    SubHeader *h = Heap(pbBase);
    if (!h) {
        return ERROR_INVALID_PARAMETER;
    }
    if (cb == 0 || cb > h->size) {
        return ERROR_DOSSUB_BADSIZE;
    }
    // Rounds up to whole grains, 13 to 16, and DosSubFreeMem rounds the same way.
    uint32_t want = static_cast<uint32_t>((uint64_t{cb} + kSubGrain - 1) / kSubGrain * kSubGrain);
    PVOID got = nullptr;
    {
        HeapGuard guard(h);
        if (!guard.ok()) {
            return ERROR_TIMEOUT;
        }
        // Points at the field that leads to the current chunk, freeHead or a predecessor's next,
        // so unlinking takes one store.
        uint32_t *link = &h->freeHead;
        uint32_t prevEnd = 0;
        while (*link != 0 && !got) {
            uint32_t off = *link;
            if (!ChunkOk(h, off, prevEnd)) {
                return ERROR_DOSSUB_NOMEM; // damaged list: hand out nothing from it
            }
            FreeChunk *c = ChunkAt(h, off);
            if (c->size >= want) {
                // Both sizes are multiples of 8, so the other branch is an exact fit. From a chunk
                // of 40 bytes at offset 64, a want of 16 leaves 24 there and hands out offset 88;
                // the links stay as they are. The memory is not zeroed.
                if (c->size - want >= kSubGrain) {
                    // Keep the front free; hand out the tail of the chunk.
                    c->size -= want;
                    got = reinterpret_cast<unsigned char *>(h) + off + c->size;
                } else {
                    *link = c->next;
                    got = c;
                }
                break;
            }
            prevEnd = off + c->size;
            link = &c->next;
        }
    }
    if (!got) {
        return ERROR_DOSSUB_NOMEM;
    }
    // Caller memory only once the heap's lock is free again.
    *ppb = got;
    return NO_ERROR;
}

// The heap keeps no record of what it handed out, so the caller must name the size again; a
// smaller cb returns only the front part.
APIRET DosSubFreeMem(PVOID pbBase, PVOID pb, ULONG cb) {
    SubHeader *h = Heap(pbBase);
    if (!h) {
        return ERROR_INVALID_PARAMETER;
    }
    uintptr_t a = Addr(pb);
    uintptr_t b = Addr(h);
    if (cb == 0 || a < b + kSubHeaderSize || a >= b + h->size || (a - b) % kSubGrain != 0) {
        return ERROR_DOSSUB_BADSIZE;
    }
    uint32_t off = static_cast<uint32_t>(a - b);
    uint32_t size = (cb + kSubGrain - 1) / kSubGrain * kSubGrain;
    // The first test catches rounding that wrapped: 0xFFFFFFFD becomes 0.
    if (size < cb || size > h->size - off) {
        return ERROR_DOSSUB_BADSIZE;
    }
    HeapGuard guard(h);
    if (!guard.ok()) {
        return ERROR_TIMEOUT;
    }
    // Find the neighbours in the sorted list.
    uint32_t prev = 0;
    uint32_t next = h->freeHead;
    uint32_t prevEnd = 0;
    while (next != 0 && next < off) {
        if (!ChunkOk(h, next, prevEnd)) {
            return ERROR_DOSSUB_OVERLAP;
        }
        prev = next;
        prevEnd = next + ChunkAt(h, next)->size;
        next = ChunkAt(h, next)->next;
    }
    // The walk stopped before checking this chunk, and the merge below reads its size and link.
    if (next != 0 && !ChunkOk(h, next, prevEnd)) {
        return ERROR_DOSSUB_OVERLAP;
    }
    // With 64 to 96 free, freeing 16 bytes at 88 fails, as prevEnd 96 lies beyond 88. Freeing a
    // chunk twice ends here too.
    if ((prev != 0 && prevEnd > off) || (next != 0 && off + size > next)) {
        return ERROR_DOSSUB_OVERLAP; // part of it is free already
    }
    // The list entry overwrites the first 8 bytes of the freed memory.
    FreeChunk *c = ChunkAt(h, off);
    c->size = size;
    c->next = next;
    // Merges with the following chunk first, so that the preceding one can then absorb the sum.
    // With 16 bytes free at 64 and 8 at 96, freeing 16 at 80 makes 24 here, then one chunk of 40
    // at 64.
    if (next != 0 && off + size == next) {
        c->size += ChunkAt(h, next)->size;
        c->next = ChunkAt(h, next)->next;
    }
    if (prev != 0) {
        FreeChunk *p = ChunkAt(h, prev);
        if (prevEnd == off) {
            p->size += c->size;
            p->next = c->next;
        } else {
            p->next = off;
        }
    } else {
        h->freeHead = off;
    }
    return NO_ERROR;
}

// Forgets only what this process knows; the counts in the region stay. It does not take
// LocalLock(), which the fork handler already holds. Afterwards ArenaFree refuses a gettable block
// until the process gets it again.
void ResetMemoryLocalState() {
    ResetPoolLocalState();
    if (g_holdings) {
        g_holdings->clear();
    }
}

} // namespace veltplat::lnx
