// Mutex and event semaphores in the region.
//
// A handle is tag (4 bits) | generation (16 bits) | slot + 1 (12 bits), the
// same number in every process; a closed and reused slot has a new
// generation, so an old handle gives ERROR_INVALID_HANDLE.
#include "linux/entries.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <algorithm>
#include <mutex>

#include "arguments.h"
#include "linux/local.h"
#include "linux/region.h"

namespace veltplat::lnx {
namespace {

uint32_t NextGen(uint32_t gen) {
    ++gen;
    return (gen & 0xFFFFu) == 0 ? gen + 1 : gen;
}

// Handles this process holds open, per slot; a count belongs to the slot
// generation it was taken for.
struct LocalOpen {
    uint32_t gen;
    uint32_t count;
};
LocalOpen g_mutexOpens[kMutexSlots];
LocalOpen g_eventOpens[kEventSlots];

void AddLocal(LocalOpen *table, uint32_t index, uint32_t gen) {
    std::lock_guard<std::mutex> guard(LocalLock());
    LocalOpen &e = table[index];
    if (e.gen != gen) {
        e = LocalOpen{gen, 0};
    }
    ++e.count;
}

// Takes one of this process's handles back; false when it has none.
bool DropLocal(LocalOpen *table, uint32_t index, uint32_t gen) {
    std::lock_guard<std::mutex> guard(LocalLock());
    LocalOpen &e = table[index];
    if (e.gen != gen || e.count == 0) {
        return false;
    }
    --e.count;
    return true;
}

bool HasLocal(LocalOpen *table, uint32_t index, uint32_t gen) {
    std::lock_guard<std::mutex> guard(LocalLock());
    return table[index].gen == gen && table[index].count != 0;
}

// The two kinds of semaphore: their slots in the region, the tag of their
// handles and this process's open handles.
struct MutexKind {
    using Slot = MutexSlot;
    static constexpr args::SemKind kKind = args::SemKind::Mutex;
    static constexpr uint32_t kSlots = kMutexSlots;
    static Slot *Table(Region &r) { return r.mutexes; }
    static LocalOpen *Opens() { return g_mutexOpens; }
};
struct EventKind {
    using Slot = EventSlot;
    static constexpr args::SemKind kKind = args::SemKind::Event;
    static constexpr uint32_t kSlots = kEventSlots;
    static Slot *Table(Region &r) { return r.events; }
    static LocalOpen *Opens() { return g_eventOpens; }
};

// Slot index of a live handle of the kind, or false.
template <typename Kind>
bool Decode(Region &r, ULONG h, uint32_t &index) {
    if (!args::SemHandleSlot(h, Kind::kKind, Kind::kSlots, index)) {
        return false;
    }
    typename Kind::Slot &s = Kind::Table(r)[index];
    return s.state.load(std::memory_order_acquire) == 1 &&
           (s.gen.load(std::memory_order_relaxed) & 0xFFFFu) == args::SemHandleGen(h);
}

// The region and the slot of a live handle of the kind.
template <typename Kind>
APIRET Lookup(ULONG h, Region *&r, uint32_t &index) {
    APIRET rc = GetRegion(r);
    if (rc != NO_ERROR) {
        return rc;
    }
    return Decode<Kind>(*r, h, index) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

// Takes a slot of the kind under the table lock: a free one, else the one
// `reclaim(region)` frees (kSlots: none); `init(slot)` fills it before it
// goes live with a new generation and the creator's handle.
template <typename Kind, typename Reclaim, typename Init, typename Ready>
APIRET CreateSlot(Region &r, ULONG &h, Reclaim reclaim, Init init, Ready ready) {
    uint32_t index = Kind::kSlots;
    uint32_t gen = 0;
    {
        RobustGuard guard(&r.header.tableLock);
        if (!guard.ok()) {
            return ERROR_TIMEOUT;
        }
        typename Kind::Slot *slots = Kind::Table(r);
        for (uint32_t i = 0; i < Kind::kSlots; ++i) {
            if (slots[i].state.load(std::memory_order_relaxed) == 0 && ready(slots[i])) {
                index = i;
                break;
            }
        }
        if (index == Kind::kSlots) {
            index = reclaim(r);
        }
        if (index == Kind::kSlots) {
            return ERROR_TOO_MANY_SEMAPHORES;
        }
        typename Kind::Slot &s = slots[index];
        APIRET rc = init(s);
        if (rc != NO_ERROR) {
            return rc;
        }
        gen = NextGen(s.gen.load(std::memory_order_relaxed));
        s.gen.store(gen, std::memory_order_relaxed);
        s.opens.store(1, std::memory_order_relaxed);
        s.state.store(1, std::memory_order_release);
    }
    AddLocal(Kind::Opens(), index, gen);
    h = args::MakeSemHandle(Kind::kKind, gen, index);
    return NO_ERROR;
}

// Under the table lock, `fn(slot, index)` on the live slot of handle h.
template <typename Kind, typename Fn>
APIRET WithSlotLocked(ULONG h, Fn fn) {
    Region *r = nullptr;
    APIRET rc = GetRegion(r);
    if (rc != NO_ERROR) {
        return rc;
    }
    RobustGuard guard(&r->header.tableLock);
    if (!guard.ok()) {
        return ERROR_TIMEOUT;
    }
    uint32_t index = 0;
    if (!Decode<Kind>(*r, h, index)) {
        return ERROR_INVALID_HANDLE;
    }
    return fn(Kind::Table(*r)[index], index);
}

template <typename Kind>
APIRET OpenSlot(const char *pszName, ULONG *ph) {
    if (APIRET rc = args::CheckOpenSem(pszName, ph); rc != NO_ERROR) {
        return rc;
    }
    return WithSlotLocked<Kind>(*ph, [](typename Kind::Slot &s, uint32_t index) -> APIRET {
        s.opens.fetch_add(1, std::memory_order_relaxed);
        AddLocal(Kind::Opens(), index, s.gen.load(std::memory_order_relaxed));
        return NO_ERROR;
    });
}

// Closes one of this process's handles; the last handle over all processes
// ends the slot through `last(slot, gen)`, which may refuse.
template <typename Kind, typename Last>
APIRET CloseSlot(ULONG h, Last last) {
    return WithSlotLocked<Kind>(h, [&last](typename Kind::Slot &s, uint32_t index) -> APIRET {
        uint32_t gen = s.gen.load(std::memory_order_relaxed);
        if (!HasLocal(Kind::Opens(), index, gen)) {
            return ERROR_INVALID_HANDLE;
        }
        if (s.opens.load(std::memory_order_relaxed) <= 1) {
            APIRET rc = last(s, gen);
            if (rc != NO_ERROR) {
                return rc;
            }
        } else {
            s.opens.fetch_sub(1, std::memory_order_relaxed);
        }
        DropLocal(Kind::Opens(), index, gen);
        return NO_ERROR;
    });
}

// Frees a slot of generation `gen` (under the table lock); its handles
// become invalid.
template <typename Slot>
void FreeSlot(Slot &s, uint32_t gen) {
    s.state.store(0, std::memory_order_release);
    s.gen.store(NextGen(gen), std::memory_order_relaxed);
    s.opens.store(0, std::memory_order_relaxed);
}

// ---- Mutexes ---------------------------------------------------------------

bool OwnedByCaller(const MutexSlot &s) {
    return s.depth != 0 && s.ownerPid == CurrentPid() && s.ownerTid == CurrentTid();
}

// The slot's lock, set up once for the life of the region and reused, so
// that nothing is set up again while a stale request of an old handle may
// still be inside it. False when such a request holds it now (the slot waits
// for a later create) or it cannot be set up.
bool MutexLockReady(MutexSlot &s) {
    if (s.lockReady != kRegionMagic) {
        if (!InitSharedMutex(&s.mtx, true)) {
            return false;
        }
        s.lockReady = kRegionMagic;
        return true;
    }
    int rc = pthread_mutex_trylock(&s.mtx);
    if (rc == EOWNERDEAD) {
        pthread_mutex_consistent(&s.mtx);
        rc = 0;
    }
    if (rc == 0) {
        // A recursive lock: give back every level a dead holder left.
        while (pthread_mutex_unlock(&s.mtx) == 0) {
        }
        return true;
    }
    return false;
}

} // namespace

APIRET DosCreateMutexSem(const char *pszName, HMTX *phmtx, ULONG flAttr, BOOL32 fState) {
    APIRET rc = args::CheckCreateSem(pszName, phmtx, flAttr);
    if (rc != NO_ERROR) {
        return rc;
    }
    Region *r = nullptr;
    rc = GetRegion(r);
    if (rc != NO_ERROR) {
        return rc;
    }
    HMTX h = 0;
    rc = CreateSlot<MutexKind>(
        *r, h, [](Region &) { return kMutexSlots; },
        [](MutexSlot &s) -> APIRET {
            s.ownerPid = 0;
            s.ownerTid = 0;
            s.depth = 0;
            return NO_ERROR;
        },
        MutexLockReady);
    if (rc != NO_ERROR) {
        return rc;
    }
    if (fState) {
        rc = DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN);
        if (rc != NO_ERROR) {
            return rc;
        }
    }
    *phmtx = h;
    return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX h) {
    return CloseSlot<MutexKind>(h, [](MutexSlot &s, uint32_t gen) -> APIRET {
        // The last handle: the mutex goes away unless somebody holds it.
        if (OwnedByCaller(s)) {
            return ERROR_SEM_BUSY;
        }
        int lrc = pthread_mutex_trylock(&s.mtx);
        if (lrc == EBUSY) {
            return ERROR_SEM_BUSY;
        }
        if (lrc == EOWNERDEAD) {
            pthread_mutex_consistent(&s.mtx);
        }
        if (lrc == 0 || lrc == EOWNERDEAD) {
            pthread_mutex_unlock(&s.mtx);
        }
        FreeSlot(s, gen);
        return NO_ERROR;
    });
}

namespace {

// ---- Events ----------------------------------------------------------------

// Ends an event (under the table lock); its waiters wake and find it gone.
void RetireEvent(EventSlot &s) {
    FreeSlot(s, s.gen.load(std::memory_order_relaxed));
    s.count.fetch_add(kPostGenStep);
    FutexWake(&s.count, INT_MAX);
}

} // namespace

APIRET DosCreateEventSem(const char *pszName, HEV *phev, ULONG flAttr, BOOL32 fState) {
    APIRET rc = args::CheckCreateSem(pszName, phev, flAttr);
    if (rc != NO_ERROR) {
        return rc;
    }
    Region *r = nullptr;
    SelfSlot self{};
    rc = GetSelf(r, self);
    if (rc != NO_ERROR) {
        return rc;
    }
    // The table is full: an event whose creator has ended is posted by
    // nobody any more (a viewer that crashed leaves one per view), so it
    // makes room; its remaining handles become invalid.
    auto reclaim = [](Region &region) {
        for (uint32_t i = 0; i < kEventSlots; ++i) {
            EventSlot &old = region.events[i];
            if (!SlotAlive(region, old.creatorSlot, old.creatorGen)) {
                RetireEvent(old);
                return i;
            }
        }
        return kEventSlots;
    };
    HEV h = 0;
    rc = CreateSlot<EventKind>(
        *r, h, reclaim,
        [&self, fState](EventSlot &s) -> APIRET {
            s.creatorSlot = self.index;
            s.creatorGen = self.gen;
            // The generation carries on, so that no old waiter mistakes it.
            s.count.store((s.count.load(std::memory_order_relaxed) & ~kPostCountMask) + (fState ? 1 : 0),
                          std::memory_order_relaxed);
            return NO_ERROR;
        },
        [](EventSlot &) { return true; });
    if (rc == NO_ERROR) {
        *phev = h;
    }
    return rc;
}

APIRET DosCloseEventSem(HEV h) {
    return CloseSlot<EventKind>(h, [](EventSlot &s, uint32_t) -> APIRET {
        // Threads still waiting (or a count left by a waiter that died) do
        // not keep the event: the waiters wake and find the handle gone.
        RetireEvent(s);
        return NO_ERROR;
    });
}

APIRET DosPostEventSem(HEV h) {
    Region *r = nullptr;
    uint32_t index = 0;
    APIRET rc = Lookup<EventKind>(h, r, index);
    if (rc != NO_ERROR) {
        return rc;
    }
    EventSlot &s = r->events[index];
    // A new generation releases every thread waiting now, even if a reset
    // comes before it wakes; the count stops at its limit.
    uint32_t old = s.count.load();
    uint32_t next;
    do {
        uint32_t posts = old & kPostCountMask;
        next = (old & ~kPostCountMask) + kPostGenStep + (posts == kPostCountMask ? posts : posts + 1);
    } while (!s.count.compare_exchange_weak(old, next));
    if (s.waiters.load() != 0) {
        FutexWake(&s.count, INT_MAX);
    }
    return (old & kPostCountMask) != 0 ? ERROR_ALREADY_POSTED : NO_ERROR;
}

APIRET DosWaitEventSem(HEV h, ULONG ulTimeout) {
    Region *r = nullptr;
    uint32_t index = 0;
    APIRET rc = Lookup<EventKind>(h, r, index);
    if (rc != NO_ERROR) {
        return rc;
    }
    EventSlot &s = r->events[index];
    // A post made from here on releases this wait, whatever resets follow.
    uint32_t since = s.count.load();
    if ((since & kPostCountMask) != 0) {
        return NO_ERROR;
    }
    if (ulTimeout == SEM_IMMEDIATE_RETURN) {
        return ERROR_TIMEOUT;
    }
    uint64_t deadline = DeadlineAfter(ulTimeout);
    // A post usually follows soon: look for a few microseconds before
    // sleeping.
    LookAWhile([&] { return s.count.load(std::memory_order_acquire) != since; });
    for (;;) {
        s.waiters.fetch_add(1);
        bool inTime = true;
        if (s.count.load() == since) {
            inTime = FutexWait(&s.count, since, deadline);
        }
        s.waiters.fetch_sub(1);
        if (!Decode<EventKind>(*r, h, index)) {
            return ERROR_INVALID_HANDLE;
        }
        // Only posts change the generation; a reset alone leaves it.
        if ((s.count.load() & ~kPostCountMask) != (since & ~kPostCountMask)) {
            return NO_ERROR;
        }
        if (!inTime || (deadline != UINT64_MAX && MonotonicNs() >= deadline)) {
            return ERROR_TIMEOUT;
        }
    }
}

APIRET DosResetEventSem(HEV h, ULONG *pulPostCt) {
    Region *r = nullptr;
    uint32_t index = 0;
    APIRET rc = Lookup<EventKind>(h, r, index);
    if (rc != NO_ERROR) {
        return rc;
    }
    std::atomic<uint32_t> &word = r->events[index].count;
    uint32_t old = word.load();
    while (!word.compare_exchange_weak(old, old & ~kPostCountMask)) {
    }
    uint32_t posts = old & kPostCountMask;
    if (pulPostCt) {
        *pulPostCt = posts;
    }
    return posts == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
}

namespace {

// The holder's thread id in the word that glibc keeps it in; read with a
// plain load, which leaves the line to the holder.
bool MutexHeld(MutexSlot &s) { return __atomic_load_n(&s.mtx.__data.__lock, __ATOMIC_RELAXED) != 0; }

// How long a waiter that was woken looks for the moment the lock is free.
constexpr uint64_t kCatchNs = 5000;
// Sleeps are cut into slices: a holder that died, a wake that reached
// nobody, or a holder that went away within its turn (no wake), costs a
// waiter at most one.
constexpr uint64_t kSleepSliceNs = 1000000;
// While others wait, a holder that takes the mutex again at once keeps it
// for this long before a release wakes the next of them; "at once" is
// within kAgainNs of its release before.
constexpr uint64_t kTurnNs = 200000;
constexpr uint64_t kAgainNs = 20000;

// A busy mutex: sleeps on the slot's turn until a release wakes it, then
// looks for a while for the lock to come free, as its holds are short.
// Gives what pthread_mutex_trylock last gave, or ETIMEDOUT.
int WaitForMutex(MutexSlot &s, ULONG ulTimeout) {
    const uint64_t deadline = DeadlineAfter(ulTimeout);
    for (;;) {
        s.sleepers.fetch_add(1, std::memory_order_seq_cst);
        uint32_t turn = s.turn.load(std::memory_order_seq_cst);
        int rc = pthread_mutex_trylock(&s.mtx);
        bool woken = false;
        if (rc == EBUSY) {
            uint64_t now = MonotonicNs();
            if (now >= deadline) {
                s.sleepers.fetch_sub(1, std::memory_order_seq_cst);
                return ETIMEDOUT;
            }
            woken = FutexWait(&s.turn, turn, std::min(deadline, now + kSleepSliceNs));
        }
        s.sleepers.fetch_sub(1, std::memory_order_seq_cst);
        if (rc != EBUSY) {
            return rc;
        }
        if (s.turn.load(std::memory_order_relaxed) != turn) {
            s.wakeSent.store(0, std::memory_order_seq_cst);
        } else if (!woken) {
            // A slice ended: a wake may have reached nobody.
            s.wakeSent.store(0, std::memory_order_seq_cst);
        }
        const uint64_t until = MonotonicNs() + kCatchNs;
        for (unsigned i = 0;; ++i) {
            if (!MutexHeld(s)) {
                rc = pthread_mutex_trylock(&s.mtx);
                if (rc != EBUSY) {
                    return rc;
                }
            }
            __builtin_ia32_pause();
            if ((i & 63) == 63 && MonotonicNs() > until) {
                break;
            }
        }
    }
}

} // namespace

// Request and release are the paths every trace line takes; kept apart so
// that creation can take an initially owned mutex through them.
APIRET DosRequestMutexSem(HMTX h, ULONG ulTimeout) {
    Region *r = nullptr;
    uint32_t index = 0;
    APIRET rc = Lookup<MutexKind>(h, r, index);
    if (rc != NO_ERROR) {
        return rc;
    }
    MutexSlot &s = r->mutexes[index];
    // Uncontended (or nested) requests need no clock.
    int lrc = pthread_mutex_trylock(&s.mtx);
    if (lrc == EBUSY && ulTimeout != SEM_IMMEDIATE_RETURN) {
        lrc = WaitForMutex(s, ulTimeout);
    }
    switch (lrc) {
        case 0: break;
        case EOWNERDEAD:
            // The holder died: its nesting does not carry over to us.
            pthread_mutex_consistent(&s.mtx);
            s.depth = 0;
            break;
        case EBUSY:
        case ETIMEDOUT: return ERROR_TIMEOUT;
        case EAGAIN: return ERROR_TOO_MANY_SEM_REQUESTS;
        case ENOTRECOVERABLE: return ERROR_SEM_OWNER_DIED;
        default: return ERROR_INVALID_HANDLE;
    }
    if (!Decode<MutexKind>(*r, h, index)) {
        // Closed while we waited.
        pthread_mutex_unlock(&s.mtx);
        return ERROR_INVALID_HANDLE;
    }
    if (s.depth == 0) {
        s.ownerPid = CurrentPid();
        s.ownerTid = CurrentTid();
    }
    ++s.depth;
    return NO_ERROR;
}

APIRET DosReleaseMutexSem(HMTX h) {
    Region *r = nullptr;
    uint32_t index = 0;
    APIRET rc = Lookup<MutexKind>(h, r, index);
    if (rc != NO_ERROR) {
        return rc;
    }
    MutexSlot &s = r->mutexes[index];
    if (!OwnedByCaller(s)) {
        return ERROR_NOT_OWNER;
    }
    if (--s.depth == 0) {
        s.ownerPid = 0;
        s.ownerTid = 0;
    }
    if (pthread_mutex_unlock(&s.mtx) != 0) {
        return ERROR_NOT_OWNER;
    }
    // One wake on its way at a time, and one a turn: a holder that takes the
    // lock again at once (a tracing loop) pays no system call for every
    // message, and keeps the lock for a turn before the next waiter is woken,
    // so that the lock is not handed from process to process, with its lines,
    // every few messages. A holder that comes back later wakes the next at
    // once; one that ends its loop within its turn leaves the waiters to the
    // end of their sleep's slice. (A sleeper that was killed stays counted:
    // then a wake may reach nobody, and the next waiter pays one slice of its
    // sleep.)
    if (s.sleepers.load(std::memory_order_seq_cst) != 0) {
        uint64_t now = MonotonicNs();
        bool again = now - s.releasedAt.load(std::memory_order_relaxed) < kAgainNs;
        s.releasedAt.store(now, std::memory_order_relaxed);
        if (s.wakeSent.load(std::memory_order_relaxed) == 0 &&
            (!again || now - s.wokenAt.load(std::memory_order_relaxed) >= kTurnNs) &&
            s.wakeSent.exchange(1, std::memory_order_seq_cst) == 0) {
            s.wokenAt.store(now, std::memory_order_relaxed);
            s.turn.fetch_add(1, std::memory_order_seq_cst);
            FutexWake(&s.turn, 1);
        }
    }
    return NO_ERROR;
}

void ResetSemaphoreLocalState() {
    for (auto &e : g_mutexOpens) {
        e = LocalOpen{0, 0};
    }
    for (auto &e : g_eventOpens) {
        e = LocalOpen{0, 0};
    }
}

APIRET DosOpenMutexSem(const char *pszName, HMTX *phmtx) { return OpenSlot<MutexKind>(pszName, phmtx); }

APIRET DosOpenEventSem(const char *pszName, HEV *phev) { return OpenSlot<EventKind>(pszName, phev); }

} // namespace veltplat::lnx
