// The trace library's state: the shared data segment that every process of
// the region sees, and the state of this process.
//
// The segment's first field is the exported running flag. Applications read
// that symbol directly, so the segment lives in the page the symbol names
// (wherever the dynamic linker put it) and the platform maps the shared bytes
// over that page at attach.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "velt.h"
#include "velt_viewer.h"
#include "veltplat.h"

namespace velt {

// Request time-outs of the three shared mutexes, in ms.
inline constexpr ULONG kSharedLockTimeout = 120000;
inline constexpr ULONG kPopupMutexTimeout = 120000;
inline constexpr ULONG kLogMutexTimeout = 10000;
// How long in all a trace call waits for others that do not move (a stopped
// holder of a lock, a viewer that takes nothing), in ms.
inline constexpr ULONG kStallBound = 100;

// Process exit codes.
inline constexpr ULONG kExitUserEnded = 999; // the parent sees 999 & 0xFF = 231
inline constexpr ULONG kExitBadGuard = 8;

// Shared data segment, one for the region. Addresses are 32-bit fields: the
// platform keeps every shared block below 4 GiB, at one address everywhere.
struct SharedSegment {
    ULONG fVeltRunning;      // 1 while the view anchor is not 0; written by SetViewAnchorPtr only
    ULONG ulSequence;        // sequence number of the last message block
    ULONG ulSerial;          // last serial number handed out by VELT_Ser
    ULONG ulHeapBase;        // shared heap of the view records, or 0
    ULONG ulRegistryBase;    // registry block, or 0
    ULONG ulRegistryHead;    // newest process record, or 0
    ULONG ulRegistryFree;    // top of the stack of free process records
    ULONG ulViewAnchor;      // first view record, or 0; written by SetViewAnchorPtr only
    ULONG ulAttachInterlock; // pid of the process in its shared set-up, or 0
    ULONG ulAttachCount;     // processes attached and not yet ended
    HMTX hmtxShared;         // the lock behind LockSharedMem
    HMTX hmtxPopup;          // one diagnostics popup at a time
    HMTX hmtxLog;            // the log index
    ULONG ulLogIndex;        // number of the next log file, 0 until probed
    // The library's own bookkeeping, read by no viewer:
    ULONG ulAttachTable; // who holds an attachment and a registration, or 0
    ULONG ulLockMoves;   // rises at every take and give of the shared-memory lock
    BYTE abSpare[VELT_LOSS_OFFSET - 64];
    VELT_LOSS_TABLE loss; // read by the viewers
};
static_assert(offsetof(SharedSegment, fVeltRunning) == 0);
static_assert(offsetof(SharedSegment, ulLogIndex) == 52);
static_assert(offsetof(SharedSegment, loss) == VELT_LOSS_OFFSET);
static_assert(sizeof(SharedSegment) <= PLAT_SHARED_SEGMENT_SIZE);

inline constexpr unsigned kViewSlots = VELT_MAX_VIEWS; // view indexes 1 to 32

// What a slot's handles were opened for. A view index can be given again to a
// view of another queue; handles of the old view must then not serve it.
struct ViewSlotOrigin {
    ULONG ulView;                     // the view record
    HEV hevAck;                       // its acknowledgement event
    char szQueueName[VELT_PATH_SIZE]; // its queue
};

// State of this process.
struct ProcessState {
    HMODULE hmodLibrary; // the library's own module, stored when the attach succeeded
    PID pidViewer;       // owner of the queue opened last, 0 until then
    char szModulePath[VELT_PATH_SIZE];
    PFNVELTERRORHANDLER pfnErrorHandler;  // from SetErrorInfo, or null
    ULONG fPmProcess;                     // 1 for a Presentation Manager process
    HMTX hmtxShared;
    HMTX hmtxPopup;
    HMTX hmtxLog;
    HQUEUE ahq[kViewSlots];  // queue handle per view index 1..32 (slot index - 1)
    HEV ahevAck[kViewSlots]; // acknowledgement event per view index
    // Beyond the documented fields:
    ViewSlotOrigin aOrigin[kViewSlots]; // the view each slot's handles were opened for
    PID pidSelf;                        // this process's id, read at attach
    ULONG ulRegistration;               // this process's registry record, or 0
    bool fAttached;                     // the attach succeeded and the exit list routine has not run
    bool fInert;                        // the attach failed: nothing shared is touched
    bool fExitRoutineAdded;             // the exit list routine is in the platform's list
    uint64_t ullLockStuckAt;            // 1 << 32 | lock moves when a request gave up on a holder; 0 for none
    bool fPending;                      // the attach found the shared state busy: a later call finishes it
    ULONG ulPendingMoves;               // the lock's moves when it gave up
    ULONG ulPendingHolder;              // the attach interlock's holder then
};

// Where this process sees the segment: the page of the exported running flag.
extern void *g_pvSegment;
// That page, reached through the symbol as the dynamic linker resolved it:
// in the executable's own copy when it has one.
void *SegmentPage();
extern ProcessState g_process;

// The segment as this process sees it (a zero page before the attach).
inline SharedSegment &Seg() { return *static_cast<SharedSegment *>(g_pvSegment); }
// This process's state.
inline ProcessState &Proc() { return g_process; }
// The platform table in use.
inline const PLATFORMAPI &Api() { return *PlatGetApi(); }

// A 32-bit address field of a shared record as a pointer, and back.
template <class T>
inline T *FromAddr(ULONG ul) {
    return reinterpret_cast<T *>(static_cast<uintptr_t>(ul));
}
inline ULONG ToAddr(const void *pv) { return static_cast<ULONG>(reinterpret_cast<uintptr_t>(pv)); }

// The running flag, read without a lock by any thread of any process.
inline bool Running() { return std::atomic_ref<ULONG>(Seg().fVeltRunning).load(std::memory_order_acquire) != 0; }

// Ends the process with the guard's exit code unless ulGuard is the constant.
void CheckGuard(ULONG ulGuard);

// The shared-memory lock, requested and released by the library itself; the
// request nests for the thread that holds it. Both give the platform's result.
APIRET RequestSharedLock();
APIRET ReleaseSharedLock();
// The request of a trace call: waits while the holders move, and gives up
// (ERROR_TIMEOUT) once the lock and its holder have not moved for ulStallMs;
// at once while the holder it gave up on still holds the lock. ulStalledMs:
// how long it waited for a holder that stood still.
APIRET RequestSharedLockWithin(ULONG ulStallMs, ULONG &ulStalledMs);
// Shows the lock's waiters that its holder moves. Only the holder writes the
// count, so a plain store does; waiters only read it.
inline void NoteLockMoves() {
    std::atomic_ref<ULONG> moves(Seg().ulLockMoves);
    moves.store(moves.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// A cheap clock for the bound, in ms: the coarse monotonic clock is read
// without a system call and is fine enough for waits of 100 ms.
ULONG CoarseMs();

// One more message lost for view index ulView (0: a call that learned no views).
inline void CountLost(ULONG ulView) {
    if (ulView <= VELT_MAX_VIEWS) {
        std::atomic_ref<ULONG>(Seg().loss.aulLost[ulView]).fetch_add(1, std::memory_order_release);
    }
}

// The popup and log mutexes, each request and release checked against the
// guard value like the exports.
APIRET RequestPopupMutex(ULONG ulGuard);
APIRET ReleasePopupMutex(ULONG ulGuard);
APIRET RequestLogMutex(ULONG ulGuard);
APIRET ReleaseLogMutex(ULONG ulGuard);

// SetViewAnchorPtr past its guard check: stores the anchor and the running
// flag; 0 in a process that is not attached.
ULONG SetViewAnchor(PVOID pvAnchor);

// Entry routine: ulFlag 0 attaches this process, 1 detaches it; 1 for
// success, 0 for failure (and for any other flag).
ULONG LibraryEntry(HMODULE hmod, ULONG ulFlag);
// The exit list routine: runs once at process end (or at unload).
void ExitListRoutine(ULONG ulReason);
// The library is being unloaded before the process ends: runs the exit list
// routine now and takes it out of the platform's list.
void UnloadLibrary();
// Attaches a child made by fork() in its own right.
void AttachForkedChild();
// Finishes an attach that found the shared state busy, once what stood in
// its way has moved; true when this process is attached now.
bool FinishPendingAttach();

#if defined(VELT_TEST_HOOKS)
// Test hook: forget this process's state and the segment mapping, as a fresh
// process would have them. Never called by the library itself.
void ResetProcessForTest();
#endif

} // namespace velt
