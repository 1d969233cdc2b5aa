// The test implementation of the platform table. All state lives in the one
// installed FakePlatform and is guarded by one lock; hooks and exception
// handlers run outside it.
#include "veltplat_fake.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "fake_memory.h"
#include "linux/files_name.h"
#include "linux/saferead.h"

namespace veltplat::fake {

namespace {

// Lets tests drive code written against the Dos, Vio and related calls, with semaphores, shared
// memory, queues, files, popups and keys kept in ordinary containers. BuildTable fills the table
// with the functions here; they find the state through F(), take the lock, count the call in
// Impl::Enter and give back an injected result before making their own checks. The FakePlatform
// methods work on the same Impl from the test's side: they script input, plant faults and read
// back what was recorded. Several processes are played by changing one current PID, against which
// block holders and queue owners are checked. A FakePlatform must exist before a table entry is
// called, otherwise F() aborts.
constexpr size_t kEntries = static_cast<size_t>(Entry::Count);

// clang-format off
const char *const kEntryNames[kEntries] = {
    "DosCreateMutexSem", "DosOpenMutexSem", "DosRequestMutexSem", "DosReleaseMutexSem", "DosCloseMutexSem",
    "DosCreateEventSem", "DosOpenEventSem", "DosPostEventSem", "DosWaitEventSem", "DosResetEventSem",
    "DosCloseEventSem", "DosAllocSharedMem", "DosGetSharedMem", "DosGiveSharedMem", "DosFreeMem",
    "DosSubSetMem", "DosSubUnsetMem", "DosSubAllocMem", "DosSubFreeMem", "DosCreateQueue",
    "DosOpenQueue", "DosWriteQueue", "DosReadQueue", "DosCloseQueue", "DosExitList",
    "DosGetInfoBlocks", "DosQueryModuleName", "DosSleep", "DosExit", "DosGetDateTime",
    "DosBeep", "DosOpen", "DosWrite", "DosClose", "DosDelete",
    "FileExists", "VioPopUp", "VioWrtTTY", "VioEndPopUp", "GetCh",
    "DosSetExceptionHandler", "DosUnsetExceptionHandler", "SafeRead", "GetSharedSegment",
    "SetAfterForkHook", "MapSharedSegment", "ProcessAlive"};

constexpr ULONG kSubHeader = 64; // bytes the heap keeps for itself at its start
// Suballocation sizes round up to this grain, so a request for 1 byte takes 8 and one for 9 takes
// 16.
constexpr ULONG kSubGrain = 8;
constexpr ULONG kQueueNameMax = 127;

// One planted failure. `at` is an absolute call number, compared with the running count in
// Impl::calls, so it does not shift when other faults are added or cleared.
struct Fault {
    unsigned at;
    APIRET rc;
    Persist persist;
    bool spent = false;
};
// clang-format on

struct Mutex {
    // Owner 0 means free, which is why thread ids are handed out from 1. While a thread owns the
    // mutex, `count` is its nesting depth and must fall to 0 before anyone else can take it.
    TID owner = 0;
    ULONG count = 0;
    // Opening hands out no new number: it raises this count on the same handle value. The
    // semaphore goes away when closes match the create plus all opens.
    unsigned opens = 1;
};

// Posts pile up until a reset. Any value above 0 counts as posted, so a wait does not use one up.
struct Event {
    ULONG posts = 0;
    unsigned opens = 1;
};

// A shared block and the processes that hold it. Getting or giving adds a PID to the set, so
// repeated gets by one process still need just one free.
struct Block {
    size_t size;
    ULONG flags;
    std::set<PID> holders;
};

// The bookkeeping of a suballocated heap lives here and not in the heap's own memory, so a caller
// that overruns a piece cannot damage it. `allocs` maps each piece's start address to its rounded
// size; free space is whatever lies between the pieces.
struct SubHeap {
    uintptr_t base;
    ULONG size;
    std::map<uintptr_t, ULONG> allocs;
};

// A queue stays in the vector after it is closed, with `open` false, so that the indexes held by
// handles remain right. `elements` is kept in read order: the front is what the next read returns.
struct Queue {
    std::string name;
    PID owner;
    ULONG order;
    bool open = true;
    std::deque<QueueElement> elements;
};

struct QueueHandle {
    // An index and not a pointer, because adding a queue can move the vector's contents.
    size_t queue; // index into queues
    PID opener;
    bool owner; // the creating handle
};

// Holds the file's key and not its bytes, so each write looks the contents up again and a delete
// or truncation in between leaves nothing dangling. Each handle has its own position.
struct OpenFile {
    std::string key;
    size_t pos = 0;
    bool canWrite;
};

struct ExitRoutine {
    unsigned order;
    // Order of adding, used to settle ties between routines with the same `order`.
    unsigned long seq;
    PFNEXITLIST pfn;
};

// Per-thread blocks, as the real layer keeps them.
thread_local TIB2 t_tib2;
thread_local TIB t_tib;
// Head of this thread's handler chain, newest record first. The records belong to the callers,
// typically in their stack frames; this only links them.
thread_local EXCEPTIONREGISTRATIONRECORD *t_chain = nullptr;

// Compares queue names without regard to case, so "\QUEUES\LOG" and "\queues\log" are the same
// queue. The casts matter: tolower is undefined for the negative values a plain char can hold.
bool SameQueueName(const std::string &a, const std::string &b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

struct FakePlatform::Impl {
    // Mutable so that the const query methods of FakePlatform can take it too.
    mutable std::recursive_mutex lock;
    // The _any form is needed because std::condition_variable waits only on a std::mutex. It is
    // signalled when a mutex semaphore becomes free.
    std::condition_variable_any changed;
    PLATFORMAPI table{};

    // Counts calls since construction, including those that were made to fail. Faults are placed
    // relative to it, so it must not be reset while faults are pending.
    std::array<unsigned, kEntries> calls{};
    std::array<unsigned, kEntries> failures{};
    std::array<std::vector<Fault>, kEntries> faults;

    // The process that table calls act as. Changing it is how one test plays several processes.
    PID pid = 100;
    PID ppid = 1;
    ULONG type = PT_WINDOWABLEVIO;
    HMODULE hmod = 0x0101;
    std::string modulePath = "/opt/fake/bin/fakeapp";
    DATETIME now{14, 16, 50, 57, 19, 6, 1995, 0, 1};
    // Must contain `pid`: SetProcessId and SimulateFork add the new one, and EndProcess refuses to
    // remove the current one.
    std::set<PID> live{100};
    std::map<std::thread::id, TID> tids;
    TID nextTid = 1;
    PIB pib{};

    bool exitThrows = true;
    std::vector<ProcessExit> exits;
    std::vector<ExitRoutine> exitList;
    unsigned long exitSeq = 0;
    bool exitRunning = false;
    unsigned exitDone = 0;

    std::vector<BeepRecord> beeps;
    std::deque<int> keys;
    std::vector<int> keysRead;
    std::vector<PopupRecord> popups;
    // While this is true, popups.back() is the popup on screen, and text and keys are added to it.
    // Ended popups stay in the vector as a record.
    bool popupUp = false;

    std::map<std::string, std::string> files;
    std::vector<std::string> deletes;
    std::map<HFILE, OpenFile> openFiles;
    HFILE nextFile = 100;

    std::vector<Queue> queues;
    std::map<HQUEUE, QueueHandle> queueHandles;
    HQUEUE nextQueue = 1;
    std::vector<QueueWrite> queueWrites;
    std::function<void(const QueueWrite &)> onQueueWrite;

    std::map<HMTX, Mutex> mutexes;
    std::map<HEV, Event> events;
    // One counter serves mutexes and events, so a mutex handle is never also a valid event handle
    // and mixing them up gives ERROR_INVALID_HANDLE.
    ULONG nextSem = 0x1000;
    // Upper limit in milliseconds on a mutex wait, so that a deadlock in the code under test ends
    // in ERROR_TIMEOUT instead of a hang.
    ULONG mutexWaitCap = 5000;

    LowArena arena;
    // Keyed by start address. SubSetMem relies on the ordering to find the block that an address
    // falls in.
    std::map<uintptr_t, Block> blocks;
    std::vector<SubHeap> heaps;
    std::vector<GiveRecord> gives;
    // Comes straight from the arena and is not entered in `blocks`, so it has no holders, cannot
    // be freed through DosFreeMem and is not counted by LiveBlocks.
    void *segment = nullptr;
    std::vector<PFNAFTERFORK> forkHooks;

    // Counts the call; the injected result when it is to fail.
    std::optional<APIRET> Enter(Entry e) {
        // The call is counted before the faults are looked at, so the first call has number 1.
        // With a fault at 5, Persist::Once fails call 5 alone and Persist::FromThenOn fails 5, 6,
        // 7 and so on. Faults are tried in the order they were planted and the first match wins.
        // An injected NO_ERROR is still a result: the caller returns it without doing the work.
        size_t i = static_cast<size_t>(e);
        unsigned n = ++calls[i];
        for (Fault &f : faults[i]) {
            if (f.spent) {
                continue;
            }
            if (n == f.at || (f.persist == Persist::FromThenOn && n > f.at)) {
                if (f.persist == Persist::Once) {
                    f.spent = true;
                }
                ++failures[i];
                return f.rc;
            }
        }
        return std::nullopt;
    }

    // Gives the calling thread its id, assigning the next free number the first time that thread
    // is seen. SetThreadId can put another number in its place. Call with the lock held, since it
    // may write to the map.
    TID Tid() {
        auto id = std::this_thread::get_id();
        auto it = tids.find(id);
        if (it != tids.end()) {
            return it->second;
        }
        TID t = nextTid++;
        tids[id] = t;
        return t;
    }

    Block *FindBlock(const void *pb) {
        auto it = blocks.find(reinterpret_cast<uintptr_t>(pb));
        return it == blocks.end() ? nullptr : &it->second;
    }

    // A block returns when no live process holds it.
    void ReclaimIfUnheld(uintptr_t at) {
        auto it = blocks.find(at);
        if (it == blocks.end()) {
            return;
        }
        // Holders are tested against the live set as well, so a PID that was recorded but has
        // since ended does not keep the block.
        bool held = std::any_of(it->second.holders.begin(), it->second.holders.end(),
                                [&](PID p) { return live.count(p) != 0; });
        if (!held) {
            // Heaps inside the block go first. A record left behind would describe memory that the
            // arena may hand out again, and FindHeap could match it for an unrelated block.
            heaps.erase(std::remove_if(heaps.begin(), heaps.end(),
                                       [&](const SubHeap &h) { return h.base >= at && h.base < at + it->second.size; }),
                        heaps.end());
            arena.Release(reinterpret_cast<void *>(at));
            blocks.erase(it);
        }
    }

    SubHeap *FindHeap(const void *base) {
        for (SubHeap &h : heaps) {
            if (h.base == reinterpret_cast<uintptr_t>(base)) {
                return &h;
            }
        }
        return nullptr;
    }

    // Turns a handle into its queue, and through `handle` into the handle record as well. The
    // queue may already be closed, so callers test `open` themselves. The pointer is good only
    // until a queue is added.
    Queue *HandleQueue(HQUEUE hq, QueueHandle **handle = nullptr) {
        auto it = queueHandles.find(hq);
        if (it == queueHandles.end()) {
            return nullptr;
        }
        if (handle) {
            *handle = &it->second;
        }
        return &queues[it->second.queue];
    }

    // Closed queues are passed over, which frees their name for a new queue while old handles
    // still lead to the old one.
    Queue *NamedQueue(const std::string &name) {
        for (Queue &q : queues) {
            if (q.open && SameQueueName(q.name, name)) {
                return &q;
            }
        }
        return nullptr;
    }
};

namespace {

std::atomic<FakePlatform::Impl *> g_fake{nullptr};

// Every table entry starts here. Without a live FakePlatform there is no state to work on and no
// lock to take, so the process stops with a message instead of going on with a null pointer.
FakePlatform::Impl &F() {
    FakePlatform::Impl *f = g_fake.load();
    if (!f) {
        std::fprintf(stderr, "veltplat_fake: a table entry was called with no FakePlatform alive\n");
        std::abort();
    }
    return *f;
}

using Lock = std::unique_lock<std::recursive_mutex>;

// Opens a table entry: it declares `f` and the lock `lk` in the entry's own scope, so the lock is
// held until the entry returns. An injected result comes back before any argument is checked or
// output written. It must be the first statement, and it fits only entries that return an APIRET.
#define FAKE_ENTER(entry)                                                                                              \
    FakePlatform::Impl &f = F();                                                                                       \
    Lock lk(f.lock);                                                                                                   \
    if (auto injected = f.Enter(Entry::entry)) {                                                                       \
        return *injected;                                                                                              \
    }

// ---- Semaphores of both kinds ---------------------------------------------------

// Unnamed only, as in the real layer.
APIRET CheckCreateSem(const char *pszName, const ULONG *ph, ULONG flAttr) {
    // A bad pointer or flag is reported ahead of a name, so a call with both faults gets
    // ERROR_INVALID_PARAMETER. DC_SEM_SHARED is the one flag accepted.
    if (!ph || (flAttr & ~DC_SEM_SHARED) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (pszName) {
        return ERROR_INVALID_NAME;
    }
    return NO_ERROR;
}

// Another handle to a semaphore of `sems` (called under the fake's lock).
template <typename Map>
APIRET OpenSem(Map &sems, const char *pszName, const ULONG *ph) {
    // `*ph` is an input here: it names the semaphore to open and is left as it is. A name finds
    // nothing, since semaphores are created without one.
    if (!ph) {
        return ERROR_INVALID_PARAMETER;
    }
    if (pszName) {
        return ERROR_SEM_NOT_FOUND;
    }
    auto it = sems.find(*ph);
    if (it == sems.end()) {
        return ERROR_INVALID_HANDLE;
    }
    ++it->second.opens;
    return NO_ERROR;
}

// ---- Mutex semaphores ----------------------------------------------------------

APIRET CreateMutexSem(const char *pszName, HMTX *phmtx, ULONG flAttr, BOOL32 fState) {
    FAKE_ENTER(DosCreateMutexSem)
    if (APIRET rc = CheckCreateSem(pszName, phmtx, flAttr); rc != NO_ERROR) {
        return rc;
    }
    HMTX h = f.nextSem++;
    Mutex m;
    // Created as owned, the mutex belongs to the calling thread with one request already counted,
    // so one release frees it.
    if (fState) {
        m.owner = f.Tid();
        m.count = 1;
    }
    f.mutexes[h] = m;
    *phmtx = h;
    return NO_ERROR;
}

APIRET OpenMutexSem(const char *pszName, HMTX *phmtx) {
    FAKE_ENTER(DosOpenMutexSem)
    return OpenSem(f.mutexes, pszName, phmtx);
}

// Takes the mutex if it is free or already owned by this thread, otherwise sleeps until a release
// or the deadline. An indefinite timeout of 0xFFFFFFFF is cut to the cap, 5000 ms by default, and
// then ends in ERROR_TIMEOUT. A timeout of 0 gives one try.
APIRET RequestMutexSem(HMTX h, ULONG ulTimeout) {
    FAKE_ENTER(DosRequestMutexSem)
    TID me = f.Tid();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ulTimeout, f.mutexWaitCap));
    for (;;) {
        // Looked up afresh on each pass, because the wait lets go of the lock and another thread
        // may close and erase the mutex meanwhile. A reference kept across the wait could dangle.
        auto it = f.mutexes.find(h);
        if (it == f.mutexes.end()) {
            return ERROR_INVALID_HANDLE;
        }
        Mutex &m = it->second;
        if (m.owner == 0 || m.owner == me) {
            // The nesting depth stops at 65535, and the refused request leaves it unchanged.
            if (m.count == 0xFFFFu) {
                return ERROR_TOO_MANY_SEM_REQUESTS;
            }
            m.owner = me;
            ++m.count;
            return NO_ERROR;
        }
        if (f.changed.wait_until(lk, deadline) == std::cv_status::timeout) {
            // The mutex may have been released just as the time ran out. If it is free now, the
            // loop goes round once more and takes it instead of reporting a timeout.
            it = f.mutexes.find(h);
            if (it == f.mutexes.end() || (it->second.owner != 0 && it->second.owner != me)) {
                return ERROR_TIMEOUT;
            }
        }
    }
}

// Undoes one request. After three nested requests by a thread, the first two releases only lower
// the count; the third clears the owner and wakes the waiters.
APIRET ReleaseMutexSem(HMTX h) {
    FAKE_ENTER(DosReleaseMutexSem)
    auto it = f.mutexes.find(h);
    if (it == f.mutexes.end()) {
        return ERROR_INVALID_HANDLE;
    }
    Mutex &m = it->second;
    if (m.owner != f.Tid() || m.count == 0) {
        return ERROR_NOT_OWNER;
    }
    if (--m.count == 0) {
        m.owner = 0;
        // All waiters are woken because the one condition serves every mutex: a single wake-up
        // could go to a thread waiting for a different one.
        f.changed.notify_all();
    }
    return NO_ERROR;
}

APIRET CloseMutexSem(HMTX h) {
    FAKE_ENTER(DosCloseMutexSem)
    auto it = f.mutexes.find(h);
    if (it == f.mutexes.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // The owner has to release before closing, and the open count is not touched when this is
    // refused.
    if (it->second.owner == f.Tid()) {
        return ERROR_SEM_BUSY;
    }
    if (--it->second.opens == 0) {
        f.mutexes.erase(it);
    }
    return NO_ERROR;
}

// ---- Event semaphores ----------------------------------------------------------

APIRET CreateEventSem(const char *pszName, HEV *phev, ULONG flAttr, BOOL32 fState) {
    FAKE_ENTER(DosCreateEventSem)
    if (APIRET rc = CheckCreateSem(pszName, phev, flAttr); rc != NO_ERROR) {
        return rc;
    }
    HEV h = f.nextSem++;
    Event e;
    // An event created as posted starts with one post, so the first reset reports 1.
    e.posts = fState ? 1 : 0;
    f.events[h] = e;
    *phev = h;
    return NO_ERROR;
}

APIRET OpenEventSem(const char *pszName, HEV *phev) {
    FAKE_ENTER(DosOpenEventSem)
    return OpenSem(f.events, pszName, phev);
}

// The post is counted even when the answer is ERROR_ALREADY_POSTED. Two posts return NO_ERROR and
// then ERROR_ALREADY_POSTED, and the next reset reports 2.
APIRET PostEventSem(HEV h) {
    FAKE_ENTER(DosPostEventSem)
    auto it = f.events.find(h);
    if (it == f.events.end()) {
        return ERROR_INVALID_HANDLE;
    }
    return it->second.posts++ == 0 ? NO_ERROR : ERROR_ALREADY_POSTED;
}

// Does not block, whatever the timeout: an event without posts answers ERROR_TIMEOUT at once. A
// test therefore has to post before the code under test waits.
APIRET WaitEventSem(HEV h, ULONG) {
    FAKE_ENTER(DosWaitEventSem)
    auto it = f.events.find(h);
    if (it == f.events.end()) {
        return ERROR_INVALID_HANDLE;
    }
    return it->second.posts != 0 ? NO_ERROR : ERROR_TIMEOUT;
}

APIRET ResetEventSem(HEV h, ULONG *pulPostCt) {
    FAKE_ENTER(DosResetEventSem)
    auto it = f.events.find(h);
    if (it == f.events.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // The old count is written out even when it is 0 and the call answers ERROR_ALREADY_RESET.
    ULONG was = it->second.posts;
    if (pulPostCt) {
        *pulPostCt = was;
    }
    it->second.posts = 0;
    return was == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
}

APIRET CloseEventSem(HEV h) {
    FAKE_ENTER(DosCloseEventSem)
    auto it = f.events.find(h);
    if (it == f.events.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if (--it->second.opens == 0) {
        f.events.erase(it);
    }
    return NO_ERROR;
}

// ---- Shared memory and suballocation -------------------------------------------

constexpr ULONG kAllocFlags = PAG_READ | PAG_WRITE | PAG_EXECUTE | PAG_COMMIT | OBJ_TILE | OBJ_GETTABLE | OBJ_GIVEABLE;

// Creates a block held by the current process alone. At least one of the read, write and execute
// flags is required; unknown flags, a zero size or a name are refused. The flags are kept because
// they decide later whether the block may be got or given.
APIRET AllocSharedMem(PVOID *ppb, const char *pszName, ULONG cb, ULONG flag) {
    FAKE_ENTER(DosAllocSharedMem)
    if (!ppb || cb == 0 || (flag & ~kAllocFlags) != 0 || (flag & (PAG_READ | PAG_WRITE | PAG_EXECUTE)) == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (pszName) {
        return ERROR_INVALID_NAME;
    }
    void *p = f.arena.Allocate(cb);
    if (!p) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    f.blocks[reinterpret_cast<uintptr_t>(p)] = Block{cb, flag, {f.pid}};
    *ppb = p;
    return NO_ERROR;
}

// Makes the current process a holder. `pb` must be the exact start of a block, not an address
// inside it, and a second get by the same process changes nothing.
APIRET GetSharedMem(PVOID pb, ULONG) {
    FAKE_ENTER(DosGetSharedMem)
    Block *b = f.FindBlock(pb);
    if (!b || !(b->flags & OBJ_GETTABLE)) {
        return ERROR_INVALID_ADDRESS;
    }
    b->holders.insert(f.pid);
    return NO_ERROR;
}

APIRET GiveSharedMem(PVOID pb, PID pid, ULONG flag) {
    FAKE_ENTER(DosGiveSharedMem)
    Block *b = f.FindBlock(pb);
    if (!b) {
        return ERROR_INVALID_ADDRESS;
    }
    if (!(b->flags & OBJ_GIVEABLE)) {
        return ERROR_ACCESS_DENIED;
    }
    // A dead process cannot be made a holder. The checks run in the order address, permission,
    // target, so the result shows the first thing that was wrong.
    if (f.live.count(pid) == 0) {
        return ERROR_INVALID_PROCID;
    }
    b->holders.insert(pid);
    f.gives.push_back(GiveRecord{reinterpret_cast<uintptr_t>(pb), pid, flag});
    return NO_ERROR;
}

// Drops the current process's hold; the memory goes back to the arena when no live holder is left.
// A second free by the same process gives ERROR_INVALID_ADDRESS, even if others still hold the
// block.
APIRET FreeMem(PVOID pb) {
    FAKE_ENTER(DosFreeMem)
    Block *b = f.FindBlock(pb);
    if (!b || b->holders.erase(f.pid) == 0) {
        return ERROR_INVALID_ADDRESS;
    }
    f.ReclaimIfUnheld(reinterpret_cast<uintptr_t>(pb));
    return NO_ERROR;
}

APIRET SubSetMem(PVOID pbBase, ULONG flag, ULONG cb) {
    FAKE_ENTER(DosSubSetMem)
    if ((flag & ~(DOSSUB_INIT | DOSSUB_SPARSE_OBJ | DOSSUB_SERIALIZE | DOSSUB_GROW)) != 0 || (flag & DOSSUB_GROW)) {
        return ERROR_DOSSUB_BADFLAG;
    }
    if (!pbBase) {
        return ERROR_INVALID_PARAMETER;
    }
    // The size is rounded down to the grain, and the heap needs its 64 reserved bytes plus room
    // for one grain. So 79 becomes 72 and is accepted, while 71 becomes 64 and is refused.
    ULONG size = cb / kSubGrain * kSubGrain;
    if (size < kSubHeader + kSubGrain) {
        return ERROR_DOSSUB_BADSIZE;
    }
    uintptr_t base = reinterpret_cast<uintptr_t>(pbBase);
    // upper_bound finds the first block starting above `base`, so the one before it is the last
    // that starts at or below it. If `base` lies past that block's end, the size check after the
    // step back catches it.
    auto it = f.blocks.upper_bound(base);
    if (it == f.blocks.begin()) {
        return ERROR_INVALID_PARAMETER;
    }
    --it;
    if (base + size > it->first + it->second.size) {
        return ERROR_INVALID_PARAMETER; // the heap must lie in one block
    }
    SubHeap *h = f.FindHeap(pbBase);
    // Without DOSSUB_INIT the call only attaches: the heap must exist already and have the same
    // rounded size.
    if (!(flag & DOSSUB_INIT)) {
        if (!h) {
            return ERROR_INVALID_PARAMETER;
        }
        return h->size == size ? NO_ERROR : ERROR_DOSSUB_BADSIZE;
    }
    // Initialising an existing heap again forgets all its pieces, so addresses handed out before
    // can no longer be freed and their space may be handed out anew.
    if (h) {
        *h = SubHeap{base, size, {}};
    } else {
        f.heaps.push_back(SubHeap{base, size, {}});
    }
    return NO_ERROR;
}

// Reports whether a heap starts at `pbBase` and changes nothing. Heap records are dropped when
// their block is reclaimed.
APIRET SubUnsetMem(PVOID pbBase) {
    FAKE_ENTER(DosSubUnsetMem)
    return f.FindHeap(pbBase) ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

APIRET SubAllocMem(PVOID pbBase, PVOID *ppb, ULONG cb) {
    FAKE_ENTER(DosSubAllocMem)
    if (!ppb) {
        return ERROR_INVALID_PARAMETER;
    }
    SubHeap *h = f.FindHeap(pbBase);
    if (!h) {
        return ERROR_INVALID_PARAMETER;
    }
    // This test also keeps the rounding below from overflowing, since `cb` is at most the heap
    // size.
    if (cb == 0 || cb > h->size) {
        return ERROR_DOSSUB_BADSIZE;
    }
    ULONG want = (cb + kSubGrain - 1) / kSubGrain * kSubGrain;
    // First fit: walk the pieces in address order and stop at the first gap that is large enough.
    // With pieces at base+64 (16 bytes) and base+96 (8 bytes), a request for 16 finds no gap at
    // +64, moves to +80, sees 96 - 80 = 16 and takes +80. If no gap fits, `at` ends up after the
    // last piece and the space up to the heap's end is tried.
    uintptr_t at = h->base + kSubHeader;
    for (const auto &[start, size] : h->allocs) {
        if (start - at >= want) {
            break;
        }
        at = start + size;
    }
    if (at + want > h->base + h->size) {
        return ERROR_DOSSUB_NOMEM;
    }
    h->allocs[at] = want;
    // The whole rounded piece is filled with a non-zero byte, so callers cannot count on fresh
    // memory being zero.
    std::memset(reinterpret_cast<void *>(at), 0xCD, want);
    *ppb = reinterpret_cast<void *>(at);
    return NO_ERROR;
}

APIRET SubFreeMem(PVOID pbBase, PVOID pb, ULONG cb) {
    FAKE_ENTER(DosSubFreeMem)
    SubHeap *h = f.FindHeap(pbBase);
    if (!h) {
        return ERROR_INVALID_PARAMETER;
    }
    auto it = h->allocs.find(reinterpret_cast<uintptr_t>(pb));
    if (it == h->allocs.end()) {
        return ERROR_DOSSUB_OVERLAP; // not handed out: freeing it again would overlap free space
    }
    // The caller's size is rounded the same way as at allocation, so a piece requested as 13 bytes
    // may be freed with anything from 13 to 16. A mismatch leaves the piece allocated.
    ULONG want = (cb + kSubGrain - 1) / kSubGrain * kSubGrain;
    if (cb == 0 || want != it->second) {
        return ERROR_DOSSUB_BADSIZE;
    }
    h->allocs.erase(it);
    return NO_ERROR;
}

// ---- Queues ----------------------------------------------------------------------

bool QueueNameOk(const char *psz) {
    if (!psz) {
        return false;
    }
    // Reads at most 128 bytes, one more than the limit, which is enough to tell a name of 127
    // characters from one that is too long.
    size_t n = strnlen(psz, kQueueNameMax + 1);
    return n != 0 && n <= kQueueNameMax;
}

APIRET CreateQueue(HQUEUE *phq, ULONG ulPriority, const char *pszName) {
    FAKE_ENTER(DosCreateQueue)
    if (!phq || (ulPriority & ~7u) != 0 || (ulPriority & 3u) > QUE_PRIORITY) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!QueueNameOk(pszName)) {
        return ERROR_QUE_INVALID_NAME;
    }
    if (f.NamedQueue(pszName)) {
        return ERROR_QUE_DUPLICATE;
    }
    f.queues.push_back(Queue{pszName, f.pid, ulPriority & 3u, true, {}});
    HQUEUE h = f.nextQueue++;
    // The new queue is the last in the vector, so its index is size minus 1. This handle is marked
    // as the owner's, which makes closing it close the queue itself.
    f.queueHandles[h] = QueueHandle{f.queues.size() - 1, f.pid, true};
    *phq = h;
    return NO_ERROR;
}

// Finds an open queue by name and returns a new handle along with the owner's PID. The handle is
// not an owner's, so closing it leaves the queue open.
APIRET OpenQueue(PID *ppid, HQUEUE *phq, const char *pszName) {
    FAKE_ENTER(DosOpenQueue)
    if (!ppid || !phq) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!QueueNameOk(pszName)) {
        return ERROR_QUE_INVALID_NAME;
    }
    Queue *q = f.NamedQueue(pszName);
    if (!q || f.live.count(q->owner) == 0) {
        return ERROR_QUE_NAME_NOT_EXIST;
    }
    HQUEUE h = f.nextQueue++;
    f.queueHandles[h] = QueueHandle{static_cast<size_t>(q - f.queues.data()), f.pid, false};
    *ppid = q->owner;
    *phq = h;
    return NO_ERROR;
}

// Puts an element in its read position, records the write and then calls the test's hook. It takes
// the lock by hand instead of through FAKE_ENTER, because the lock must end before the hook runs.
APIRET WriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority) {
    FakePlatform::Impl &f = F();
    QueueWrite written;
    std::function<void(const QueueWrite &)> hook;
    {
        Lock lk(f.lock);
        if (auto injected = f.Enter(Entry::DosWriteQueue)) {
            return *injected;
        }
        Queue *q = f.HandleQueue(hq);
        if (!q || !q->open || f.live.count(q->owner) == 0) {
            return ERROR_QUE_INVALID_HANDLE;
        }
        if (ulPriority > 15) {
            return ERROR_INVALID_PARAMETER;
        }
        QueueElement e{f.pid, ulRequest, cbData, reinterpret_cast<uintptr_t>(pbData), ulPriority};
        if (q->order == QUE_LIFO) {
            q->elements.push_front(e);
        } else if (q->order == QUE_PRIORITY) {
            // The element goes in front of the first one with a lower priority, hence behind those
            // of equal priority. With 9, 5, 5, 1 queued, a new 5 lands between the second 5 and
            // the 1.
            auto pos = std::find_if(q->elements.begin(), q->elements.end(),
                                    [&](const QueueElement &x) { return x.priority < ulPriority; });
            q->elements.insert(pos, e);
        } else {
            q->elements.push_back(e);
        }
        written = QueueWrite{q->name, hq, ulRequest, cbData, e.address, ulPriority, f.pid};
        f.queueWrites.push_back(written);
        // The hook is copied under the lock, so replacing it from another thread cannot pull it
        // away during the call. Being outside the lock lets it wait for other threads that use the
        // table.
        hook = f.onQueueWrite;
    }
    if (hook) {
        hook(written);
    }
    return NO_ERROR;
}

// Takes the front element, whatever the queue's order, as writing has already put it in place.
// Only the owning process may read, through any handle to the queue.
APIRET ReadQueue(HQUEUE hq, REQUESTDATA *pRequest, ULONG *pcbData, PVOID *ppbuf, ULONG ulTimeout, BYTE *pbPriority) {
    FAKE_ENTER(DosReadQueue)
    if (!pRequest || !pcbData || !ppbuf) {
        return ERROR_INVALID_PARAMETER;
    }
    Queue *q = f.HandleQueue(hq);
    if (!q || !q->open) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    if (q->owner != f.pid) {
        return ERROR_QUE_PROC_NOT_OWNED;
    }
    if (q->elements.empty()) {
        // An empty queue does not block. A request to return at once gets ERROR_QUE_EMPTY; any
        // other timeout is treated as having run out.
        return ulTimeout == SEM_IMMEDIATE_RETURN ? ERROR_QUE_EMPTY : ERROR_TIMEOUT;
    }
    QueueElement e = q->elements.front();
    q->elements.pop_front();
    pRequest->pid = e.writer;
    pRequest->ulData = e.request;
    *pcbData = e.length;
    *ppbuf = reinterpret_cast<PVOID>(e.address);
    if (pbPriority) {
        *pbPriority = static_cast<BYTE>(e.priority);
    }
    return NO_ERROR;
}

APIRET CloseQueueEntry(HQUEUE hq) {
    FAKE_ENTER(DosCloseQueue)
    QueueHandle *h = nullptr;
    Queue *q = f.HandleQueue(hq, &h);
    if (!q) {
        return ERROR_QUE_INVALID_HANDLE;
    }
    // Closing the owner's handle shuts the queue for everyone: other handles still exist, but
    // reads and writes through them give ERROR_QUE_INVALID_HANDLE. The flag is read before the
    // erase below, which destroys the record.
    if (h->owner) {
        q->open = false;
        q->elements.clear();
    }
    f.queueHandles.erase(hq);
    return NO_ERROR;
}

// ---- Process services ----------------------------------------------------------

APIRET ExitListEntry(ULONG ulOrderCode, PFNEXITLIST pfn) {
    FAKE_ENTER(DosExitList)
    ULONG function = ulOrderCode & 0xFFu;
    // The low byte is the function and the next one the order, so 0x0A01 means function 1 with
    // order 10. Anything above those 16 bits is refused.
    unsigned order = (ulOrderCode >> 8) & 0xFFu;
    if ((ulOrderCode >> 16) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    auto it = std::find_if(f.exitList.begin(), f.exitList.end(), [&](const ExitRoutine &r) { return r.pfn == pfn; });
    switch (function) {
        case EXLST_ADD:
            if (!pfn) {
                return ERROR_INVALID_PARAMETER;
            }
            if (it != f.exitList.end()) {
                // Adding a routine twice keeps one entry and moves it to the new order. Its
                // sequence number stays, so among equals it keeps its first place.
                it->order = order;
            } else {
                f.exitList.push_back(ExitRoutine{order, f.exitSeq++, pfn});
            }
            return NO_ERROR;
        case EXLST_REMOVE:
            if (!pfn) {
                return ERROR_INVALID_PARAMETER;
            }
            if (it == f.exitList.end()) {
                return ERROR_INVALID_FUNCTION;
            }
            f.exitList.erase(it);
            return NO_ERROR;
        case EXLST_EXIT:
            // Valid only while RunExitList is calling routines. It returns normally and counts the
            // routine as finished, so control goes back to the routine that called it.
            if (!f.exitRunning) {
                return ERROR_INVALID_FUNCTION;
            }
            ++f.exitDone;
            return NO_ERROR;
        default: return ERROR_INVALID_FUNCTION;
    }
}

APIRET GetInfoBlocks(TIB **pptib, PIB **pppib) {
    FAKE_ENTER(DosGetInfoBlocks)
    if (pptib) {
        // The thread's blocks are refilled on each call, so the chain pointer seen here is that of
        // the moment and goes stale when a handler is set or unset. The pointer itself stays good
        // for the life of the thread.
        t_tib2.tib2_ultid = f.Tid();
        t_tib2.tib2_ulpri = 0;
        t_tib.tib_ptib2 = &t_tib2;
        t_tib.tib_pexchain = t_chain;
        *pptib = &t_tib;
    }
    if (pppib) {
        // One process block is shared by all threads and overwritten on each such call. It lasts
        // as long as the FakePlatform.
        f.pib = PIB{f.pid, f.ppid, f.hmod, f.type};
        *pppib = &f.pib;
    }
    return NO_ERROR;
}

APIRET QueryModuleName(HMODULE hmod, ULONG cbName, char *pch) {
    FAKE_ENTER(DosQueryModuleName)
    if (!pch) {
        return ERROR_INVALID_PARAMETER;
    }
    if (hmod != f.hmod) {
        if (cbName > 0) {
            pch[0] = '\0';
        }
        return ERROR_INVALID_HANDLE;
    }
    // The terminating zero must fit as well: the default path has 21 characters and needs a buffer
    // of 22. On failure the buffer becomes an empty string, if it has any room.
    if (f.modulePath.size() + 1 > cbName) {
        if (cbName > 0) {
            pch[0] = '\0';
        }
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memcpy(pch, f.modulePath.c_str(), f.modulePath.size() + 1);
    return NO_ERROR;
}

// Returns at once; the call is only counted, so tests do not spend real time.
APIRET Sleep(ULONG) {
    FAKE_ENTER(DosSleep)
    return NO_ERROR;
}

// Records the exit and then by default throws ProcessExit, so the code after the call does not
// run, as after a real exit. With SetExitThrows(false) it returns to the caller. The throw comes
// after the lock's scope has ended.
void Exit(ULONG ulAction, ULONG ulResult) {
    FakePlatform::Impl &f = F();
    bool throws;
    {
        Lock lk(f.lock);
        f.Enter(Entry::DosExit); // counted; it cannot fail
        f.exits.push_back(ProcessExit{ulAction, ulResult});
        throws = f.exitThrows;
    }
    if (throws) {
        throw ProcessExit{ulAction, ulResult};
    }
}

APIRET GetDateTime(DATETIME *pdt) {
    FAKE_ENTER(DosGetDateTime)
    if (!pdt) {
        return ERROR_INVALID_PARAMETER;
    }
    *pdt = f.now;
    return NO_ERROR;
}

APIRET Beep(ULONG ulFrequency, ULONG ulDuration) {
    FAKE_ENTER(DosBeep)
    f.beeps.push_back(BeepRecord{ulFrequency, ulDuration});
    return NO_ERROR;
}

// ---- Files -------------------------------------------------------------------

APIRET Key(const char *pszName, std::string &key) {
    std::string leaf;
    APIRET rc = lnx::ParseDriveCName(pszName, leaf);
    if (rc == NO_ERROR) {
        // `key` is set only when the name parses. Files are stored under this form, so the table
        // entries and the test's methods must both come through here to meet the same file.
        key = "C:\\" + leaf;
    }
    return rc;
}

APIRET Open(const char *pszFileName, HFILE *phf, ULONG *pulAction, ULONG cbFile, ULONG ulAttribute, ULONG fsOpenFlags,
            ULONG fsOpenMode, PVOID peaop2) {
    FAKE_ENTER(DosOpen)
    if (!phf || !pulAction) {
        return ERROR_INVALID_PARAMETER;
    }
    // The open flags hold two choices: the low four bits for an existing file (0 fail, 1 open, 2
    // replace) and the next four for a missing one (0 fail, 1 create). So 0x12 replaces or
    // creates. Both being 0 is refused, since such an open could not succeed. A share mode is
    // required.
    ULONG ifExists = fsOpenFlags & 0x0Fu;
    ULONG ifNew = (fsOpenFlags & 0xF0u) >> 4;
    ULONG access = fsOpenMode & 0x7u;
    ULONG share = fsOpenMode & 0x70u;
    if ((fsOpenFlags & ~0xFFu) != 0 || ifExists > 2 || ifNew > 1 || (ifExists == 0 && ifNew == 0) ||
        (fsOpenMode & ~0x77F7u) != 0 || access > 2 || share == 0 || share > OPEN_SHARE_DENYNONE ||
        (ulAttribute & ~0x27u) != 0 || peaop2 != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    std::string key;
    APIRET rc = Key(pszFileName, key);
    if (rc != NO_ERROR) {
        return rc;
    }
    auto it = f.files.find(key);
    ULONG action;
    if (it == f.files.end()) {
        if (ifNew == 0) {
            return ERROR_OPEN_FAILED;
        }
        // A new or replaced file has `cbFile` zero bytes. When an existing file is merely opened,
        // `cbFile` is not used.
        f.files[key] = std::string(cbFile, '\0');
        action = FILE_CREATED;
    } else if (ifExists == 0) {
        return ERROR_OPEN_FAILED;
    } else if (ifExists == 2) {
        it->second.assign(cbFile, '\0');
        action = FILE_TRUNCATED;
    } else {
        action = FILE_EXISTED;
    }
    HFILE h = f.nextFile++;
    f.openFiles[h] = OpenFile{key, 0, access != OPEN_ACCESS_READONLY};
    *phf = h;
    *pulAction = action;
    return NO_ERROR;
}

// Writes at the handle's position and moves it on. Bytes are overwritten in place and the file
// grows only when the write passes its end: 6 bytes at position 0 of a 4-byte file leave 6 bytes,
// while 2 bytes leave all 4. If a truncation put the end before the position, the gap is filled
// with zeros.
APIRET Write(HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual) {
    FAKE_ENTER(DosWrite)
    if (pcbActual) {
        *pcbActual = 0;
    }
    if (!pBuffer && cbWrite != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    auto it = f.openFiles.find(hf);
    if (it == f.openFiles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if (!it->second.canWrite) {
        return ERROR_ACCESS_DENIED;
    }
    std::string &bytes = f.files[it->second.key]; // a deleted open file comes back, as it would on disk
    size_t pos = it->second.pos;
    if (bytes.size() < pos + cbWrite) {
        bytes.resize(pos + cbWrite, '\0');
    }
    if (cbWrite) {
        std::memcpy(&bytes[pos], pBuffer, cbWrite);
    }
    it->second.pos = pos + cbWrite;
    if (pcbActual) {
        *pcbActual = cbWrite;
    }
    return NO_ERROR;
}

APIRET Close(HFILE hf) {
    FAKE_ENTER(DosClose)
    return f.openFiles.erase(hf) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

APIRET Delete(const char *pszFileName) {
    FAKE_ENTER(DosDelete)
    std::string key;
    APIRET rc = Key(pszFileName, key);
    if (rc != NO_ERROR) {
        return rc;
    }
    // Open handles are not looked at, so a file can be deleted while it is open. Only deletes that
    // removed something are recorded.
    if (f.files.erase(key) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    f.deletes.push_back(key);
    return NO_ERROR;
}

BOOL32 Exists(const char *pszFileName) {
    FakePlatform::Impl &f = F();
    Lock lk(f.lock);
    // Tests whether a result was injected, not its value, so a planted NO_ERROR also makes the
    // file appear missing.
    if (f.Enter(Entry::FileExists)) {
        return 0;
    }
    std::string key;
    return Key(pszFileName, key) == NO_ERROR && f.files.count(key) ? 1 : 0;
}

// ---- Popup and keys ------------------------------------------------------------

APIRET PopUp(USHORT *pfWait, HVIO hvio) {
    FAKE_ENTER(VioPopUp)
    if (!pfWait) {
        return ERROR_INVALID_PARAMETER;
    }
    if (hvio != 0) {
        return ERROR_INVALID_HANDLE;
    }
    if (f.popupUp) {
        return ERROR_VIO_EXISTING_POPUP;
    }
    f.popupUp = true;
    f.popups.push_back(PopupRecord{});
    return NO_ERROR;
}

APIRET WrtTTY(const char *pch, ULONG cb, HVIO hvio) {
    FAKE_ENTER(VioWrtTTY)
    if (!pch && cb != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    if (hvio != 0) {
        return ERROR_INVALID_HANDLE;
    }
    if (!f.popupUp) {
        return ERROR_VIO_NO_POPUP;
    }
    // Text from several calls runs together in the one popup's record, with nothing put between
    // the pieces.
    f.popups.back().text.append(pch, cb);
    return NO_ERROR;
}

APIRET EndPopUp(HVIO hvio) {
    FAKE_ENTER(VioEndPopUp)
    if (hvio != 0) {
        return ERROR_INVALID_HANDLE;
    }
    if (!f.popupUp) {
        return ERROR_VIO_NO_POPUP;
    }
    f.popupUp = false;
    f.popups.back().ended = true;
    return NO_ERROR;
}

// Returns the next scripted key, or -1 at once when none is left or the call is made to fail. A
// key read while a popup is up is also noted in that popup's record.
int GetChEntry() {
    FakePlatform::Impl &f = F();
    Lock lk(f.lock);
    if (f.Enter(Entry::GetCh) || f.keys.empty()) {
        return -1;
    }
    int key = f.keys.front();
    f.keys.pop_front();
    f.keysRead.push_back(key);
    if (f.popupUp) {
        f.popups.back().keys.push_back(key);
    }
    return key;
}

// ---- Exception handlers, safe reads, the shared segment -------------------------

bool InChain(const EXCEPTIONREGISTRATIONRECORD *rec) {
    for (const EXCEPTIONREGISTRATIONRECORD *r = t_chain; r; r = r->prev_structure) {
        if (r == rec) {
            return true;
        }
    }
    return false;
}

APIRET SetExceptionHandler(EXCEPTIONREGISTRATIONRECORD *pERegRec) {
    FAKE_ENTER(DosSetExceptionHandler)
    if (!pERegRec || InChain(pERegRec)) {
        return ERROR_INVALID_PARAMETER;
    }
    pERegRec->prev_structure = t_chain;
    t_chain = pERegRec;
    return NO_ERROR;
}

// Accepts a record anywhere in the chain, not just the newest, and makes the one before it the
// head.
APIRET UnsetExceptionHandler(EXCEPTIONREGISTRATIONRECORD *pERegRec) {
    FAKE_ENTER(DosUnsetExceptionHandler)
    if (!pERegRec || !InChain(pERegRec)) {
        return ERROR_INVALID_PARAMETER;
    }
    t_chain = pERegRec->prev_structure; // with any records a jump left above it
    return NO_ERROR;
}

APIRET SafeReadEntry(const void *pv, PVOID pbBuf, ULONG cb) {
    FAKE_ENTER(SafeRead)
    return lnx::SafeReadImpl(pv, pbBuf, cb);
}

// `cb` is only checked against the limit. Every caller gets the same segment, at the address last
// set by MapSharedSegment if there was one.
APIRET SharedSegment(PVOID *ppv, ULONG cb) {
    FAKE_ENTER(GetSharedSegment)
    if (!ppv || cb > PLAT_SHARED_SEGMENT_SIZE) {
        return ERROR_INVALID_PARAMETER;
    }
    if (!f.segment) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    *ppv = f.segment;
    return NO_ERROR;
}

constexpr unsigned kMaxForkHooks = 8;
constexpr uintptr_t kFakePage = 4096;

APIRET SetAfterForkHookEntry(PFNAFTERFORK pfn) {
    FAKE_ENTER(SetAfterForkHook)
    if (!pfn) {
        return ERROR_INVALID_PARAMETER;
    }
    // Looked up before the limit is tested, so registering a known hook again succeeds even when
    // all 8 places are taken.
    if (std::find(f.forkHooks.begin(), f.forkHooks.end(), pfn) != f.forkHooks.end()) {
        return NO_ERROR;
    }
    if (f.forkHooks.size() == kMaxForkHooks) {
        return ERROR_TOO_MANY_HANDLES;
    }
    f.forkHooks.push_back(pfn);
    return NO_ERROR;
}

// Makes the caller's page the shared segment. Address and size must be whole multiples of 4096,
// and neither may be 0.
APIRET MapSharedSegmentEntry(PVOID pvPage, ULONG cb) {
    FAKE_ENTER(MapSharedSegment)
    uintptr_t at = reinterpret_cast<uintptr_t>(pvPage);
    if (at == 0 || at % kFakePage != 0 || cb == 0 || cb % kFakePage != 0 || cb > PLAT_SHARED_SEGMENT_SIZE) {
        return ERROR_INVALID_PARAMETER;
    }
    // The first `cb` bytes of the old segment are carried over, so data written earlier is still
    // found at the new address. Mapping the page already in use skips the copy, as memcpy must not
    // be given overlapping ranges.
    if (f.segment && f.segment != pvPage) {
        std::memcpy(pvPage, f.segment, cb);
    }
    f.segment = pvPage;
    return NO_ERROR;
}

BOOL32 ProcessAliveEntry(PID pid) {
    FakePlatform::Impl &f = F();
    Lock lk(f.lock);
    if (f.Enter(Entry::ProcessAlive)) {
        return 0; // a failed call answers "not alive"
    }
    return f.live.count(pid) != 0 ? 1u : 0u;
}

// Fills the table and stores its size in `cb`. An entry added here also needs an Entry value and a
// name in kEntryNames.
PLATFORMAPI BuildTable() {
    PLATFORMAPI t{};
    t.cb = sizeof t;
    t.DosCreateMutexSem = CreateMutexSem;
    t.DosOpenMutexSem = OpenMutexSem;
    t.DosRequestMutexSem = RequestMutexSem;
    t.DosReleaseMutexSem = ReleaseMutexSem;
    t.DosCloseMutexSem = CloseMutexSem;
    t.DosCreateEventSem = CreateEventSem;
    t.DosOpenEventSem = OpenEventSem;
    t.DosPostEventSem = PostEventSem;
    t.DosWaitEventSem = WaitEventSem;
    t.DosResetEventSem = ResetEventSem;
    t.DosCloseEventSem = CloseEventSem;
    t.DosAllocSharedMem = AllocSharedMem;
    t.DosGetSharedMem = GetSharedMem;
    t.DosGiveSharedMem = GiveSharedMem;
    t.DosFreeMem = FreeMem;
    t.DosSubSetMem = SubSetMem;
    t.DosSubUnsetMem = SubUnsetMem;
    t.DosSubAllocMem = SubAllocMem;
    t.DosSubFreeMem = SubFreeMem;
    t.DosCreateQueue = CreateQueue;
    t.DosOpenQueue = OpenQueue;
    t.DosWriteQueue = WriteQueue;
    t.DosReadQueue = ReadQueue;
    t.DosCloseQueue = CloseQueueEntry;
    t.DosExitList = ExitListEntry;
    t.DosGetInfoBlocks = GetInfoBlocks;
    t.DosQueryModuleName = QueryModuleName;
    t.DosSleep = Sleep;
    t.DosExit = Exit;
    t.DosGetDateTime = GetDateTime;
    t.DosBeep = Beep;
    t.DosOpen = Open;
    t.DosWrite = Write;
    t.DosClose = Close;
    t.DosDelete = Delete;
    t.FileExists = Exists;
    t.VioPopUp = PopUp;
    t.VioWrtTTY = WrtTTY;
    t.VioEndPopUp = EndPopUp;
    t.GetCh = GetChEntry;
    t.DosSetExceptionHandler = SetExceptionHandler;
    t.DosUnsetExceptionHandler = UnsetExceptionHandler;
    t.SafeRead = SafeReadEntry;
    t.GetSharedSegment = SharedSegment;
    t.SetAfterForkHook = SetAfterForkHookEntry;
    t.MapSharedSegment = MapSharedSegmentEntry;
    t.ProcessAlive = ProcessAliveEntry;
    return t;
}

} // namespace

const char *EntryName(Entry e) {
    size_t i = static_cast<size_t>(e);
    // The names are indexed by the Entry value, so kEntryNames must list them in the order of the
    // enum. Values out of range give "?".
    return i < kEntries ? kEntryNames[i] : "?";
}

// ---- The control side -------------------------------------------------------------

FakePlatform::FakePlatform() : impl_(std::make_unique<Impl>()) {
    impl_->table = BuildTable();
    impl_->segment = impl_->arena.Allocate(PLAT_SHARED_SEGMENT_SIZE);
    Impl *expected = nullptr;
    // Claims the single global slot, and aborts if another instance already has it. This comes
    // before PlatSetApi so that the table is not installed until F() can find its state.
    if (!g_fake.compare_exchange_strong(expected, impl_.get())) {
        std::fprintf(stderr, "veltplat_fake: only one FakePlatform may live at a time\n");
        std::abort();
    }
    // The chain is per thread, so this clears it for the constructing thread.
    t_chain = nullptr;
    PlatSetApi(&impl_->table);
}

FakePlatform::~FakePlatform() {
    // The table is withdrawn before the state goes away, the reverse of construction.
    PlatSetApi(nullptr);
    t_chain = nullptr;
    g_fake.store(nullptr);
}

const PLATFORMAPI &FakePlatform::Api() const { return impl_->table; }

void FakePlatform::Fail(Entry e, unsigned nth, APIRET rc, Persist persist) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    size_t i = static_cast<size_t>(e);
    if (i >= kEntries) {
        return;
    }
    // `nth` counts from now: after 3 calls, an nth of 2 hits call 5. An nth of 0 is taken as 1,
    // the next call.
    impl_->faults[i].push_back(Fault{impl_->calls[i] + std::max(nth, 1u), rc, persist});
}

// Removes planted faults but keeps the call and failure counts.
void FakePlatform::ClearFaults() {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    for (auto &v : impl_->faults) {
        v.clear();
    }
}

unsigned FakePlatform::Calls(Entry e) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    size_t i = static_cast<size_t>(e);
    return i < kEntries ? impl_->calls[i] : 0;
}

// Counts injected results only. Errors that an entry finds by itself, such as a bad handle, are
// not included.
unsigned FakePlatform::Failures(Entry e) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    size_t i = static_cast<size_t>(e);
    return i < kEntries ? impl_->failures[i] : 0;
}

// Switches the process that later calls act as. The previous one stays alive and keeps its blocks
// and queues; EndProcess ends it.
void FakePlatform::SetProcessId(PID pid) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->pid = pid;
    impl_->live.insert(pid);
}

PID FakePlatform::ProcessId() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->pid;
}

void FakePlatform::SetParentProcessId(PID pid) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->ppid = pid;
}

void FakePlatform::SetThreadId(TID tid) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->tids[std::this_thread::get_id()] = tid;
}

void FakePlatform::SetProcessType(ULONG type) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->type = type;
}

void FakePlatform::SetModuleHandle(HMODULE hmod) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->hmod = hmod;
}

void FakePlatform::SetModulePath(const std::string &path) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->modulePath = path;
}

void FakePlatform::SetDateTime(const DATETIME &dt) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->now = dt;
}

void FakePlatform::AddLiveProcess(PID pid) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->live.insert(pid);
}

