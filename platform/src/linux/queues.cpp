// Queues in the region: a name, the owner (who alone reads), and a ring of
// elements. Writers of all processes append under the queue's robust write
// lock, so elements arrive whole and in the order they were written; a
// writer that dies inside the lock leaves nothing half-published. Readers
// take elements by advancing the head; a reader that finds the ring empty
// spins a moment and then sleeps on the tail, and writers wake it only when
// it said it sleeps.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "arguments.h"
#include "linux/local.h"
#include "linux/region.h"
#include "linux/entries.h"
#include "linux/settings.h"

namespace veltplat::lnx {
namespace {

constexpr uint32_t kRingMask = kQueueRing - 1;
static_assert((kQueueRing & kRingMask) == 0, "the ring size must be a power of two");
constexpr uint32_t kMaxLocalQueues = 1024;
constexpr uint32_t kRoomBatch = kQueueRing / 4; // a writer to a full ring sleeps until this much is free
constexpr uint64_t kFullWaitSliceNs = 20000000; // a writer to a full ring looks at its reader this often
constexpr uint32_t kWriteAhead = 8;             // elements ahead whose line a writer asks for

// This process's queue handles. A handle is generation << 16 | index + 1.
// Each entry is one word, so that writers and readers look a handle up
// without a lock; handles are added and closed under the local lock.
struct LocalQueue {
    uint32_t gen;
    bool used;
    bool owner;
    uint32_t queue;    // slot in the region
    uint32_t queueGen; // generation of that slot when opened
};
static_assert(kQueueSlots <= 256, "a queue slot must fit the handle word");

constexpr uint64_t kUsed = uint64_t{1} << 40;
constexpr uint64_t kOwner = uint64_t{1} << 41;

uint64_t Pack(const LocalQueue &e) {
    return uint64_t{e.queueGen} | uint64_t{e.queue & 0xFFu} << 32 | (e.used ? kUsed : 0) | (e.owner ? kOwner : 0) |
           uint64_t{e.gen & 0xFFFFu} << 48;
}

LocalQueue Unpack(uint64_t w) {
    return LocalQueue{static_cast<uint32_t>(w >> 48), (w & kUsed) != 0, (w & kOwner) != 0,
                      static_cast<uint32_t>(w >> 32) & 0xFFu, static_cast<uint32_t>(w)};
}

std::atomic<uint64_t> g_handles[kMaxLocalQueues];

bool OwnerAlive(Region &r, QueueSlot &q) { return SlotAlive(r, q.ownerSlot, q.ownerGen); }

// The slot's next generation; 0 is never one.
uint32_t NextGen(const QueueSlot &q) {
    uint32_t gen = q.gen.load(std::memory_order_relaxed) + 1;
    return gen == 0 ? 1 : gen;
}

// Ends a queue (under the table lock): every handle to it becomes invalid.
void Retire(QueueSlot &q) {
    q.gen.store(NextGen(q), std::memory_order_relaxed);
    q.state.store(0, std::memory_order_release);
    // Readers asleep on the ring, and writers asleep on a full one, look
    // again and find the queue gone.
    q.tail.fetch_add(1);
    q.roomGen.fetch_add(1);
    FutexWake(&q.tail, INT_MAX);
    FutexWake(&q.roomGen, INT_MAX);
}

bool Live(QueueSlot &q, uint32_t gen) {
    return q.state.load(std::memory_order_acquire) == 1 && q.gen.load(std::memory_order_relaxed) == gen;
}

// Ends the queue of generation `gen` unless that has happened already.
APIRET RetireIfLive(Region &r, QueueSlot &q, uint32_t gen) {
    RobustGuard guard(&r.header.tableLock);
    if (!guard.ok()) {
        return ERROR_TIMEOUT;
    }
    if (Live(q, gen)) {
        Retire(q);
    }
    return NO_ERROR;
}

// A writer of the queue that was in the slot may still be inside its lock;
// wait for it briefly. False when the lock cannot be had: a writer is stuck
// in it (or the lock is damaged), and the slot is not to be used now.
bool DrainWriters(QueueSlot &q) {
    for (int i = 0; i < 1000; ++i) {
        int rc = pthread_mutex_trylock(&q.writeLock);
        if (rc == 0 || rc == EOWNERDEAD) {
            if (rc == EOWNERDEAD) {
                pthread_mutex_consistent(&q.writeLock);
            }
            pthread_mutex_unlock(&q.writeLock);
            return true;
        }
        if (rc != EBUSY) {
            return false;
        }
        __builtin_ia32_pause();
    }
    return false;
}

// For a valid queue name: `fn(region, self)` under the table lock.
template <typename Fn>
APIRET WithTableForName(const char *pszName, Region *&r, Fn fn) {
    if (!args::QueueNameOk(pszName)) {
        return ERROR_QUE_INVALID_NAME;
    }
    SelfSlot self{};
    APIRET rc = GetSelf(r, self);
    if (rc != NO_ERROR) {
        return rc;
    }
    RobustGuard guard(&r->header.tableLock);
    if (!guard.ok()) {
        return ERROR_TIMEOUT;
    }
    return fn(*r, self);
}

// A new handle of this process; the caller writes it out, after the lock.
APIRET AddHandle(HQUEUE &hq, uint32_t queue, uint32_t queueGen, bool owner) {
    std::lock_guard<std::mutex> guard(LocalLock());
    for (uint32_t i = 0; i < kMaxLocalQueues; ++i) {
        LocalQueue e = Unpack(g_handles[i].load(std::memory_order_relaxed));
        if (e.used) {
            continue;
        }
        e.gen = (e.gen + 1) & 0xFFFFu;
        if (e.gen == 0) {
            e.gen = 1;
        }
        e.used = true;
        e.owner = owner;
        e.queue = queue;
        e.queueGen = queueGen;
        g_handles[i].store(Pack(e), std::memory_order_release);
        hq = (e.gen << 16) | (i + 1);
        return NO_ERROR;
    }
    return ERROR_TOO_MANY_HANDLES;
}

// The entry of an open handle and its index in this process's table.
bool FindHandle(HQUEUE hq, LocalQueue &out, uint32_t &index, std::memory_order order) {
    uint32_t i = hq & 0xFFFFu;
    if (i == 0 || i > kMaxLocalQueues) {
        return false;
    }
    LocalQueue e = Unpack(g_handles[i - 1].load(order));
    if (!e.used || e.gen != (hq >> 16)) {
        return false;
    }
    out = e;
    index = i - 1;
    return true;
}

bool FindHandle(HQUEUE hq, LocalQueue &out) {
    uint32_t index = 0;
    return FindHandle(hq, out, index, std::memory_order_acquire);
}

} // namespace

APIRET DosCreateQueue(HQUEUE *phq, ULONG ulPriority, const char *pszName) {
    if (APIRET rc = args::CheckCreateQueue(phq, ulPriority, pszName); rc != NO_ERROR) {
        return rc;
    }
    Region *r = nullptr;
    uint32_t pick = kQueueSlots;
    uint32_t gen = 0;
    APIRET rc = WithTableForName(pszName, r, [&](Region &reg, const SelfSlot &self) -> APIRET {
        for (uint32_t i = 0; i < kQueueSlots; ++i) {
            QueueSlot &q = reg.queues[i];
            if (q.state.load(std::memory_order_relaxed) != 1) {
                continue;
            }
            if (!OwnerAlive(reg, q)) {
                Retire(q); // its owner ended: the name is free again
            } else if (args::SameQueueName(q.name, pszName)) {
                return ERROR_QUE_DUPLICATE;
            }
        }
        for (uint32_t i = 0; i < kQueueSlots && pick == kQueueSlots; ++i) {
            QueueSlot &q = reg.queues[i];
            if (q.state.load(std::memory_order_relaxed) != 0) {
                continue;
            }
            if (q.lockReady != kRegionMagic) {
                // Set up once for the life of the region, never again under use.
                if (!InitSharedMutex(&q.writeLock, false)) {
                    continue;
                }
                q.lockReady = kRegionMagic;
                pick = i;
            } else if (DrainWriters(q)) {
                pick = i;
            }
        }
        if (pick == kQueueSlots) {
            return ERROR_QUE_NO_MEMORY;
        }
        QueueSlot &q = reg.queues[pick];
        q.ownerSlot = self.index;
        q.ownerGen = self.gen;
        q.ownerPid = self.pid;
        q.algorithm = ulPriority & 3u;
        std::memset(q.name, 0, sizeof q.name);
        std::memcpy(q.name, pszName, std::strlen(pszName));
        q.head.store(0, std::memory_order_relaxed);
        q.tail.store(0, std::memory_order_relaxed);
        q.headSeen = 0;
        q.tailSeen.store(0, std::memory_order_relaxed);
        q.waiters.store(0, std::memory_order_relaxed);
        q.sleepOn.store(0, std::memory_order_relaxed);
        q.roomAt.store(0, std::memory_order_relaxed);
        q.lockStuckAt.store(0, std::memory_order_relaxed);
        q.readerStuckAt.store(0, std::memory_order_relaxed);
        gen = NextGen(q);
        q.gen.store(gen, std::memory_order_relaxed);
        q.state.store(1, std::memory_order_release);
        return NO_ERROR;
    });
    if (rc != NO_ERROR) {
        return rc;
    }
    HQUEUE hq = 0;
    rc = AddHandle(hq, pick, gen, true);
    if (rc != NO_ERROR) {
        RobustGuard guard(&r->header.tableLock);
        if (!guard.ok()) {
            return ERROR_TIMEOUT;
        }
        Retire(r->queues[pick]);
        return rc;
    }
    *phq = hq;
    return NO_ERROR;
}

APIRET DosOpenQueue(PID *ppid, HQUEUE *phq, const char *pszName) {
    if (APIRET rc = args::CheckOpenQueue(ppid, phq, pszName); rc != NO_ERROR) {
        return rc;
    }
    Region *r = nullptr;
    uint32_t found = kQueueSlots;
    uint32_t gen = 0;
    bool owner = false;
    PID pid = 0;
    APIRET rc = WithTableForName(pszName, r, [&](Region &reg, const SelfSlot &self) -> APIRET {
        for (uint32_t i = 0; i < kQueueSlots; ++i) {
            QueueSlot &q = reg.queues[i];
            if (q.state.load(std::memory_order_relaxed) == 1 && args::SameQueueName(q.name, pszName)) {
                if (!OwnerAlive(reg, q)) {
                    Retire(q);
                    break;
                }
                found = i;
                gen = q.gen.load(std::memory_order_relaxed);
                owner = q.ownerSlot == self.index && q.ownerGen == self.gen;
                pid = q.ownerPid;
                break;
            }
        }
        return NO_ERROR;
    });
    if (rc != NO_ERROR) {
        return rc;
    }
    if (found == kQueueSlots) {
        return ERROR_QUE_NAME_NOT_EXIST;
    }
    HQUEUE hq = 0;
    rc = AddHandle(hq, found, gen, owner);
    if (rc == NO_ERROR) {
        *phq = hq;
        *ppid = pid;
    }
    return rc;
}

APIRET DosCloseQueue(HQUEUE hq) {
    LocalQueue e{};
    bool lastOwner = false;
    {
        std::lock_guard<std::mutex> guard(LocalLock());
        uint32_t i = 0;
        if (!FindHandle(hq, e, i, std::memory_order_relaxed)) {
            return ERROR_QUE_INVALID_HANDLE;
        }
        LocalQueue closed = e;
        closed.used = false;
        g_handles[i].store(Pack(closed), std::memory_order_release);
        if (e.owner) {
            lastOwner = true;
            for (const auto &w : g_handles) {
                LocalQueue o = Unpack(w.load(std::memory_order_relaxed));
                if (o.used && o.owner && o.queue == e.queue && o.queueGen == e.queueGen) {
                    lastOwner = false;
                }
            }
        }
    }
    if (lastOwner) {
        Region *r = nullptr;
        if (GetRegion(r) == NO_ERROR) {
            return RetireIfLive(*r, r->queues[e.queue], e.queueGen);
        }
    }
    return NO_ERROR;
}

namespace {

constexpr uint64_t kStuckMark = uint64_t{1} << 32;
constexpr ULONG kNoStallBound = 0xFFFFFFFFu;

// The write lock of the queue. Without a stall bound, as every robust lock of
// the region; with one, a holder that does not let go within it is noted, and
// later writers that find the same holder in the lock give up at once.
bool TakeWriteLock(QueueSlot &q, ULONG stallMs) {
    if (stallMs == kNoStallBound) {
        if (!LockRobust(&q.writeLock)) {
            return false;
        }
    } else {
        uint64_t stuck = q.lockStuckAt.load(std::memory_order_acquire);
        bool same = stuck != 0 && static_cast<uint32_t>(stuck) == q.lockTurns.load(std::memory_order_acquire);
        if (!LockRobustWithin(&q.writeLock, same ? 0 : stallMs)) {
            if (!same) {
                q.lockStuckAt.store(kStuckMark | q.lockTurns.load(std::memory_order_acquire),
                                    std::memory_order_release);
            }
            return false;
        }
        if (stuck != 0) {
            q.lockStuckAt.store(0, std::memory_order_relaxed);
        }
    }
    // Written by the holder only: a plain store, no read-modify-write.
    q.lockTurns.store(q.lockTurns.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return true;
}

APIRET WriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority, ULONG stallMs) {
    LocalQueue e{};
    if (!FindHandle(hq, e)) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    Region *r = nullptr;
    APIRET rc = GetRegion(r);
    if (rc != NO_ERROR) {
        return rc;
    }
    QueueSlot &q = r->queues[e.queue];
    if (!Live(q, e.queueGen)) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    if (!OwnerAlive(*r, q)) {
        rc = RetireIfLive(*r, q, e.queueGen);
        return rc != NO_ERROR ? rc : ERROR_QUE_INVALID_HANDLE;
    }
    if (rc = args::CheckWritePriority(q.algorithm, ulPriority); rc != NO_ERROR) {
        return rc;
    }
    const bool bounded = stallMs != kNoStallBound;
    uint64_t deadline = 0;
    uint32_t headAt = 0;  // bounded: the head when the wait began
    uint32_t written = 0; // the tail after this element
    for (;;) {
        uint32_t full = 0;
        {
            if (!TakeWriteLock(q, stallMs)) {
                return bounded ? ERROR_SEM_BUSY : ERROR_TIMEOUT;
            }
            struct Unlock {
                pthread_mutex_t *m;
                ~Unlock() { UnlockRobust(m); }
            } unlock{&q.writeLock};
            if (!Live(q, e.queueGen)) {
                return ERROR_QUE_INVALID_HANDLE;
            }
            uint32_t t = q.tail.load(std::memory_order_relaxed);
            // head only grows, so an older look at it can only make the ring
            // seem fuller than it is.
            if (t - q.headSeen >= kQueueRing) {
                q.headSeen = q.head.load(std::memory_order_acquire);
                if (t - q.headSeen > kQueueRing) {
                    return ERROR_QUE_NO_MEMORY; // damaged indices: no wait will help
                }
            }
            if (t - q.headSeen < kQueueRing) {
                QueueElem &el = q.ring[t & kRingMask];
                el.pid = CurrentPid();
                el.request = ulRequest;
                el.cb = cbData;
                el.priority = ulPriority;
                el.address = reinterpret_cast<uintptr_t>(pbData);
                // The reader has read the lines ahead on its last round of the
                // ring: they are asked back now, not when they are written.
                __builtin_prefetch(&q.ring[(t + kWriteAhead) & kRingMask], 1);
                q.tail.store(t + 1, std::memory_order_seq_cst);
                written = t + 1;
                break;
            }
            full = q.headSeen;
        }
        if (!OwnerAlive(*r, q)) {
            rc = RetireIfLive(*r, q, e.queueGen);
            return rc != NO_ERROR ? rc : ERROR_QUE_INVALID_HANDLE;
        }
        uint64_t now = MonotonicNs();
        if (bounded) {
            // A reader that has taken nothing for the bound is stopped, and
            // stays so for later writers until it takes again. One that took
            // something but left no room yet ends the call at once (a slice
            // at most), so that the caller can show that it moves and call
            // again.
            uint64_t stuck = q.readerStuckAt.load(std::memory_order_acquire);
            if (stuck != 0 && static_cast<uint32_t>(stuck) == full) {
                return ERROR_QUE_NO_MEMORY;
            }
            if (deadline == 0) {
                deadline = now + uint64_t{stallMs} * 1000000u;
                headAt = full;
            } else if (full != headAt) {
                return ERROR_TIMEOUT;
            }
            if (now >= deadline) {
                if (stallMs != 0) {
                    q.readerStuckAt.store(kStuckMark | full, std::memory_order_release);
                }
                return ERROR_QUE_NO_MEMORY;
            }
        } else {
            // Full: wait outside the lock for the reader to make room, while
            // it lives, up to the bound.
            if (deadline == 0) {
                deadline = now + uint64_t{CapacityWaitMs()} * 1000000u;
            }
            if (now >= deadline) {
                return ERROR_QUE_NO_MEMORY;
            }
        }
        // In slices, so that a reader that dies is noticed soon.
        uint64_t until = std::min(deadline, now + kFullWaitSliceNs);
        // Woken once a part of the ring is free again, not for every element
        // the reader takes: a writer that fills the ring again at once would
        // cost a wake per element.
        uint32_t want = full + kRoomBatch;
        q.writersWaiting.fetch_add(1, std::memory_order_seq_cst);
        q.roomAt.store(uint64_t{1} << 32 | want, std::memory_order_seq_cst);
        uint32_t gen = q.roomGen.load(std::memory_order_seq_cst);
        if (static_cast<int32_t>(q.head.load(std::memory_order_seq_cst) - want) < 0) {
            FutexWait(&q.roomGen, gen, until);
        }
        q.writersWaiting.fetch_sub(1, std::memory_order_seq_cst);
    }
    // One wake per sleep: a reader that was woken may take a while to run,
    // and the writers behind it must not each pay a wake of their own. The
    // first writer past the tail that a reader sleeps on claims the wake; a
    // writer whose element was taken before the reader slept claims nothing.
    if (q.waiters.load(std::memory_order_seq_cst) != 0) {
        uint64_t s = q.sleepOn.load(std::memory_order_seq_cst);
        while (s != 0 && static_cast<int32_t>(written - static_cast<uint32_t>(s)) > 0) {
            if (q.sleepOn.compare_exchange_weak(s, 0, std::memory_order_seq_cst)) {
                FutexWake(&q.tail, INT_MAX);
                break;
            }
        }
    }
    return NO_ERROR;
}

} // namespace

APIRET DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority) {
    return WriteQueue(hq, ulRequest, cbData, pbData, ulPriority, kNoStallBound);
}

