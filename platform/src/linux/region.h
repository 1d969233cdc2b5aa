// The shared region: one POSIX shared-memory object per user and namespace,
// mapped at one fixed address in every process. Everything that several
// processes share lives in it: the trace library's shared segment, the
// process table, the semaphores, the gettable blocks, the pool of giveable
// blocks and the queues.
//
// Another process of the same user can write anything into the region, so
// every index, count and offset read from it is checked before use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <pthread.h>
#include <sched.h>

#include "arguments.h"
#include "veltplat.h"

namespace veltplat::lnx {

// Below 2 GiB, so that every shared address fits the 32-bit fields of the
// trace library's records, and below the sanitizer's shadow (0x7fff8000).
constexpr uintptr_t kRegionBase = 0x60000000u;
constexpr size_t kRegionSize = 112u << 20;     // sparse: only pages in use take memory
constexpr uint32_t kRegionMagic = 0x56504c54u; // "VPLT"
constexpr uint32_t kRegionVersion = 10;
constexpr size_t kPage = 4096;

// ---- Process table -------------------------------------------------------

// One slot per attached process. A thread of the process that never ends
// holds `life` (a robust mutex), so the kernel marks it when the process
// dies and any other process can tell, without a system call, whether the
// slot's process still exists.
constexpr uint32_t kProcSlots = 1024;
struct alignas(64) ProcSlot {
    std::atomic<uint32_t> state; // 0 free, 1 live
    uint32_t gen;
    uint32_t pid;
    uint32_t lifeReady; // kRegionMagic once life was set up; never set up again
    pthread_mutex_t life;
};

// ---- Semaphores -----------------------------------------------------------

constexpr uint32_t kMutexSlots = 512;
struct alignas(64) MutexSlot {
    std::atomic<uint32_t> state; // 0 free, 1 live
    std::atomic<uint32_t> gen;
    std::atomic<uint32_t> opens; // handles open over all processes
    // Owner and nesting depth, written only by the thread that holds mtx.
    uint32_t ownerPid;
    uint32_t ownerTid;
    uint32_t depth;
    uint32_t lockReady; // kRegionMagic once mtx was set up; reused by every later mutex of the slot
    pthread_mutex_t mtx;
    // Waiters sleep here, not in mtx, so that a release wakes at most one of
    // them at a time: sleepers counts them, turn is their futex word, and
    // wakeSent is 1 while a wake is on its way (the waiter it reaches clears it).
    std::atomic<uint32_t> sleepers;
    std::atomic<uint32_t> turn;
    std::atomic<uint32_t> wakeSent;
    std::atomic<uint64_t> wokenAt;    // monotonic ns of the last wake a release sent
    std::atomic<uint64_t> releasedAt; // monotonic ns of the last release that others waited for
};
static_assert(sizeof(MutexSlot) == 128);

constexpr uint32_t kEventSlots = 512;
struct alignas(32) EventSlot {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> gen;
    std::atomic<uint32_t> opens;
    // The futex word: post generation << 16 | post count. Every post changes
    // the generation, a reset only the count, so that a waiter wakes on any
    // post made since it began to wait, even one reset before it woke.
    std::atomic<uint32_t> count;
    std::atomic<uint32_t> waiters; // threads in a futex wait on count
    uint32_t creatorSlot;          // process slot of the creator, which posts it
    uint32_t creatorGen;
    uint32_t pad;
};
static_assert(sizeof(EventSlot) == 32);
constexpr uint32_t kPostCountMask = 0xFFFFu; // the old system's limit of posts
static_assert(kPostCountMask == args::kEventPostsMax);
constexpr uint32_t kPostGenStep = 0x10000u;

// ---- Gettable blocks ------------------------------------------------------

constexpr uint32_t kArenaPages = 2048; // 8 MiB
constexpr uint32_t kArenaBlocks = 256;
struct ArenaDesc {
    uint32_t state; // 0 free, 1 used
    uint32_t gen;
    uint32_t firstPage;
    uint32_t pages;
    uint32_t holders; // processes with access
    uint32_t flags;   // allocation flags
    uint32_t pad[2];
};

// ---- Giveable blocks ------------------------------------------------------

// Size classes: trace lines and error blocks, larger dumps, and big dumps;
// a request falls to a larger class when its own is used up.
constexpr uint32_t kPoolClasses = 5;
constexpr uint32_t kPoolBlockSize[kPoolClasses] = {2048u, 16384u, 65536u, 262144u, 1048576u};
// The first class holds a block for every element that the queues of 32
// views can hold at once (1,024 each), so that a trace line never waits for
// one while its views keep up.
constexpr uint32_t kPoolBlockCount[kPoolClasses] = {32768u, 256u, 64u, 16u, 4u};
constexpr uint32_t kPoolTotalBlocks = 32768u + 256u + 64u + 16u + 4u;
constexpr size_t kPoolBytes = 32768u * 2048u + 256u * 16384u + 64u * 65536u + 16u * 262144u + 4u * 1048576u;
constexpr uint32_t kMaxHolders = 4;
constexpr uint32_t kExternal = 0xFFFFFFFFu; // holder slot of a process outside the region

struct Holder {
    uint32_t slot; // 0 none, kExternal, else process slot + 1
    uint32_t id;   // slot generation, or the pid of an outside process
};
// A block's state word: free (on the class's list, or never handed out),
// used, or spare: free but kept by one process for its next allocations,
// with that process's slot + 1 above the two state bits. Taking a spare
// block is one compare-and-swap, so that any process may take one from a
// process that keeps more than it needs.
constexpr uint32_t kBlockFree = 0;
constexpr uint32_t kBlockUsed = 1;
constexpr uint32_t kBlockSpare = 2;
constexpr uint32_t SpareOf(uint32_t slot) { return kBlockSpare | (slot + 1) << 2; }
// One line per block, so that the holders of one block never share a line
// with those of another.
struct alignas(64) PoolDesc {
    std::atomic<uint32_t> state;
    std::atomic<uint32_t> lock; // 0 free, else the process inside (slot + 1 << 21 | slot generation)
    uint32_t next;              // free list: index + 1 of the next free block, 0 = end
    uint32_t size;              // bytes asked for
    uint32_t flags;             // allocation flags
    uint32_t clean;             // 1 while the block is all zero (zeroed by its last holder's free)
    uint32_t written;           // bytes from the start that its holders may have written (kWrittenAll: any)
    uint32_t pad;
    Holder holders[kMaxHolders];
};
static_assert(sizeof(PoolDesc) == 64);

// ---- Queues ---------------------------------------------------------------

constexpr uint32_t kQueueSlots = 64;
constexpr uint32_t kQueueRing = 4096; // power of two
constexpr size_t kQueueNameMax = args::kQueueNameMax;
struct QueueElem {
    uint32_t pid;
    uint32_t request;
    uint32_t cb;
    uint32_t priority;
    uint64_t address;
};
struct alignas(64) QueueSlot {
    std::atomic<uint32_t> state; // 0 free, 1 live
    std::atomic<uint32_t> gen;
    uint32_t ownerSlot; // process slot index
    uint32_t ownerGen;
    uint32_t ownerPid;
    uint32_t algorithm;
    uint32_t lockReady; // kRegionMagic once writeLock was initialised
    char name[kQueueNameMax + 1];
    pthread_mutex_t writeLock;              // serialises writers
    uint32_t headSeen;                      // writers' last look at head, so that they rarely read its line
    std::atomic<uint32_t> lockTurns;        // rises at every take of writeLock
    std::atomic<uint64_t> lockStuckAt;      // 1 << 32 | lockTurns when a writer gave up on the lock; 0 for none
    std::atomic<uint64_t> readerStuckAt;    // 1 << 32 | head when a writer gave up on a full ring; 0 for none
    alignas(64) std::atomic<uint32_t> tail; // next element to write; futex word of readers
    std::atomic<uint32_t> waiters;
    std::atomic<uint64_t> sleepOn; // 1 << 32 | the tail a reader sleeps on, until a writer past it wakes; 0 for none
    alignas(64) std::atomic<uint32_t> head; // next element to read; futex word of writers to a full ring
    std::atomic<uint32_t> tailSeen;         // readers' last look at tail, so that they rarely read its line
    std::atomic<uint32_t> writersWaiting;   // writers asleep until the reader makes room
    std::atomic<uint32_t> roomGen;          // futex word of those writers: moves when the reader wakes them
    std::atomic<uint64_t> roomAt;           // 1 << 32 | the head at which they want to be woken; 0 for none
    alignas(64) QueueElem ring[kQueueRing];
};

// ---- The whole region -----------------------------------------------------

struct RegionHeader {
    uint32_t magic;
    uint32_t version;
    uint32_t size;
    uint32_t layout;           // sizeof(Region), so that a changed layout is never trusted
    pthread_mutex_t tableLock; // semaphore, process and queue tables
    pthread_mutex_t arenaLock;
    pthread_mutex_t poolLock[kPoolClasses];
    uint32_t poolFree[kPoolClasses];             // index + 1 of the first free block of the class, 0 = none
    uint32_t poolBump[kPoolClasses];             // blocks of the class never handed out start here
    uint32_t poolStackTop[kPoolClasses];         // entries of the class's stack of free blocks (Region::poolStack)
    alignas(64) std::atomic<uint32_t> poolFreed; // futex word of allocations waiting for a block
    std::atomic<uint32_t> poolWaiters;
};

struct alignas(kPage) Region {
    alignas(kPage) RegionHeader header;
    alignas(kPage) unsigned char segment[PLAT_SHARED_SEGMENT_SIZE];
    alignas(kPage) ProcSlot procs[kProcSlots];
    MutexSlot mutexes[kMutexSlots];
    EventSlot events[kEventSlots];
    ArenaDesc arena[kArenaBlocks];
    unsigned char arenaMap[kArenaPages]; // 1 = page in use
    PoolDesc pool[kPoolTotalBlocks];
    uint64_t poolHolderStart[kPoolTotalBlocks][kMaxHolders]; // start time of an outside holder
    // Free blocks handed back in batches, by index, each class from PoolFirst(cls) on: taking a batch
    // reads a few lines instead of walking one descriptor after another.
    uint32_t poolStack[kPoolTotalBlocks];
    QueueSlot queues[kQueueSlots];
    alignas(kPage) unsigned char arenaPages[kArenaPages * kPage];
    alignas(kPage) unsigned char poolBlocks[kPoolBytes];
};
static_assert(sizeof(Region) <= kRegionSize, "the region layout does not fit the mapping");

// Index of the first descriptor of each class within Region::pool, and the
// offset of its blocks within Region::poolBlocks.
constexpr uint32_t PoolFirst(uint32_t cls) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < cls; ++i) {
        n += kPoolBlockCount[i];
    }
    return n;
}
constexpr size_t PoolOffset(uint32_t cls) {
    size_t n = 0;
    for (uint32_t i = 0; i < cls; ++i) {
        n += size_t{kPoolBlockCount[i]} * kPoolBlockSize[i];
    }
    return n;
}
static_assert(PoolFirst(kPoolClasses) == kPoolTotalBlocks);
static_assert(PoolOffset(kPoolClasses) == sizeof(Region::poolBlocks));