void FakePlatform::EndProcess(PID pid) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    if (pid == impl_->pid) {
        return; // the current process is always alive
    }
    impl_->live.erase(pid);
    std::vector<uintptr_t> held;
    // Ends the process's holds first and reclaims in a second pass, because reclaiming erases from
    // `blocks` and would invalidate the iterator of this loop.
    for (auto &[at, b] : impl_->blocks) {
        if (b.holders.erase(pid)) {
            held.push_back(at);
        }
    }
    for (uintptr_t at : held) {
        impl_->ReclaimIfUnheld(at);
    }
    for (Queue &q : impl_->queues) {
        // The dead process's queues are closed and emptied, which frees their names and makes
        // writes through existing handles fail.
        if (q.owner == pid) {
            q.open = false;
            q.elements.clear();
        }
    }
}

bool FakePlatform::ProcessAlive(PID pid) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->live.count(pid) != 0;
}

// Makes the old process the parent and `child` the current one. The child starts with an empty
// exit list, while the fork hooks stay registered for later forks.
void FakePlatform::SimulateFork(PID child) {
    std::vector<PFNAFTERFORK> hooks;
    {
        std::lock_guard<std::recursive_mutex> g(impl_->lock);
        impl_->ppid = impl_->pid;
        impl_->pid = child;
        impl_->live.insert(child);
        impl_->exitList.clear();
        // Copied so that the hooks can run without the lock and may themselves register hooks;
        // such additions take effect at the next fork.
        hooks = impl_->forkHooks;
    }
    for (PFNAFTERFORK pfn : hooks) {
        pfn();
    }
}