APIRET DosWriteQueueWithin(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority, ULONG ulStallMs) {
    // A bound of a day or more is no bound at all, as the capacity wait.
    return WriteQueue(hq, ulRequest, cbData, pbData, ulPriority,
                      ulStallMs < kNoStallBound ? ulStallMs : kNoStallBound - 1);
}

namespace {

// Takes the next element by the queue's order; false when empty.
bool Take(QueueSlot &q, QueueElem &out) {
    for (;;) {
        uint32_t h = q.head.load(std::memory_order_acquire);
        // tail only grows: an older look at it that is ahead of head still
        // holds, and spares a read of the line the writers change.
        uint32_t t = q.tailSeen.load(std::memory_order_acquire);
        if (t == h || t - h > kQueueRing) {
            t = q.tail.load(std::memory_order_acquire);
            q.tailSeen.store(t, std::memory_order_release);
        }
        if (t == h) {
            return false;
        }
        if (t - h > kQueueRing) {
            // Damaged indices: drop what cannot be trusted.
            q.head.compare_exchange_strong(h, t);
            continue;
        }
        if (q.algorithm == QUE_FIFO) {
            out = q.ring[h & kRingMask];
            if (q.head.compare_exchange_strong(h, h + 1)) {
                return true;
            }
            continue;
        }
        // LIFO and priority: the owner's readers take turns; the chosen
        // element moves to the head, the ones before it move up by one.
        std::lock_guard<std::mutex> guard(LocalLock());
        h = q.head.load(std::memory_order_acquire);
        t = q.tail.load(std::memory_order_acquire);
        if (t == h || t - h > kQueueRing) {
            continue;
        }
        uint32_t pick = h;
        if (q.algorithm == QUE_LIFO) {
            pick = t - 1;
        } else {
            for (uint32_t k = h + 1; k != t; ++k) {
                if (q.ring[k & kRingMask].priority > q.ring[pick & kRingMask].priority) {
                    pick = k;
                }
            }
        }
        out = q.ring[pick & kRingMask];
        for (uint32_t k = pick; k != h; --k) {
            q.ring[k & kRingMask] = q.ring[(k - 1) & kRingMask];
        }
        q.head.store(h + 1, std::memory_order_release);
        return true;
    }
}

} // namespace