// The region of this process, attaching on first use. NO_ERROR and the
// region, or why it cannot be used (the fixed address is taken, the object
// belongs to someone else or has the wrong mode, ...).
APIRET GetRegion(Region *&region);
// Why the last attach refused the region, naming the object; empty when none did.
const char *RegionProblem();
// Puts back the fault handlers that were there before the first
// DosSetExceptionHandler (where ours is still in place).
void RestoreFaultHandlers();

// This process's slot in the process table (registered on first use, again
// after a fork).
struct SelfSlot {
    uint32_t index;
    uint32_t gen;
    uint32_t pid;
};
APIRET GetSelf(Region *&region, SelfSlot &self);

// The pid of this process and the id of the calling thread, without a
// system call.
uint32_t CurrentPid();
uint32_t CurrentTid();

// True while the process of slot `index` with generation `gen` exists.
bool SlotAlive(Region &r, uint32_t index, uint32_t gen);
// The same for a generation known by its low `bits` bits only.
bool SlotAliveLow(Region &r, uint32_t index, uint32_t lowGen, unsigned bits);

// The live slot of process `pid`; false when the process is not attached.
bool FindProcess(Region &r, uint32_t pid, uint32_t &index, uint32_t &gen);

// An outside process: true while it exists; `start` is its start time as
// the kernel reports it (0 when unknown).
bool ProcessExists(uint32_t pid, uint64_t &start);