std::vector<PFNAFTERFORK> FakePlatform::AfterForkHooks() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->forkHooks;
}

void FakePlatform::SetExitThrows(bool throws) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->exitThrows = throws;
}

std::vector<ProcessExit> FakePlatform::Exits() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->exits;
}

std::vector<std::pair<unsigned, PFNEXITLIST>> FakePlatform::ExitList() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    std::vector<ExitRoutine> list = impl_->exitList;
    // Lowest order first, and equal orders in the order they were added.
    std::stable_sort(list.begin(), list.end(), [](const ExitRoutine &a, const ExitRoutine &b) {
        return a.order != b.order ? a.order < b.order : a.seq < b.seq;
    });
    std::vector<std::pair<unsigned, PFNEXITLIST>> out;
    for (const ExitRoutine &r : list) {
        out.emplace_back(r.order, r.pfn);
    }
    return out;
}

// Calls the routines in the order ExitList gives and returns how many times EXLST_EXIT was called:
// 2 if two of three routines reported in. The list is a copy, so adding or removing routines
// during the run does not affect it. They are not removed afterwards.
unsigned FakePlatform::RunExitList(ULONG reason) {
    std::vector<std::pair<unsigned, PFNEXITLIST>> list = ExitList();
    {
        std::lock_guard<std::recursive_mutex> g(impl_->lock);
        impl_->exitRunning = true;
        impl_->exitDone = 0;
    }
    for (const auto &entry : list) {
        entry.second(reason);
    }
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->exitRunning = false;
    return impl_->exitDone;
}

