// Attach and end of a process: the attach interlock, the shared set-up with
// its clean-up, the announcement of the process, the exit list routine, and
// the two ways a process comes to the library other than by loading it: as
// a child made by fork(), and the end of the library's use by dlclose.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

#include "delivery.h"
#include "logfiles.h"
#include "popup.h"
#include "registry.h"
#include "state.h"

namespace velt {

namespace {

constexpr ULONG kExitListOrder = 0x70;
constexpr ULONG kHeapSize = VELT_HEAP_SIZE;
constexpr ULONG kHeapAllocFlags = OBJ_GETTABLE | PAG_READ | PAG_WRITE;                   // 0x103
constexpr ULONG kRegistryAllocFlags = OBJ_GETTABLE | PAG_COMMIT | PAG_READ | PAG_WRITE;  // 0x113
constexpr ULONG kHeapCreateOptions = DOSSUB_INIT | DOSSUB_SPARSE_OBJ | DOSSUB_SERIALIZE; // 0x0D
constexpr ULONG kHeapJoinOptions = DOSSUB_SPARSE_OBJ | DOSSUB_SERIALIZE;                 // 0x0C
constexpr ULONG kInitNoticeBlock = 57;
constexpr char kInitNotice[] = "Initialise PCB performed";
static_assert(VELT_HEADER_SIZE + sizeof kInitNotice == kInitNoticeBlock);

// The shared bytes over the exported page, so that every reader of the
// symbol sees the shared flag the moment it changes.
bool MapSegment() {
    void *page = SegmentPage();
    if (reinterpret_cast<uintptr_t>(page) % PLAT_SHARED_SEGMENT_SIZE != 0 ||
        Api().MapSharedSegment(page, PLAT_SHARED_SEGMENT_SIZE) != NO_ERROR) {
        return false;
    }
    g_pvSegment = page;
    return true;
}

// The interlock holds the id of the process in its shared set-up. A holder
// that is gone never clears it: a waiter that sees so takes over. This
// process's own id found there is that of a gone process whose id came round.
// A live holder is waited for up to the bound; false then.
bool TakeInterlock(PID self, std::chrono::steady_clock::time_point deadline) {
    std::atomic_ref<ULONG> interlock(Seg().ulAttachInterlock);
    const PLATFORMAPI &api = Api();
    for (unsigned spins = 0;; spins++) {
        ULONG holder = 0;
        if (interlock.compare_exchange_strong(holder, self)) {
            return true;
        }
        if ((holder == self || !api.ProcessAlive(holder)) && interlock.compare_exchange_strong(holder, self)) {
            return true;
        }
        if ((spins & 63) == 63 && std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        api.DosSleep(spins < 1000 ? 0 : 1);
    }
}

void ClearInterlock(PID self) {
    ULONG holder = self;
    std::atomic_ref<ULONG>(Seg().ulAttachInterlock).compare_exchange_strong(holder, 0);
}

// Creates the mutex of a zero shared handle (owned or not), else opens the
// stored one; the handle goes into both places. A stored mutex that is gone
// while no process is attached (the last one closed it) is created anew.
// fCreated tells which it was.
bool SetUpMutex(HMTX &hmtxShared, HMTX &hmtxOwn, bool fOwnedIfCreated, bool &fCreated) {
    const PLATFORMAPI &api = Api();
    fCreated = false;
    if (hmtxShared != 0) {
        HMTX h = hmtxShared;
        if (api.DosOpenMutexSem(nullptr, &h) == NO_ERROR) {
            hmtxOwn = h;
            return true;
        }
        if (Seg().ulAttachCount != 0) {
            return false;
        }
    }
    HMTX h = 0;
    if (api.DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, fOwnedIfCreated ? 1u : 0u) != NO_ERROR) {
        return false;
    }
    hmtxShared = h;
    hmtxOwn = h;
    fCreated = true;
    return true;
}

// What this process obtained of the shared state during its set-up, so that
// a failure gives back exactly that.
struct SetUpHoldings {
    bool fLockHeld = false; // the shared-memory lock
    PVOID pvHeap = nullptr; // the heap, once this process has access to it
    bool fHeapJoined = false;
    bool fHeapCreated = false; // this process made the heap and published its base
    PVOID pvRegistry = nullptr;
    bool fRegistryCreated = false;
};

// The shared-memory lock, held from here to the end of the set-up (the first
// process holds it from creation on), then the popup and log mutexes. fBusy:
// the lock could not be had within the bound.
bool SetUpLocks(SetUpHoldings &held, bool &fBusy) {
    ProcessState &proc = Proc();
    SharedSegment &seg = Seg();
    bool fCreated = false;
    if (!SetUpMutex(seg.hmtxShared, proc.hmtxShared, true, fCreated)) {
        return false;
    }
    if (!fCreated) {
        // Waited for while its holders move; a holder that does not leaves
        // the attach for a later call.
        std::atomic_ref<ULONG> moves(seg.ulLockMoves);
        APIRET rc;
        for (;;) {
            ULONG before = moves.load(std::memory_order_relaxed);
            rc = Api().DosRequestMutexSem(proc.hmtxShared, kStallBound);
            if (rc != ERROR_TIMEOUT || moves.load(std::memory_order_relaxed) == before) {
                break;
            }
        }
        if (rc != NO_ERROR) {
            fBusy = rc == ERROR_TIMEOUT;
            return false; // the shared fields are not changed without the lock
        }
        NoteLockMoves();
    }
    held.fLockHeld = true;
    return SetUpMutex(seg.hmtxPopup, proc.hmtxPopup, false, fCreated) &&
           SetUpMutex(seg.hmtxLog, proc.hmtxLog, false, fCreated);
}

// The heap of the view records, created by the first process and joined by
// the others. Its base is published only once the heap is ready, so that a
// process killed in between leaves none half made.
bool SetUpHeap(SetUpHoldings &held) {
    SharedSegment &seg = Seg();
    const PLATFORMAPI &api = Api();
    bool fCreate = seg.ulHeapBase == 0;
    PVOID pv = FromAddr<void>(seg.ulHeapBase);
    if (fCreate ? api.DosAllocSharedMem(&pv, nullptr, kHeapSize, kHeapAllocFlags) != NO_ERROR
                : api.DosGetSharedMem(pv, PAG_READ | PAG_WRITE) != NO_ERROR) {
        return false;
    }
    held.pvHeap = pv;
    if (api.DosSubSetMem(pv, fCreate ? kHeapCreateOptions : kHeapJoinOptions, kHeapSize) != NO_ERROR) {
        return false;
    }
    held.fHeapJoined = true;
    if (fCreate) {
        held.fHeapCreated = true;
        seg.ulHeapBase = ToAddr(pv);
    }
    return true;
}

// The registry block of the programs that use the library, and the
// attachment table beside it.
bool SetUpRegistry(SetUpHoldings &held) {
    SharedSegment &seg = Seg();
    const PLATFORMAPI &api = Api();
    if (seg.ulRegistryBase == 0) {
        PVOID pv = nullptr;
        if (api.DosAllocSharedMem(&pv, nullptr, kRegistrySize, kRegistryAllocFlags) != NO_ERROR) {
            return false;
        }
        held.pvRegistry = pv;
        held.fRegistryCreated = true;
        seg.ulAttachTable = 0;
        seg.ulRegistryHead = 0;
        seg.ulRegistryFree = ToAddr(pv);
        seg.ulRegistryBase = ToAddr(pv);
    } else {
        PVOID pv = FromAddr<void>(seg.ulRegistryBase);
        if (api.DosGetSharedMem(pv, PAG_READ | PAG_WRITE) != NO_ERROR) {
            return false;
        }
        held.pvRegistry = pv;
    }
    return SetUpAttachTable(); // nothing of the table was obtained or published when it fails
}

// This process joins the region: counted, then noted, so that a process
// killed in between can only leave the count too high, never too low.
void JoinRegion() {
    SharedSegment &seg = Seg();
    seg.ulAttachCount++;
    NoteAttached();
    ReclaimDeadProcesses();
    // The loss counts live as long as the region: a viewer keeps its own
    // baseline, so they are set up once and never reset.
    if (std::atomic_ref<ULONG>(seg.loss.ulMagic).load(std::memory_order_acquire) != VELT_LOSS_MAGIC) {
        std::memset(seg.loss.aulLost, 0, sizeof seg.loss.aulLost);
        std::atomic_ref<ULONG>(seg.loss.ulMagic).store(VELT_LOSS_MAGIC, std::memory_order_release);
    }
    if (seg.ulLogIndex == 0) {
        seg.ulLogIndex = ProbeLogIndex();
    }
}

// Gives back what a failed set-up obtained of the heap and the registry; a
// heap or registry it created itself is not left published.
void UndoSetUp(const SetUpHoldings &held) {
    SharedSegment &seg = Seg();
    const PLATFORMAPI &api = Api();
    if (held.fHeapJoined) {
        api.DosSubUnsetMem(held.pvHeap);
    }
    if (held.pvHeap) {
        api.DosFreeMem(held.pvHeap);
    }
    if (held.fHeapCreated) {
        seg.ulHeapBase = 0;
    }
    if (held.pvRegistry) {
        api.DosFreeMem(held.pvRegistry);
    }
    if (held.fRegistryCreated) {
        seg.ulRegistryBase = 0;
        seg.ulRegistryHead = 0;
        seg.ulRegistryFree = 0;
        seg.ulAttachTable = 0;
    }
}

// Creates or opens the mutexes, the heap and the registry; 1 or 0. fBusy:
// the shared-memory lock could not be had within the bound.
bool SharedSetUp(bool &fBusy) {
    SetUpHoldings held;
    bool fOk = SetUpLocks(held, fBusy) && SetUpHeap(held) && SetUpRegistry(held);
    if (fOk) {
        JoinRegion();
    } else {
        UndoSetUp(held);
    }
    if (held.fLockHeld) {
        NoteLockMoves();
        Api().DosReleaseMutexSem(Proc().hmtxShared);
    }
    return fOk;
}

// Sends the init notice to the views that want this program at level 0.
class InitNoticeFiller final : public BlockFiller {
public:
    void Fill(VELT_MESSAGE_BLOCK &block, ULONG) override {
        block.ucType = VELT_MSG_TEXT;
        block.ulSerial = 0;
        block.ulLevel = 0;
        std::memcpy(VeltPayload(&block), kInitNotice, sizeof kInitNotice);
        block.cbPayload = sizeof kInitNotice;
    }
};

// A viewer says so with an exported flag of its executable: it is no traced
// program, and a second viewer that is refused must not show up as one.
bool IsViewerProcess() {
    auto *pf = static_cast<const unsigned long *>(dlsym(RTLD_DEFAULT, "_fVeltViewerProcess"));
    return pf && *pf != 0;
}

// Records the module path and the process type, registers the program, and
// tells the views.
void AnnounceProcess() {
    ProcessState &proc = Proc();
    const PLATFORMAPI &api = Api();
    TIB *ptib = nullptr;
    PIB *ppib = nullptr;
    std::memset(proc.szModulePath, 0, sizeof proc.szModulePath);
    if (api.DosGetInfoBlocks(&ptib, &ppib) != NO_ERROR || !ppib ||
        api.DosQueryModuleName(ppib->pib_hmte, VELT_PATH_SIZE, proc.szModulePath) != NO_ERROR) {
        // Attached, but unregistered and without a name: the answer changes nothing.
        std::memset(proc.szModulePath, 0, sizeof proc.szModulePath);
        ShowDiagnosticsPopup("DosQueryModuleName");
        return;
    }
    // A path field is zero behind its terminator, as the registry's are.
    proc.szModulePath[VELT_PATH_SIZE - 1] = '\0';
    size_t cb = std::strlen(proc.szModulePath);
    std::memset(proc.szModulePath + cb, 0, VELT_PATH_SIZE - cb);
    if (ppib->pib_ultype == PT_PM) {
        proc.fPmProcess = 1;
    }
    RegisterProcess();
    if (Running() && !IsViewerProcess()) {
        InitNoticeFiller filler;
        BroadcastNotes notes;
        Broadcast(proc.szModulePath, 0, kInitNoticeBlock, filler, notes);
    }
}

// Says why, when the platform knows: which object, and what is wrong with it.
void SayInert() {
    char szWhy[1280];
    if (Api().QuerySharedStateProblem(szWhy, sizeof szWhy) != 0) {
        std::fprintf(stderr,
                     "VELT: the trace library could not attach to its shared state: %s; this process sends no traces\n",
                     szWhy);
        return;
    }
    std::fputs("VELT: the trace library could not attach to its shared state; this process sends no traces\n", stderr);
}

// Attaches this process to the shared state of its region; 1 or 0. A
// failure leaves the process inert; shared state that is busy (a stuck lock,
// an attach that does not end) leaves it pending, for a later trace call to
// finish.
ULONG ProcessAttach(HMODULE hmod) {
    ProcessState &proc = Proc();
    const PLATFORMAPI &api = Api();
    TIB *ptib = nullptr;
    PIB *ppib = nullptr;
    bool fMapped = proc.fPending; // a pending attach has its segment already
    if ((!fMapped && !MapSegment()) || api.DosGetInfoBlocks(&ptib, &ppib) != NO_ERROR || !ppib ||
        ppib->pib_ulpid == 0) {
        proc.fInert = true;
        SayInert();
        return 0;
    }
    PID self = ppib->pib_ulpid;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStallBound);
    auto pending = [&](bool fInterlockHeld) -> ULONG {
        if (fInterlockHeld) {
            ClearInterlock(self);
        }
        proc.fPending = true;
        proc.ulPendingMoves = std::atomic_ref<ULONG>(Seg().ulLockMoves).load(std::memory_order_relaxed);
        proc.ulPendingHolder = std::atomic_ref<ULONG>(Seg().ulAttachInterlock).load(std::memory_order_relaxed);
        proc.hmodLibrary = hmod;
        return 1; // loaded: the attach ends at a later call
    };