// Takes a robust lock of the region, recovering it from a holder that died.
// False when it cannot be had within a bound (a damaged or stuck lock).
bool LockRobust(pthread_mutex_t *m);
// The same within ms milliseconds (0: one try).
bool LockRobustWithin(pthread_mutex_t *m, ULONG ms);
void UnlockRobust(pthread_mutex_t *m);
struct RobustGuard {
    explicit RobustGuard(pthread_mutex_t *m) : m_(LockRobust(m) ? m : nullptr) {}
    ~RobustGuard() {
        if (m_) {
            UnlockRobust(m_);
        }
    }
    bool ok() const { return m_ != nullptr; }
    RobustGuard(const RobustGuard &) = delete;
    RobustGuard &operator=(const RobustGuard &) = delete;
    pthread_mutex_t *m_;
};
// Initialises a process-shared robust mutex; recursive when asked.
bool InitSharedMutex(pthread_mutex_t *m, bool recursive);

// Futex wait on a word of the region (shared between processes): returns
// when *word differs from `expected`, on a wake, or at the deadline.
// `deadlineNs` is CLOCK_MONOTONIC; UINT64_MAX waits without limit.
// False when the deadline passed.
bool FutexWait(std::atomic<uint32_t> *word, uint32_t expected, uint64_t deadlineNs);
void FutexWake(std::atomic<uint32_t> *word, int count);