std::vector<BeepRecord> FakePlatform::Beeps() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->beeps;
}

void FakePlatform::ScriptKeys(const std::string &keys) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    for (char c : keys) {
        // The cast keeps bytes above 127 positive: 0xFF becomes 255 and cannot be mistaken for the
        // -1 that GetCh returns when no key is left.
        impl_->keys.push_back(static_cast<unsigned char>(c));
    }
}

void FakePlatform::PushKey(int key) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->keys.push_back(key);
}

std::vector<int> FakePlatform::KeysRead() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->keysRead;
}

std::vector<PopupRecord> FakePlatform::Popups() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->popups;
}

bool FakePlatform::PopupUp() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->popupUp;
}

void FakePlatform::SetFile(const std::string &name, const std::string &bytes) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    std::string key;
    // A name that does not parse is ignored without a report, so the file will simply not be
    // there.
    if (Key(name.c_str(), key) == NO_ERROR) {
        impl_->files[key] = bytes;
    }
}

// The current contents, including what was written through handles still open. An unusable name
// and a missing file both give nullopt.
std::optional<std::string> FakePlatform::File(const std::string &name) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    std::string key;
    if (Key(name.c_str(), key) != NO_ERROR) {
        return std::nullopt;
    }
    auto it = impl_->files.find(key);
    if (it == impl_->files.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::map<std::string, std::string> FakePlatform::Files() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->files;
}