    if (!TakeInterlock(self, deadline)) {
        return pending(false);
    }
    // Everything from the viewer process id on starts afresh.
    HMODULE hmodKept = proc.hmodLibrary;
    proc = ProcessState{};
    proc.hmodLibrary = hmodKept;
    proc.pidSelf = self;

    // The exit list routine, and the hook that makes a forked child attach.
    if (api.DosExitList(EXLST_ADD | (kExitListOrder << 8), ExitListRoutine) != NO_ERROR) {
        ClearInterlock(self);
        proc.fInert = true;
        SayInert();
        return 0;
    }
    proc.fExitRoutineAdded = true;
    bool fBusy = false;
    if (api.SetAfterForkHook(AttachForkedChild) != NO_ERROR || !SharedSetUp(fBusy)) {
        api.DosExitList(EXLST_REMOVE, ExitListRoutine);
        proc.fExitRoutineAdded = false;
        if (fBusy) {
            // The next try opens them again.
            api.DosCloseMutexSem(proc.hmtxShared);
            api.DosCloseMutexSem(proc.hmtxPopup);
            api.DosCloseMutexSem(proc.hmtxLog);
            proc.hmtxShared = proc.hmtxPopup = proc.hmtxLog = 0;
            return pending(true);
        }
        proc.hmtxShared = proc.hmtxPopup = proc.hmtxLog = 0;
        ClearInterlock(self);
        proc.fInert = true;
        SayInert();
        return 0;
    }
    proc.fAttached = true;
    // The next process may set up now; this one tells the views it is there.
    ClearInterlock(self);
    AnnounceProcess();
    // Nothing of the attach shows in the application's error number.
    errno = 0;
    proc.hmodLibrary = hmod;
    return 1;
}

// The exit list routine's work: this process leaves the registry, closes its
// queues, gives back its share of the heap and the registry (the last
// process takes them down with the views they held) and closes its mutexes.
void EndUse() {
    ProcessState &proc = Proc();
    SharedSegment &seg = Seg();
    const PLATFORMAPI &api = Api();

    DeregisterProcess();
    for (unsigned i = kViewSlots; i >= 1; i--) {
        if (proc.ahq[i - 1] != 0) {
            api.DosCloseQueue(proc.ahq[i - 1]);
            proc.ahq[i - 1] = 0;
        }
    }
    if (RequestSharedLock() == NO_ERROR) {
        ReclaimDeadProcesses();
        if (seg.ulHeapBase != 0) {
            api.DosSubUnsetMem(FromAddr<void>(seg.ulHeapBase));
            api.DosFreeMem(FromAddr<void>(seg.ulHeapBase));
            if (seg.ulAttachCount > 0) {
                seg.ulAttachCount--;
            }
        }
        if (seg.ulRegistryBase != 0) {
            LeaveAttachTable();
            api.DosFreeMem(FromAddr<void>(seg.ulRegistryBase));
        }
        if (seg.ulAttachCount == 0) {
            // The next process creates heap and registry anew. Views left by a
            // viewer that was killed lived in this heap: they go with it.
            if (seg.ulViewAnchor != 0) {
                SetViewAnchor(nullptr);
            }
            seg.ulRegistryFree = 0;
            seg.ulRegistryHead = 0;
            seg.ulHeapBase = 0;
            seg.ulRegistryBase = 0;
            seg.ulAttachTable = 0;
        }
        ReleaseSharedLock();
    }
    // In case the ending thread still holds one of them.
    api.DosReleaseMutexSem(proc.hmtxShared);
    api.DosReleaseMutexSem(proc.hmtxPopup);
    api.DosReleaseMutexSem(proc.hmtxLog);
    api.DosCloseMutexSem(proc.hmtxShared);
    api.DosCloseMutexSem(proc.hmtxPopup);
    api.DosCloseMutexSem(proc.hmtxLog);
    proc.hmtxShared = proc.hmtxPopup = proc.hmtxLog = 0;
    proc.fAttached = false;
}

} // namespace