uint64_t MonotonicNs();
// How long a waiter looks at its word before it sleeps on it.
constexpr uint64_t kSpinNs = 20000;
// A yield that took this long gave the processor to another task for a slice
// of the scheduler: the processors are crowded.
constexpr uint64_t kCrowdedYieldNs = 200000;
// For so long after that, this process's waiters sleep at once.
constexpr uint64_t kCrowdedForNs = 100000000;
// Until when (CLOCK_MONOTONIC) this process found its processors crowded.
extern std::atomic<uint64_t> g_crowdedUntilNs;

// Looks at `changed()` for up to kSpinNs before the caller sleeps; the
// caller looks again before it does. The processor is offered to others
// after every look: the process that brings the change was often woken onto
// this very processor (the kernel places a woken task beside its waker), and
// a waiter that only spun would keep it off until the spin ended. A look a
// system call apart also leaves the line it watches to its writer.
// On crowded processors a yield hands a whole slice to some other task, and
// the waiter, still runnable, then waits for its turn long after the change
// came; a sleeper is woken ahead of them. So once a yield shows the crowd,
// waiters sleep at once for a while.
template <typename Changed>
void LookAWhile(Changed changed) {
    uint64_t now = MonotonicNs();
    if (now < g_crowdedUntilNs.load(std::memory_order_relaxed)) {
        return;
    }
    const uint64_t until = now + kSpinNs;
    while (!changed()) {
        if (now > until) {
            return;
        }
        sched_yield();
        uint64_t after = MonotonicNs();
        if (after - now > kCrowdedYieldNs) {
            g_crowdedUntilNs.store(after + kCrowdedForNs, std::memory_order_relaxed);
            return;
        }
        now = after;
    }
}
// Deadline for a time-out in ms (SEM_INDEFINITE_WAIT: no limit).
uint64_t DeadlineAfter(ULONG ms);

// The fork handler's steps for the region's own state (fork.cpp).
void ForkPrepareRegion();
void ForkParentRegion();
void ForkChildRegion();

// The descriptor of the region's object, -1 before the attach.
int RegionFd();

// True while process pid lives and is the process the layer last saw
// attach under that id; a process that never attached counts while it exists.
bool ProcessAliveImpl(uint32_t pid);

// Called from the fork handler: per-process tables of the parent do not
// belong to the child.
void ResetSemaphoreLocalState();
void ResetMemoryLocalState();
void ResetQueueLocalState();

// The paths of the region and of its attach lock ("<folder>/veltplat-<uid>-<ns>", RegionDirectory).
// ERROR_INVALID_NAME when the namespace cannot be used.
APIRET RegionNames(char *region, size_t cbRegion, char *lock, size_t cbLock);

} // namespace veltplat::lnx