std::vector<std::string> FakePlatform::Deletes() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->deletes;
}

size_t FakePlatform::OpenFiles() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->openFiles.size();
}

// Sets up a queue belonging to another process. The owner is made live, since opening and writing
// are refused for a dead one. No handle is created, so the queue is reached through DosOpenQueue.
// An open queue of that name is closed first, so a name leads to one open queue.
void FakePlatform::AddQueue(const std::string &name, PID owner, ULONG order) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    if (Queue *old = impl_->NamedQueue(name)) {
        old->open = false;
    }
    impl_->live.insert(owner);
    impl_->queues.push_back(Queue{name, owner, order & 3u, true, {}});
}

void FakePlatform::CloseQueue(const std::string &name) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    if (Queue *q = impl_->NamedQueue(name)) {
        q->open = false;
        q->elements.clear();
    }
}

std::vector<QueueWrite> FakePlatform::QueueWrites() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->queueWrites;
}

// Elements in the order they would be read. An unknown or closed queue gives an empty list.
std::vector<QueueElement> FakePlatform::QueueContents(const std::string &name) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    Queue *q = impl_->NamedQueue(name);
    return q ? std::vector<QueueElement>(q->elements.begin(), q->elements.end()) : std::vector<QueueElement>{};
}

void FakePlatform::OnQueueWrite(std::function<void(const QueueWrite &)> hook) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    impl_->onQueueWrite = std::move(hook);
}