ULONG LibraryEntry(HMODULE hmod, ULONG ulFlag) {
    switch (ulFlag) {
        case 0: return ProcessAttach(hmod);
        case 1: return 1; // the exit list routine does the clean-up
        default: return 0;
    }
}

void ExitListRoutine(ULONG) {
    ProcessState &proc = Proc();
    if (proc.fAttached) {
        EndUse();
    }
    proc.fExitRoutineAdded = false;
    Api().DosExitList(EXLST_EXIT, ExitListRoutine);
}

void UnloadLibrary() {
    ProcessState &proc = Proc();
    // A later fork must not call into the unmapped library.
    Api().UnsetAfterForkHook(AttachForkedChild);
    if (!proc.fExitRoutineAdded) {
        return; // the routine ran at the process's end, or was never added
    }
    if (proc.fAttached) {
        EndUse();
    }
    Api().DosExitList(EXLST_REMOVE, ExitListRoutine);
    proc.fExitRoutineAdded = false;
}

bool FinishPendingAttach() {
    static std::atomic<bool> s_fTrying{false};
    ProcessState &proc = Proc();
    if (!proc.fPending) {
        return proc.fAttached;
    }
    // The cheap look: nothing that stood in the way has moved.
    SharedSegment &seg = Seg();
    if (std::atomic_ref<ULONG>(seg.ulLockMoves).load(std::memory_order_relaxed) == proc.ulPendingMoves &&
        std::atomic_ref<ULONG>(seg.ulAttachInterlock).load(std::memory_order_relaxed) == proc.ulPendingHolder) {
        return false;
    }
    if (s_fTrying.exchange(true, std::memory_order_acquire)) {
        return false; // another thread of the process tries now
    }
    int savedErrno = errno;
    ProcessAttach(proc.hmodLibrary);
    errno = savedErrno;
    bool fAttached = proc.fAttached;
    if (fAttached) {
        proc.fPending = false;
    }
    s_fTrying.store(false, std::memory_order_release);
    return fAttached;
}

void AttachForkedChild() {
    ProcessState &proc = Proc();
    bool fLoaded = proc.fAttached || proc.fInert;
    HMODULE hmod = proc.hmodLibrary;
    // Nothing of the parent's: no handles, no viewer, no registration.
    proc = ProcessState{};
    if (fLoaded) {
        ProcessAttach(hmod);
    }
}

#if defined(VELT_TEST_HOOKS)
void ResetProcessForTest() {
    ForgetThreadBroadcast();
    g_process = ProcessState{};
    g_pvSegment = SegmentPage();
    std::memset(g_pvSegment, 0, PLAT_SHARED_SEGMENT_SIZE);
}
#endif

} // namespace velt