APIRET DosReadQueue(HQUEUE hq, REQUESTDATA *pRequest, ULONG *pcbData, PVOID *ppbuf, ULONG ulTimeout, BYTE *pbPriority) {
    if (APIRET rc = args::CheckReadQueue(pRequest, pcbData, ppbuf); rc != NO_ERROR) {
        return rc;
    }
    LocalQueue e{};
    if (!FindHandle(hq, e)) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    if (!e.owner) {
        return ERROR_QUE_PROC_NOT_OWNED;
    }
    Region *r = nullptr;
    APIRET rc = GetRegion(r);
    if (rc != NO_ERROR) {
        return rc;
    }
    QueueSlot &q = r->queues[e.queue];
    uint64_t deadline = 0;
    bool spun = false;
    QueueElem el{};
    for (;;) {
        if (!Live(q, e.queueGen)) {
            return ERROR_QUE_INVALID_HANDLE;
        }
        if (Take(q, el)) {
            break;
        }
        if (ulTimeout == SEM_IMMEDIATE_RETURN) {
            return ERROR_QUE_EMPTY;
        }
        if (deadline == 0) {
            deadline = DeadlineAfter(ulTimeout);
        }
        // Empty means tail == head; sleep only while that still holds, so an
        // element written since Take looked is never slept through.
        uint32_t t = q.head.load(std::memory_order_acquire);
        if (!spun) {
            // Writers usually follow close behind: look for a few microseconds
            // before going to sleep.
            spun = true;
            LookAWhile([&] { return q.tail.load(std::memory_order_acquire) != t; });
            continue;
        }
        q.waiters.fetch_add(1, std::memory_order_seq_cst);
        // Before the last look at the tail: the writer that moves it past t wakes us.
        q.sleepOn.store(uint64_t{1} << 32 | t, std::memory_order_seq_cst);
        bool inTime = true;
        if (q.tail.load(std::memory_order_seq_cst) == t) {
            inTime = FutexWait(&q.tail, t, deadline);
        }
        q.waiters.fetch_sub(1, std::memory_order_seq_cst);
        if (!inTime) {
            if (Live(q, e.queueGen) && Take(q, el)) {
                break;
            }
            return Live(q, e.queueGen) ? ERROR_TIMEOUT : ERROR_QUE_INVALID_HANDLE;
        }
        spun = false;
    }
    // The reader that brings the head to where the waiting writers want it
    // claims their wake.
    if (q.writersWaiting.load(std::memory_order_seq_cst) != 0) {
        uint32_t h = q.head.load(std::memory_order_seq_cst);
        uint64_t s = q.roomAt.load(std::memory_order_seq_cst);
        while (s != 0 && static_cast<int32_t>(h - static_cast<uint32_t>(s)) >= 0) {
            if (q.roomAt.compare_exchange_weak(s, 0, std::memory_order_seq_cst)) {
                q.roomGen.fetch_add(1, std::memory_order_seq_cst);
                FutexWake(&q.roomGen, INT_MAX);
                break;
            }
        }
    }
    pRequest->pid = el.pid;
    pRequest->ulData = el.request;
    *pcbData = el.cb;
    *ppbuf = reinterpret_cast<PVOID>(static_cast<uintptr_t>(el.address));
    if (pbPriority) {
        *pbPriority = static_cast<BYTE>(el.priority > 255 ? 255 : el.priority);
    }
    return NO_ERROR;
}

void ResetQueueLocalState() {
    for (auto &w : g_handles) {
        LocalQueue e = Unpack(w.load(std::memory_order_relaxed));
        e.used = false;
        w.store(Pack(e), std::memory_order_relaxed);
    }
}

} // namespace veltplat::lnx