void FakePlatform::SetMutexWaitCap(ULONG ms) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    // Read when a request begins, so waits already under way keep their old deadline.
    impl_->mutexWaitCap = ms;
}

// Gives 0 both for a free mutex and for an unknown handle.
TID FakePlatform::MutexOwner(HMTX h) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    auto it = impl_->mutexes.find(h);
    return it == impl_->mutexes.end() ? 0 : it->second.owner;
}

ULONG FakePlatform::MutexCount(HMTX h) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    auto it = impl_->mutexes.find(h);
    return it == impl_->mutexes.end() ? 0 : it->second.count;
}

ULONG FakePlatform::EventPosts(HEV h) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    auto it = impl_->events.find(h);
    return it == impl_->events.end() ? 0 : it->second.posts;
}

// Posts from the test's side, without adding to the call count or setting off a planted fault. An
// unknown handle is ignored.
void FakePlatform::PostEvent(HEV h) {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    auto it = impl_->events.find(h);
    if (it != impl_->events.end()) {
        ++it->second.posts;
    }
}

// Counts semaphores, not opens: one that was opened three times counts once. A leak check can
// compare it with 0.
size_t FakePlatform::OpenSemaphores() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->mutexes.size() + impl_->events.size();
}

size_t FakePlatform::LiveBlocks() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->blocks.size();
}

