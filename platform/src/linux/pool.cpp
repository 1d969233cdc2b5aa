// The pool of giveable blocks.
//
// Every trace line crosses it twice: the sender allocates, gives and frees,
// the reader frees. So that the two processes do not pass a shared line back
// and forth with every line, each process keeps a few spare blocks of its
// own per class: it frees into them and allocates from them, and only in
// batches does it hand spares to the class's free list or take blocks from
// it (under the class lock). A block's bookkeeping (holders, size) is guarded
// by a small lock in its own descriptor, which only its holders touch.
//
// Spare blocks stay claimable by anyone through their state word, so a
// process that dies with spares, or keeps them while another runs short,
// loses none: a short class takes them back.
#include "linux/pool.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>

#include "linux/settings.h"

namespace veltplat::lnx {
namespace {

constexpr unsigned kLockGenBits = 21;
constexpr uint32_t kLockGenMask = (1u << kLockGenBits) - 1;
constexpr uint64_t kPoolWaitSliceNs = 20000000; // blocks of processes that died come back between slices

// Spares per class: the trace lines' class keeps enough for a burst; the
// few large blocks are rarely kept.
constexpr uint32_t kSpareMax[kPoolClasses] = {64, 4, 2, 1, 1};
constexpr uint32_t kSpareBatch[kPoolClasses] = {32, 2, 1, 1, 1};
// The class whose blocks are zeroed by their last free instead of by the
// next allocation.
constexpr uint32_t kCleanClass = 0;
// A block whose holder did not say how much of it was written.
constexpr uint32_t kWrittenAll = 0xFFFFFFFFu;

uintptr_t Addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

static_assert(std::ranges::all_of(kPoolBlockSize, [](uint32_t size) { return std::has_single_bit(size); }),
              "blocks are found by shifts");
constexpr std::array<unsigned, kPoolClasses> BlockShifts() {
    std::array<unsigned, kPoolClasses> shifts{};
    for (uint32_t c = 0; c < kPoolClasses; ++c) {
        shifts[c] = static_cast<unsigned>(std::countr_zero(kPoolBlockSize[c]));
    }
    return shifts;
}
constexpr std::array<unsigned, kPoolClasses> kBlockShift = BlockShifts();

unsigned char *PoolBlock(Region &r, uint32_t cls, uint32_t i) {
    return r.poolBlocks + PoolOffset(cls) + size_t{i} * kPoolBlockSize[cls];
}

PoolDesc &Desc(Region &r, uint32_t cls, uint32_t i) { return r.pool[PoolFirst(cls) + i]; }
uint64_t &HolderStart(Region &r, uint32_t cls, uint32_t i, size_t h) {
    return r.poolHolderStart[PoolFirst(cls) + i][h];
}

// ---- This process's spares ------------------------------------------------------

// A tiny lock of this process; the fork handler resets it with the spares.
struct SpinLock {
    std::atomic<bool> held{false};
    void lock() {
        while (held.exchange(true, std::memory_order_acquire)) {
            while (held.load(std::memory_order_relaxed)) {
                __builtin_ia32_pause();
            }
        }
    }
    void unlock() { held.store(false, std::memory_order_release); }
};

struct Spares {
    SpinLock lock;
    uint32_t count = 0;
    uint32_t index[64];
};
Spares g_spares[kPoolClasses];

struct SpareGuard {
    explicit SpareGuard(Spares &s) : s_(s) { s_.lock.lock(); }
    ~SpareGuard() { s_.lock.unlock(); }
    SpareGuard(const SpareGuard &) = delete;
    SpareGuard &operator=(const SpareGuard &) = delete;
    Spares &s_;
};

// ---- A block's own lock -----------------------------------------------------------

uint32_t LockWord(const SelfSlot &self) { return (self.index + 1) << kLockGenBits | (self.gen & kLockGenMask); }

bool LockHolderAlive(Region &r, uint32_t word) {
    uint32_t slot = word >> kLockGenBits;
    return slot != 0 && SlotAliveLow(r, slot - 1, word & kLockGenMask, kLockGenBits);
}

// Taken for a few stores at a time; a holder that died inside it is
// recognised and the lock taken over (every step leaves the descriptor
// usable). False when it cannot be had within a bound (damage).
bool LockDesc(Region &r, PoolDesc &d, const SelfSlot &self) {
    uint32_t me = LockWord(self);
    uint64_t deadline = 0;
    for (unsigned spins = 0;; ++spins) {
        uint32_t expected = 0;
        if (d.lock.compare_exchange_weak(expected, me, std::memory_order_acquire)) {
            return true;
        }
        __builtin_ia32_pause();
        if ((spins & 1023) == 1023) {
            if (expected != 0 && !LockHolderAlive(r, expected) &&
                d.lock.compare_exchange_strong(expected, me, std::memory_order_acquire)) {
                return true;
            }
            uint64_t now = MonotonicNs();
            if (deadline == 0) {
                deadline = now + 10000000000ull;
            } else if (now > deadline) {
                return false;
            }
            if (spins > 65536) {
                struct timespec ts {
                    0, 100000
                };
                nanosleep(&ts, nullptr);
            }
        }
    }
}

void UnlockDesc(PoolDesc &d) { d.lock.store(0, std::memory_order_release); }

struct DescGuard {
    DescGuard(Region &r, PoolDesc &d, const SelfSlot &self) : d_(LockDesc(r, d, self) ? &d : nullptr) {}
    ~DescGuard() {
        if (d_) {
            UnlockDesc(*d_);
        }
    }
    bool ok() const { return d_ != nullptr; }
    DescGuard(const DescGuard &) = delete;
    DescGuard &operator=(const DescGuard &) = delete;
    PoolDesc *d_;
};

// ---- Holders ------------------------------------------------------------------------

bool HolderAlive(Region &r, uint32_t cls, uint32_t i, size_t k) {
    const Holder &h = Desc(r, cls, i).holders[k];
    if (h.slot == 0) {
        return false;
    }
    if (h.slot == kExternal) {
        uint64_t start = 0;
        uint64_t want = HolderStart(r, cls, i, k);
        return ProcessExists(h.id, start) && (want == 0 || start == 0 || start == want);
    }
    return SlotAlive(r, h.slot - 1, h.id);
}

// Drops the holders that ended; true when nobody holds the block any more.
bool PruneHolders(Region &r, uint32_t cls, uint32_t i) {
    PoolDesc &d = Desc(r, cls, i);
    bool any = false;
    for (size_t k = 0; k < kMaxHolders; ++k) {
        Holder &h = d.holders[k];
        if (h.slot != 0 && !HolderAlive(r, cls, i, k)) {
            h = Holder{0, 0};
        }
        any = any || h.slot != 0;
    }
    return !any;
}

bool IsHolder(const PoolDesc &d, uint32_t slot, uint32_t id) {
    for (const auto &h : d.holders) {
        if (h.slot == slot && h.id == id) {
            return true;
        }
    }
    return false;
}

// Adds a holder (under the block's lock).
APIRET AddHolder(Region &r, uint32_t cls, uint32_t i, const Holder &who, uint64_t start) {
    PoolDesc &d = Desc(r, cls, i);
    if (IsHolder(d, who.slot, who.id)) {
        return NO_ERROR;
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t k = 0; k < kMaxHolders; ++k) {
            if (d.holders[k].slot == 0) {
                HolderStart(r, cls, i, k) = start;
                d.holders[k] = who;
                return NO_ERROR;
            }
        }
        PruneHolders(r, cls, i);
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

// ---- The class's free list (under the class lock) ---------------------------------

// Moves up to `want` free blocks of the class to this process's spares:
// from the stack of batches first (their descriptors are not touched here;
// the claim settles who has a block), then from the list, then new ones.
uint32_t TakeFromList(Region &r, uint32_t cls, const SelfSlot &self, uint32_t *out, uint32_t want) {
    RegionHeader &h = r.header;
    uint32_t got = 0;
    const uint32_t spare = SpareOf(self.index);
    uint32_t &top = h.poolStackTop[cls];
    if (top > kPoolBlockCount[cls]) {
        top = 0; // damaged
    }
    const uint32_t *stack = r.poolStack + PoolFirst(cls);
    while (got < want && top > 0) {
        uint32_t i = stack[--top];
        if (i < kPoolBlockCount[cls]) {
            out[got++] = i;
        }
    }
    while (got < want) {
        uint32_t head = h.poolFree[cls];
        if (head == 0) {
            break;
        }
        if (head > kPoolBlockCount[cls]) {
            h.poolFree[cls] = 0; // a damaged list: blocks on it come back through the scan
            break;
        }
        PoolDesc &d = Desc(r, cls, head - 1);
        uint32_t next = d.next;
        h.poolFree[cls] = next <= kPoolBlockCount[cls] ? next : 0;
        uint32_t expected = kBlockFree;
        if (d.state.compare_exchange_strong(expected, spare)) {
            out[got++] = head - 1;
        } // else claimed meanwhile through a spare that knew it: not ours
    }
    while (got < want && h.poolBump[cls] < kPoolBlockCount[cls]) {
        uint32_t i = h.poolBump[cls]++;
        PoolDesc &d = Desc(r, cls, i);
        d.clean = 1; // never handed out: still as fresh as the region
        d.state.store(spare, std::memory_order_relaxed);
        out[got++] = i;
    }
    if (h.poolBump[cls] > kPoolBlockCount[cls]) {
        h.poolBump[cls] = kPoolBlockCount[cls];
    }
    return got;
}

// The class is short: blocks whose holders have all ended come back, spare
// blocks of every process are taken back, and the list is rebuilt from the
// block states (which also recovers blocks that fell off a damaged list).
void Reclaim(Region &r, uint32_t cls, const SelfSlot &self) {
    RegionHeader &h = r.header;
    h.poolFree[cls] = 0;
    h.poolStackTop[cls] = 0; // its blocks are free and join the list below
    for (uint32_t i = kPoolBlockCount[cls]; i-- > 0;) {
        PoolDesc &d = Desc(r, cls, i);
        uint32_t st = d.state.load(std::memory_order_acquire);
        if ((st & 3u) == kBlockUsed && d.lock.load(std::memory_order_relaxed) == 0) {
            DescGuard g(r, d, self);
            if (g.ok() && d.state.load() == st && PruneHolders(r, cls, i)) {
                d.state.compare_exchange_strong(st, kBlockFree);
            }
        } else if ((st & 3u) == kBlockSpare || (st & 3u) == 3u) {
            d.state.compare_exchange_strong(st, kBlockFree);
        }
        if (d.state.load(std::memory_order_acquire) == kBlockFree) {
            d.next = h.poolFree[cls];
            h.poolFree[cls] = i + 1;
        }
    }
}

// Hands spares back to the class's list, so that other processes find them.
void GiveBack(Region &r, uint32_t cls, const SelfSlot &self, const uint32_t *idx, uint32_t n) {
    RobustGuard guard(&r.header.poolLock[cls]);
    if (!guard.ok()) {
        return; // they stay spare, claimable by a short class
    }
    const uint32_t spare = SpareOf(self.index);
    uint32_t &top = r.header.poolStackTop[cls];
    if (top > kPoolBlockCount[cls]) {
        top = 0; // damaged
    }
    uint32_t *stack = r.poolStack + PoolFirst(cls);
    for (uint32_t k = 0; k < n; ++k) {
        PoolDesc &d = Desc(r, cls, idx[k]);
        uint32_t expected = spare;
        if (!d.state.compare_exchange_strong(expected, kBlockFree)) {
            continue; // taken by a short class meanwhile
        }
        if (top < kPoolBlockCount[cls]) {
            stack[top++] = idx[k];
        } else {
            d.next = r.header.poolFree[cls];
            r.header.poolFree[cls] = idx[k] + 1;
        }
    }
}

// Tells allocations that wait for a block that one came back.
void WakePoolWaiters(Region &r) {
    if (r.header.poolWaiters.load(std::memory_order_seq_cst) != 0) {
        r.header.poolFreed.fetch_add(1, std::memory_order_seq_cst);
        FutexWake(&r.header.poolFreed, INT_MAX);
    }
}

// What a block handed out holds: its size and flags, and this process as
// its only holder (under the block's lock).
void HoldNew(PoolDesc &d, const SelfSlot &self, uint32_t cb, ULONG flag) {
    d.size = cb;
    d.flags = flag;
    d.clean = 0;
    d.written = kWrittenAll;
    for (auto &h : d.holders) {
        h = Holder{0, 0};
    }
    d.holders[0] = Holder{self.index + 1, self.gen};
}

// One of this process's spares of the class, now used and held by this
// process; false when none is left (spares taken by others are skipped).
// The block's lock is taken before its state changes and kept until its
// holder is written: a used block without holders is one that a short
// class frees, and would then hand out a second time.
bool ClaimSpare(Region &r, uint32_t cls, const SelfSlot &self, uint32_t cb, ULONG flag, uint32_t &out, bool &clean) {
    Spares &sp = g_spares[cls];
    const uint32_t spare = SpareOf(self.index);
    SpareGuard guard(sp);
    while (sp.count > 0) {
        uint32_t i = sp.index[--sp.count];
        if (i >= kPoolBlockCount[cls]) {
            continue;
        }
        PoolDesc &d = Desc(r, cls, i);
        DescGuard g(r, d, self);
        if (!g.ok()) {
            continue; // a damaged lock: the block is not ours to use
        }
        // Ours, or free from a batch we took; whoever swaps first has it.
        uint32_t expected = spare;
        if (d.state.compare_exchange_strong(expected, kBlockUsed) ||
            (expected == kBlockFree && d.state.compare_exchange_strong(expected, kBlockUsed))) {
            clean = cls == kCleanClass && d.clean == 1;
            HoldNew(d, self, cb, flag);
            out = i;
            if (sp.count > 0 && sp.index[sp.count - 1] < kPoolBlockCount[cls]) {
                // The next allocation's lines, on their way while this one is used.
                uint32_t next = sp.index[sp.count - 1];
                __builtin_prefetch(&Desc(r, cls, next), 1);
                __builtin_prefetch(PoolBlock(r, cls, next), 1);
                __builtin_prefetch(PoolBlock(r, cls, next) + 64, 1);
            }
            return true;
        }
    }
    return false;
}

// Refills this process's spares of the class from its list; when the list
// is empty, reclaims what the class lost and tries once more.
bool Refill(Region &r, uint32_t cls, const SelfSlot &self) {
    uint32_t got[64];
    uint32_t n = 0;
    {
        RobustGuard guard(&r.header.poolLock[cls]);
        if (!guard.ok()) {
            return false;
        }
        n = TakeFromList(r, cls, self, got, kSpareBatch[cls]);
        if (n == 0) {
            Reclaim(r, cls, self);
            n = TakeFromList(r, cls, self, got, kSpareBatch[cls]);
        }
    }
    if (n == 0) {
        return false;
    }
    Spares &sp = g_spares[cls];
    uint32_t extra[64];
    uint32_t nExtra = 0;
    {
        SpareGuard guard(sp);
        for (uint32_t k = 0; k < n; ++k) {
            if (sp.count < kSpareMax[cls]) {
                sp.index[sp.count++] = got[k];
            } else {
                extra[nExtra++] = got[k];
            }
        }
    }
    if (nExtra) {
        GiveBack(r, cls, self, extra, nExtra);
    }
    return true;
}

// A block of the smallest class that has one; ERROR_NOT_ENOUGH_MEMORY when
// every class that fits is used up.
APIRET PoolTake(Region &r, const SelfSlot &self, uint32_t cb, ULONG flag, uint32_t &cls, uint32_t &i, bool &clean) {
    for (cls = 0; cls < kPoolClasses; ++cls) {
        if (cb > kPoolBlockSize[cls]) {
            continue;
        }
        if (ClaimSpare(r, cls, self, cb, flag, i, clean) ||
            (Refill(r, cls, self) && ClaimSpare(r, cls, self, cb, flag, i, clean))) {
            return NO_ERROR;
        }
        // a larger class may still have room
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

} // namespace

bool PoolLocate(Region &r, const void *p, uint32_t &cls, uint32_t &i) {
    uintptr_t a = Addr(p);
    uintptr_t base = Addr(r.poolBlocks);
    if (a < base || a >= base + sizeof r.poolBlocks) {
        return false;
    }
    uintptr_t off = a - base;
    for (uint32_t c = 0; c < kPoolClasses; ++c) {
        size_t end = PoolOffset(c + 1);
        if (off < end) {
            // Shifts, not a division, on every give and free.
            size_t rel = off - PoolOffset(c);
            if ((rel & (kPoolBlockSize[c] - 1)) != 0) {
                return false;
            }
            cls = c;
            i = static_cast<uint32_t>(rel >> kBlockShift[c]);
            return true;
        }
    }
    return false;
}

APIRET PoolAlloc(Region &r, const SelfSlot &self, PVOID *ppb, ULONG cb, ULONG flag) {
    if (cb > kPoolBlockSize[kPoolClasses - 1]) {
        return ERROR_NOT_ENOUGH_MEMORY; // no class fits: no wait helps
    }
    uint64_t deadline = 0;
    uint32_t cls = 0;
    uint32_t i = 0;
    bool clean = false;
    for (;;) {
        uint32_t seen = r.header.poolFreed.load(std::memory_order_seq_cst);
        APIRET rc = PoolTake(r, self, cb, flag, cls, i, clean);
        if (rc == NO_ERROR) {
            break;
        }
        if (rc != ERROR_NOT_ENOUGH_MEMORY) {
            return rc;
        }
        uint64_t now = MonotonicNs();
        if (deadline == 0) {
            deadline = now + uint64_t{CapacityWaitMs()} * 1000000u;
        }
        if (now >= deadline) {
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        r.header.poolWaiters.fetch_add(1, std::memory_order_seq_cst);
        if (r.header.poolFreed.load(std::memory_order_seq_cst) == seen) {
            FutexWait(&r.header.poolFreed, seen, std::min(deadline, now + kPoolWaitSliceNs));
        }
        r.header.poolWaiters.fetch_sub(1, std::memory_order_seq_cst);
    }
    unsigned char *p = PoolBlock(r, cls, i);
    if (!clean) {
        size_t zero = std::min<size_t>(kPoolBlockSize[cls], (size_t{cb} + kPage - 1) / kPage * kPage);
        std::memset(p, 0, zero);
    }
    *ppb = p;
    return NO_ERROR;
}

APIRET PoolGive(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i, PID pid) {
    Holder who{};
    uint64_t start = 0;
    uint32_t index = 0;
    uint32_t gen = 0;
    if (FindProcess(r, pid, index, gen)) {
        who = Holder{index + 1, gen};
    } else {
        // Not attached to the region yet; it may attach later and read.
        if (!ProcessExists(pid, start)) {
            return ERROR_INVALID_PROCID;
        }
        who = Holder{kExternal, pid};
    }
    PoolDesc &d = Desc(r, cls, i);
    DescGuard g(r, d, self);
    if (!g.ok()) {
        return ERROR_TIMEOUT;
    }
    if ((d.state.load(std::memory_order_relaxed) & 3u) != kBlockUsed || !IsHolder(d, self.index + 1, self.gen)) {
        return ERROR_ACCESS_DENIED;
    }
    return AddHolder(r, cls, i, who, start);
}

APIRET PoolTakeBack(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i, PID pid) {
    Holder who{kExternal, pid};
    uint32_t index = 0;
    uint32_t gen = 0;
    if (FindProcess(r, pid, index, gen)) {
        who = Holder{index + 1, gen};
    }
    if (who.slot == self.index + 1 && who.id == self.gen) {
        return NO_ERROR; // the caller's own holding stays
    }
    PoolDesc &d = Desc(r, cls, i);
    DescGuard g(r, d, self);
    if (!g.ok()) {
        return ERROR_TIMEOUT;
    }
    if ((d.state.load(std::memory_order_relaxed) & 3u) != kBlockUsed || !IsHolder(d, self.index + 1, self.gen)) {
        return ERROR_ACCESS_DENIED;
    }
    for (auto &h : d.holders) {
        if (h.slot == who.slot && h.id == who.id) {
            h = Holder{0, 0};
        }
    }
    return NO_ERROR;
}

APIRET PoolGet(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i) {
    PoolDesc &d = Desc(r, cls, i);
    DescGuard g(r, d, self);
    if (!g.ok()) {
        return ERROR_TIMEOUT;
    }
    if ((d.state.load(std::memory_order_relaxed) & 3u) != kBlockUsed) {
        return ERROR_INVALID_ADDRESS;
    }
    if (!(d.flags & OBJ_GETTABLE) && !IsHolder(d, self.index + 1, self.gen)) {
        return ERROR_ACCESS_DENIED;
    }
    return AddHolder(r, cls, i, Holder{self.index + 1, self.gen}, 0);
}

APIRET PoolFree(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i) {
    PoolDesc &d = Desc(r, cls, i);
    {
        DescGuard g(r, d, self);
        if (!g.ok()) {
            return ERROR_TIMEOUT;
        }
        uint32_t st = d.state.load(std::memory_order_relaxed);
        if ((st & 3u) != kBlockUsed) {
            return ERROR_INVALID_ADDRESS;
        }
        bool found = false;
        for (auto &h : d.holders) {
            if (h.slot == self.index + 1 && h.id == self.gen) {
                h = Holder{0, 0};
                found = true;
            }
        }
        if (!found) {
            return ERROR_INVALID_ADDRESS;
        }
        // Another holder keeps it. One that died is not looked for here, on
        // every trace line: a short class takes such blocks back.
        for (const auto &h : d.holders) {
            if (h.slot != 0) {
                return NO_ERROR;
            }
        }
        // The last holder: the block becomes one of this process's spares.
        // A trace line's block is zeroed now, by its reader, so that the
        // sender's next allocation need not, and only as far as it was
        // written; still under the block's lock, as nobody may take it
        // before it is clean.
        if (cls == kCleanClass) {
            uint32_t written = std::atomic_ref<uint32_t>(d.written).load(std::memory_order_relaxed);
            std::memset(PoolBlock(r, cls, i), 0, std::min<size_t>(written, kPoolBlockSize[cls]));
            d.clean = 1;
        }
        if (!d.state.compare_exchange_strong(st, SpareOf(self.index))) {
            return NO_ERROR;
        }
    }
    Spares &sp = g_spares[cls];
    uint32_t back[64];
    uint32_t nBack = 0;
    {
        SpareGuard guard(sp);
        if (sp.count == kSpareMax[cls]) {
            // Too many kept: the oldest half goes back to the class's list.
            nBack = kSpareBatch[cls];
            std::memcpy(back, sp.index, nBack * sizeof back[0]);
            std::memmove(sp.index, sp.index + nBack, (sp.count - nBack) * sizeof sp.index[0]);
            sp.count -= nBack;
        }
        sp.index[sp.count++] = i;
    }
    if (nBack) {
        GiveBack(r, cls, self, back, nBack);
    }
    WakePoolWaiters(r);
    return NO_ERROR;
}

// Without the block's lock: only a holder says it, and the free that reads
// it is the last one, after the caller's own free (which takes the lock) or
// after its give to the process that frees last.
APIRET PoolSetUsed(Region &r, const SelfSlot &self, uint32_t cls, uint32_t i, uint32_t cb) {
    PoolDesc &d = Desc(r, cls, i);
    if ((d.state.load(std::memory_order_acquire) & 3u) != kBlockUsed || !IsHolder(d, self.index + 1, self.gen)) {
        return ERROR_INVALID_ADDRESS;
    }
    if (cb > d.size) {
        return ERROR_INVALID_PARAMETER;
    }
    std::atomic_ref<uint32_t>(d.written).store(cb, std::memory_order_relaxed);
    return NO_ERROR;
}

void ResetPoolLocalState() {
    for (auto &sp : g_spares) {
        sp.lock.held.store(false, std::memory_order_relaxed);
        sp.count = 0;
    }
}

} // namespace veltplat::lnx