std::vector<PID> FakePlatform::Holders(const void *block) const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    Block *b = impl_->FindBlock(block);
    return b ? std::vector<PID>(b->holders.begin(), b->holders.end()) : std::vector<PID>{};
}

std::vector<GiveRecord> FakePlatform::Gives() const {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    return impl_->gives;
}

void FakePlatform::ResetSharedSegment() {
    std::lock_guard<std::recursive_mutex> g(impl_->lock);
    if (impl_->segment) {
        std::memset(impl_->segment, 0, PLAT_SHARED_SEGMENT_SIZE);
    }
}

// Offers the exception to this thread's handlers, newest first, until one answers
// XCPT_CONTINUE_EXECUTION; any other answer passes it on. No lock is taken, as the chain belongs
// to the thread, so a handler may call table entries or jump out. Records without a handler are
// skipped, and an empty chain gives XCPT_CONTINUE_SEARCH.
ULONG FakePlatform::RaiseException(EXCEPTIONREPORTRECORD &report, CONTEXTRECORD *context) {
    CONTEXTRECORD local{};
    // Handlers get a valid context even when the test passes none; changes made to the local one
    // are lost on return.
    CONTEXTRECORD *ctx = context ? context : &local;
    for (EXCEPTIONREGISTRATIONRECORD *rec = t_chain; rec; rec = rec->prev_structure) {
        if (!rec->ExceptionHandler) {
            continue;
        }
        if (rec->ExceptionHandler(&report, rec, ctx, nullptr) == XCPT_CONTINUE_EXECUTION) {
            return XCPT_CONTINUE_EXECUTION;
        }
    }
    return XCPT_CONTINUE_SEARCH;
}

} // namespace veltplat::fake
