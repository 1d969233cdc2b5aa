// View search, message blocks and their delivery to the viewer's queues.
//
// View records are written by another process. Nothing read from one is used
// as an index, a count or an address before it has been checked: the index
// against 1..32, the record against the heap, the filter count against the
// record's size, and every name against its field.
#include "delivery.h"

#include <atomic>
#include <cstring>

#include "popup.h"
#include "view_list.h"

namespace velt {
namespace {

constexpr ULONG kAckTimeout = 5000;
constexpr ULONG kBlockAllocFlags =
    OBJ_GIVEABLE | OBJ_GETTABLE | OBJ_TILE | PAG_COMMIT | PAG_EXECUTE | PAG_READ | PAG_WRITE; // 0x357
static_assert(kBlockAllocFlags == 0x357);

const char kMsgAlloc[] = "VELT SendError (DosAllocShar..)";
const char kMsgOpenQueue[] = "VELT SendError (DosOpenQueue)";
const char kMsgOpenEvent[] = "VELT SendError (DosOpenEventSem)";
const char kMsgGive[] = "VELT SendError (DosGiveShar.)";
const char kMsgWrite[] = "VELT SendError (DosWriteQueue)";
const char kMsgWait[] = "VELT SendError (DosWaitSem)";

// The view list is walked through its one set of checks (view_list.h), over
// this process's mapping of the heap.
VELT_VIEW_RECORD *ViewAt(ULONG ul) { return view_list::RecordAt(Seg().ulHeapBase, ul); }

bool ViewMatches(const VELT_VIEW_RECORD &view, const char *pszPath, ULONG ulLevel) {
    return view_list::FilterMatches(Seg().ulHeapBase, view, pszPath, ulLevel);
}

// The only way from a view to its slot in the handle tables: the index is
// read once and checked each time, as the viewer's process may write the
// record at any moment. kNoSlot for an index outside 1..32.
constexpr ULONG kNoSlot = kViewSlots;
ULONG Slot(const VELT_VIEW_RECORD &view) {
    ULONG ulIndex = std::atomic_ref<const ULONG>(view.ulIndex).load(std::memory_order_relaxed);
    return ulIndex >= 1 && ulIndex <= kViewSlots ? ulIndex - 1 : kNoSlot;
}

// The slot's handles were opened for this very view.
bool SlotServes(const VELT_VIEW_RECORD &view, ULONG slot) {
    const ViewSlotOrigin &o = Proc().aOrigin[slot];
    return o.ulView == ToAddr(&view) && o.hevAck == view.hevAck &&
           std::strncmp(o.szQueueName, view.szQueueName, VELT_PATH_SIZE) == 0;
}

// A send error: the user's C goes on, any other answer ends the process.
void AskOrEnd(const char *pszMessage) {
    if (!ShowSendErrorPopup(pszMessage)) {
        Api().DosExit(EXIT_PROCESS, kExitUserEnded);
    }
}

// A give of a broadcast's first block made before the lock.
struct PreGive {
    PID pid = 0;
    APIRET rc = NO_ERROR;
};

} // namespace

VELT_VIEW_RECORD *FindNextView(VELT_VIEW_RECORD *pPrev, const char *pszPath, ULONG ulLevel) {
    view_list::Walk walk(Seg().ulHeapBase);
    VELT_VIEW_RECORD *view =
        walk.At(pPrev ? pPrev->ulNext : std::atomic_ref<ULONG>(Seg().ulViewAnchor).load(std::memory_order_acquire));
    while (view && !ViewMatches(*view, pszPath, ulLevel)) {
        view = walk.Next(*view);
    }
    return view;
}

namespace {

// A zero-filled giveable block with the sender and the time stamped, or null.
// Takes no sequence number: it may be made before the shared-memory lock.
VELT_MESSAGE_BLOCK *PrepareBlock(ULONG cbBlock) {
    const PLATFORMAPI &api = Api();
    PVOID pv = nullptr;
    APIRET rc = api.DosAllocSharedMem(&pv, nullptr, cbBlock, kBlockAllocFlags);
    if (rc != NO_ERROR) {
        // Blocks used up (by viewers that do not take theirs) are a loss, not a send error.
        if (rc != ERROR_NOT_ENOUGH_MEMORY) {
            AskOrEnd(kMsgAlloc);
        }
        return nullptr;
    }
    auto *block = static_cast<VELT_MESSAGE_BLOCK *>(pv);
    std::memset(block, 0, VELT_HEADER_SIZE + 1);
    DATETIME dt{};
    if (api.DosGetDateTime(&dt) == NO_ERROR) {
        block->ucHours = dt.hours;
        block->ucMinutes = dt.minutes;
        block->ucSeconds = dt.seconds;
        block->ucHundredths = dt.hundredths;
    }
    TIB *ptib = nullptr;
    PIB *ppib = nullptr;
    if (api.DosGetInfoBlocks(&ptib, &ppib) == NO_ERROR) {
        block->ulPid = ppib ? ppib->pib_ulpid : Proc().pidSelf;
        block->ulTid = ptib && ptib->tib_ptib2 ? ptib->tib_ptib2->tib2_ultid : 0;
    } else {
        block->ulPid = Proc().pidSelf;
    }
    return block;
}

// Tells the platform how far the block was written, so that its last free
// zeroes that much and no more. A block it cannot tell about counts as
// written throughout, which costs time, not the message.
void NoteUsed(VELT_MESSAGE_BLOCK *block) { Api().DosSetSharedMemUsed(block, VELT_HEADER_SIZE + block->cbPayload); }

// The filler's message in the block, its payload ending within the block.
void FillBlock(VELT_MESSAGE_BLOCK &block, ULONG cbBlock, BlockFiller &filler) {
    filler.Fill(block, cbBlock);
    if (block.cbPayload > cbBlock - VELT_HEADER_SIZE) {
        block.cbPayload = cbBlock - VELT_HEADER_SIZE;
    }
}

// The next sequence number, under the shared-memory lock.
void TakeSequence(VELT_MESSAGE_BLOCK &block) {
    SharedSegment &seg = Seg();
    seg.ulSequence = seg.ulSequence + 1;
    block.ulSequence = seg.ulSequence;
}

} // namespace

VELT_MESSAGE_BLOCK *AllocMessageBlock(ULONG cbBlock) {
    VELT_MESSAGE_BLOCK *block = PrepareBlock(cbBlock);
    if (block) {
        TakeSequence(*block);
    }
    return block;
}

bool OpenViewHandles(VELT_VIEW_RECORD *pView) {
    ProcessState &proc = Proc();
    const PLATFORMAPI &api = Api();
    ULONG slot = Slot(*pView);
    if (slot == kNoSlot) {
        return false;
    }
    bool fFailed = false;
    PID pidOwner = 0;
    HQUEUE hq = 0;
    // The name as it is now, terminated within its field whatever the record holds.
    char szQueue[VELT_PATH_SIZE];
    std::memcpy(szQueue, pView->szQueueName, VELT_PATH_SIZE);
    szQueue[VELT_PATH_SIZE - 1] = '\0';
    if (api.DosOpenQueue(&pidOwner, &hq, szQueue) == NO_ERROR) {
        proc.ahq[slot] = hq;
        proc.pidViewer = pidOwner;
        ViewSlotOrigin &o = proc.aOrigin[slot];
        o.ulView = ToAddr(pView);
        o.hevAck = pView->hevAck;
        std::memcpy(o.szQueueName, szQueue, VELT_PATH_SIZE);
    } else {
        if (Running()) {
            AskOrEnd(kMsgOpenQueue);
        }
        fFailed = true;
    }
    if (!fFailed && (pView->flFlags & VELT_VIEW_ACK)) {
        HEV hev = pView->hevAck;
        if (api.DosOpenEventSem(nullptr, &hev) == NO_ERROR) {
            proc.ahevAck[slot] = hev;
        } else {
            if (Running()) {
                AskOrEnd(kMsgOpenEvent);
            }
            fFailed = true;
        }
    }
    if (fFailed) {
        CloseViewHandles(pView);
        return false;
    }
    return true;
}

void CloseViewHandles(VELT_VIEW_RECORD *pView) {
    ProcessState &proc = Proc();
    const PLATFORMAPI &api = Api();
    ULONG slot = Slot(*pView);
    if (slot == kNoSlot) {
        return;
    }
    if (proc.ahq[slot] != 0) {
        api.DosCloseQueue(proc.ahq[slot]);
        proc.ahq[slot] = 0;
    }
    if (proc.ahevAck[slot] != 0) {
        api.DosCloseEventSem(proc.ahevAck[slot]);
        proc.ahevAck[slot] = 0;
    }
    proc.aOrigin[slot] = ViewSlotOrigin{};
}

bool WaitForAcknowledgement(VELT_VIEW_RECORD *pView) {
    const PLATFORMAPI &api = Api();
    ULONG slot = Slot(*pView);
    HEV hev = slot == kNoSlot ? 0 : Proc().ahevAck[slot];
    if (hev != 0 && api.DosWaitEventSem(hev, kAckTimeout) == NO_ERROR) {
        ULONG ulPosts = 0;
        api.DosResetEventSem(hev, &ulPosts);
        return true;
    }
    if (Running()) {
        AskOrEnd(kMsgWait);
    }
    return false;
}

void RemoveView(VELT_VIEW_RECORD *pView) {
    CloseViewHandles(pView);
    if (RequestSharedLock() != NO_ERROR) {
        return;
    }
    SharedSegment &seg = Seg();
    VELT_VIEW_RECORD *prev = nullptr;
    view_list::Walk walk(seg.ulHeapBase);
    for (VELT_VIEW_RECORD *view = walk.At(std::atomic_ref<ULONG>(seg.ulViewAnchor).load(std::memory_order_acquire));
         view; view = walk.Next(*view)) {
        if (view == pView) {
            if (prev) {
                prev->ulNext = view->ulNext;
            } else {
                SetViewAnchor(FromAddr<void>(view->ulNext));
            }
            // Only a view found in the list is freed: never one twice.
            Api().DosSubFreeMem(FromAddr<void>(seg.ulHeapBase), view, view->cbRecord);
            break;
        }
        prev = view;
    }
    ReleaseSharedLock();
}

namespace {

ULONG MsSince(ULONG ulStart) { return CoarseMs() - ulStart; }

// True for what a viewer that does not move, or a stuck lock, leaves a
// write with: not a send error, a message dropped.
bool Obstacle(APIRET rc) { return rc == ERROR_QUE_NO_MEMORY || rc == ERROR_SEM_BUSY || rc == ERROR_TIMEOUT; }

// The write of a view without acknowledgement: waits while its viewer takes,
// and for a viewer that takes nothing at most what is left of the call's
// bound. Rounds in which the viewer took something show the lock's waiters
// that this holder moves.
APIRET WriteWithin(HQUEUE hq, VELT_MESSAGE_BLOCK *pBlock, ULONG &ulStallLeft) {
    for (;;) {
        ULONG t0 = CoarseMs();
        APIRET rc = Api().DosWriteQueueWithin(hq, 0, pBlock->cbPayload + VELT_HEADER_SIZE, pBlock, 0, ulStallLeft);
        if (rc != ERROR_TIMEOUT) {
            if (rc == ERROR_QUE_NO_MEMORY || rc == ERROR_SEM_BUSY) {
                ULONG spent = MsSince(t0);
                ulStallLeft = spent >= ulStallLeft ? 0 : ulStallLeft - spent;
            }
            return rc;
        }
        NoteLockMoves();
        if (ulStallLeft == 0) {
            return rc;
        }
    }
}

} // namespace

namespace {

// DeliverMessage, for a block that may have been given before the lock
// (pre.pid 0: it was not; pre.rc: what that give answered). Gives in fFree
// whether this process's access is still to be given up: the caller frees
// it, once the lock is let go.
bool DeliverBlock(VELT_MESSAGE_BLOCK *pBlock, VELT_VIEW_RECORD *pView, ULONG &ulStallLeft, bool &fLost,
                  const PreGive &pre, bool &fFree) {
    PID pidPreGiven = pre.rc == NO_ERROR ? pre.pid : 0; // to be taken back if it goes nowhere
    bool fPreGiven = false;
    ProcessState &proc = Proc();
    const PLATFORMAPI &api = Api();
    ULONG slot = Slot(*pView);
    bool fRemoved = false;
    bool fQueued = false;
    bool fAck = (pView->flFlags & VELT_VIEW_ACK) != 0;
    APIRET rc;
    PID pidGiven = 0;
    auto write = [&]() {
        return fAck ? api.DosWriteQueue(proc.ahq[slot], 0, pBlock->cbPayload + VELT_HEADER_SIZE, pBlock, 0)
                    : WriteWithin(proc.ahq[slot], pBlock, ulStallLeft);
    };
    // The view's queue and viewer, opened anew; a view whose queue cannot be
    // opened any more has lost its viewer, and goes.
    auto reopen = [&]() {
        if (OpenViewHandles(pView)) {
            return true;
        }
        RemoveView(pView);
        fRemoved = true;
        return false;
    };
    auto reconnect = [&]() {
        CloseViewHandles(pView);
        return reopen();
    };

    if (slot == kNoSlot) {
        goto done; // the record changed under us: no index, no message
    }
    // The handles must be those of this very view: a slot held for a view
    // that has gone serves this one only once reopened.
    if (proc.ahq[slot] != 0 && !SlotServes(*pView, slot)) {
        CloseViewHandles(pView);
    }
    if ((proc.ahq[slot] == 0 || proc.pidViewer == 0) && !reopen()) {
        goto done;
    }

    // Read access for the viewer; a viewer that has ended gets one reconnection.
    // A give before the lock to this very viewer stands, as it answered; one
    // to another process is taken back.
    fPreGiven = pre.pid != 0 && pre.pid == proc.pidViewer;
    if (!fPreGiven && pidPreGiven != 0) {
        api.DosTakeBackSharedMem(pBlock, pidPreGiven);
    }
    pidPreGiven = 0;
    pidGiven = proc.pidViewer;
    rc = fPreGiven ? pre.rc : api.DosGiveSharedMem(pBlock, pidGiven, PAG_READ);
    if (rc == ERROR_INVALID_PROCID) {
        if (!reconnect()) {
            goto done;
        }
        pidGiven = proc.pidViewer;
        rc = api.DosGiveSharedMem(pBlock, pidGiven, PAG_READ);
    }
    if (rc != NO_ERROR) {
        // A block lock that cannot be had is an obstacle, not a send error.
        if (rc != ERROR_TIMEOUT) {
            AskOrEnd(kMsgGive);
        }
        goto done;
    }

    // The queue; a queue that was closed gets one reconnection.
    rc = write();
    if (rc == ERROR_QUE_INVALID_HANDLE) {
        if (!reconnect()) {
            goto done;
        }
        // The queue may now belong to another process: it must be able to read the block.
        rc = NO_ERROR;
        if (proc.pidViewer != pidGiven) {
            rc = api.DosGiveSharedMem(pBlock, proc.pidViewer, PAG_READ);
            pidGiven = rc == NO_ERROR ? proc.pidViewer : pidGiven;
        }
        if (rc == NO_ERROR) {
            rc = write();
        }
        if (rc != NO_ERROR && !Obstacle(rc)) {
            RemoveView(pView);
            fRemoved = true;
            AskOrEnd(kMsgWrite);
            goto done;
        }
    }
    if (rc != NO_ERROR) {
        if (!Obstacle(rc)) {
            AskOrEnd(kMsgWrite);
        }
        goto done;
    }

    fQueued = true;

    // The acknowledgement. Each one that comes shows the lock's waiters that
    // this holder moves.
    if (fAck) {
        if (!WaitForAcknowledgement(pView)) {
            RemoveView(pView);
            fRemoved = true;
        } else {
            NoteLockMoves();
        }
    }

done:
    // A message that reached no queue of a view still linked is lost for it.
    fLost = !fQueued && !fRemoved;
    // Given to a viewer that never got it: it would hold the block for ever.
    if (!fQueued && pidGiven == 0 && pidPreGiven != 0) {
        pidGiven = pidPreGiven; // left before the give's step
    }
    if (!fQueued && pidGiven != 0) {
        api.DosTakeBackSharedMem(pBlock, pidGiven);
    }
    // The block is the viewer's now, or nobody's. A process that is its own
    // viewer holds it once for both: its access stays for the reading side.
    fFree = !(fQueued && proc.pidViewer == proc.pidSelf && pidGiven == proc.pidSelf);
    return !fRemoved;
}

} // namespace

bool DeliverMessage(VELT_MESSAGE_BLOCK *pBlock, VELT_VIEW_RECORD *pView, ULONG &ulStallLeft, bool &fLost) {
    bool fFree = false;
    bool fStays = DeliverBlock(pBlock, pView, ulStallLeft, fLost, PreGive{}, fFree);
    if (fFree) {
        Api().DosFreeMem(pBlock);
    }
    return fStays;
}

namespace {

// What each thread is doing in a trace call, for a call that interrupts it
// (a signal handler): 1 while it asks for the shared-memory lock, 2 while it
// holds it. In the block of the guard's report buffer, which every trace call
// touches first: a library loaded with dlopen has no room for static TLS.
thread_local volatile unsigned char t_broadcast = 0;

// A call that interrupted a broadcast of its own thread sends nothing: the
// thread may be inside any lock of the platform. Under its thread's lock it
// can still learn its views and count the message for each; else for view 0.
void DropNested(const char *pszPath, ULONG ulLevel) {
    if (t_broadcast != 2) {
        if (Running()) {
            CountLost(0);
        }
        return;
    }
    ULONG flSeen = 0;
    for (VELT_VIEW_RECORD *view = FindNextView(nullptr, pszPath, ulLevel); view && Slot(*view) != kNoSlot;
         view = FindNextView(view, pszPath, ulLevel)) {
        ULONG bit = 1u << Slot(*view);
        if (flSeen & bit) {
            break;
        }
        flSeen |= bit;
        CountLost(Slot(*view) + 1);
    }
}

} // namespace

void CountRest(VELT_VIEW_RECORD *pView, ULONG flServed, const char *pszPath, ULONG ulLevel) {
    for (VELT_VIEW_RECORD *view = pView; view && Slot(*view) != kNoSlot && !(flServed & (1u << Slot(*view)));
         view = FindNextView(view, pszPath, ulLevel)) {
        flServed |= 1u << Slot(*view);
        CountLost(Slot(*view) + 1);
    }
}

namespace {

// The start of a broadcast before its lock: false (the message counted where
// it can be) in a process that is not attached or in a call that interrupted
// a broadcast of its own thread. From here on, a call that interrupts this one
// sends nothing: this thread may be inside any lock of the platform.
bool EnterBroadcast(const char *pszPath, ULONG ulLevel, BroadcastNotes &notes) {
    volatile unsigned char &state = t_broadcast;
    if (!Proc().fAttached && (state != 0 || !FinishPendingAttach())) {
        // A process whose attach waits for the shared state: the views are not known.
        if (Proc().fPending && Running()) {
            CountLost(0);
        }
        return false;
    }
    if (state != 0) {
        DropNested(pszPath, ulLevel);
        return false;
    }
    notes.pState = &state;
    state = 1;
    return true;
}

bool TakeBroadcastLock(BroadcastNotes &notes, ULONG &ulStallLeft) {
    ULONG spent = 0;
    if (RequestSharedLockWithin(kStallBound, spent) != NO_ERROR) {
        *notes.pState = 0;
        // The lists are not walked without the lock: which views would have
        // had the message is not known.
        if (Running()) {
            CountLost(0);
        }
        return false;
    }
    *notes.pState = 2;
    notes.fLockHeld = true;
    ulStallLeft = spent >= kStallBound ? 0 : kStallBound - spent;
    return true;
}

// This process's access to the blocks delivered, given up once the lock is let go.
void FreeDelivered(BroadcastNotes &notes) {
    while (notes.cFree != 0) {
        VELT_MESSAGE_BLOCK *block = notes.apFree[notes.cFree - 1];
        notes.cFree = notes.cFree - 1;
        Api().DosFreeMem(block);
    }
}

// The first block of a broadcast, made, filled and given to the viewer of
// the last view before the lock, so that the lock is held only for the
// sequence number and the queue: null when no block can be had now.
VELT_MESSAGE_BLOCK *PrepareFirst(ULONG cbBlock, BlockFiller &filler, BroadcastNotes &notes) {
    VELT_MESSAGE_BLOCK *block = PrepareBlock(cbBlock);
    if (!block) {
        return nullptr;
    }
    notes.pBlockFilling = block;
    FillBlock(*block, cbBlock, filler);
    NoteUsed(block);
    // Written only under the lock; a stale look costs a take-back there.
    PID pid = std::atomic_ref<PID>(Proc().pidViewer).load(std::memory_order_relaxed);
    if (pid != 0) {
        APIRET rc = Api().DosGiveSharedMem(block, pid, PAG_READ);
        notes.rcPreGive = rc;
        notes.pidPreGiven = pid;
    }
    return block;
}

// Gives up a first block that no view took.
void DropFirst(VELT_MESSAGE_BLOCK *block, BroadcastNotes &notes) {
    if (notes.pidPreGiven != 0 && notes.rcPreGive == NO_ERROR) {
        Api().DosTakeBackSharedMem(block, notes.pidPreGiven);
        notes.pidPreGiven = 0;
    }
    notes.pBlockFilling = nullptr;
    Api().DosFreeMem(block);
}

} // namespace

bool OpenBroadcast(const char *pszPath, ULONG ulLevel, BroadcastNotes &notes, ULONG &ulStallLeft) {
    return EnterBroadcast(pszPath, ulLevel, notes) && TakeBroadcastLock(notes, ulStallLeft);
}

void ForgetThreadBroadcast() { t_broadcast = 0; }

void CloseBroadcast(BroadcastNotes &notes) {
    notes.fLockHeld = false;
    ReleaseSharedLock();
    FreeDelivered(notes);
    *notes.pState = 0;
}

ULONG Broadcast(const char *pszPath, ULONG ulLevel, ULONG cbBlock, BlockFiller &filler, BroadcastNotes &notes) {
    ULONG ulStallLeft = 0;
    if (cbBlock < VELT_HEADER_SIZE || !EnterBroadcast(pszPath, ulLevel, notes)) {
        return 0;
    }
    // Formatted once, before the lock, when a view is likely to take it; the
    // other views get a copy. The look is a guess: the walk under the lock decides.
    VELT_MESSAGE_BLOCK *first = nullptr;
    bool fNoBlock = false;
    if (filler.FillsEarly() && FindNextView(nullptr, pszPath, ulLevel)) {
        first = PrepareFirst(cbBlock, filler, notes);
        fNoBlock = first == nullptr;
    }
    if (!TakeBroadcastLock(notes, ulStallLeft)) {
        if (first) {
            DropFirst(first, notes);
        }
        *notes.pState = 0;
        return 0;
    }
    ULONG ulFilled = 0;
    ULONG flServed = 0;                            // view indexes are unique: one met again means a list in a circle
    const VELT_MESSAGE_BLOCK *pTemplate = nullptr; // a filled block this process still holds
    VELT_VIEW_RECORD *view = FindNextView(nullptr, pszPath, ulLevel);
    if (view) {
        filler.Found();
    }
    while (view && Slot(*view) != kNoSlot && !(flServed & (1u << Slot(*view)))) {
        ULONG ulNext = view->ulNext;
        VELT_MESSAGE_BLOCK *block = first;
        PreGive pre;
        if (block) {
            first = nullptr;
            pre = PreGive{notes.pidPreGiven, notes.rcPreGive};
            notes.pidPreGiven = 0;
        } else {
            block = fNoBlock ? nullptr : PrepareBlock(cbBlock);
            if (!block) {
                CountRest(view, flServed, pszPath, ulLevel);
                break;
            }
            notes.pBlockFilling = block;
            if (pTemplate) {
                std::memcpy(block, pTemplate, VELT_HEADER_SIZE + pTemplate->cbPayload);
            } else {
                FillBlock(*block, cbBlock, filler);
            }
            NoteUsed(block);
        }
        TakeSequence(*block);
        filler.Stamp(*block);
        ULONG ulIndex = Slot(*view) + 1;
        flServed |= 1u << Slot(*view);
        notes.pBlockFilling = nullptr;
        ulFilled++;
        bool fLost = false;
        bool fFree = false;
        bool fStays = DeliverBlock(block, view, ulStallLeft, fLost, pre, fFree);
        if (fFree) {
            notes.apFree[notes.cFree] = block;
            notes.cFree = notes.cFree + 1;
            if (!pTemplate) {
                pTemplate = block;
            }
        }
        if (fLost) {
            CountLost(ulIndex);
        }
        if (fStays) {
            view = FindNextView(view, pszPath, ulLevel);
            continue;
        }
        // The removed record is not read again.
        VELT_VIEW_RECORD *next = ViewAt(ulNext);
        if (!next) {
            break;
        }
        view = ViewMatches(*next, pszPath, ulLevel) ? next : FindNextView(next, pszPath, ulLevel);
    }
    if (first) {
        DropFirst(first, notes); // no view took the message
    }
    CloseBroadcast(notes);
    return ulFilled;
}

void AbandonBroadcast(BroadcastNotes &notes) {
    if (notes.pState) {
        *notes.pState = 0;
    }
    if (VELT_MESSAGE_BLOCK *block = notes.pBlockFilling) {
        notes.pBlockFilling = nullptr;
        if (notes.pidPreGiven != 0 && notes.rcPreGive == NO_ERROR) {
            Api().DosTakeBackSharedMem(block, notes.pidPreGiven);
        }
        notes.pidPreGiven = 0;
        Api().DosFreeMem(block);
    }
    if (notes.fLockHeld) {
        notes.fLockHeld = false;
        ReleaseSharedLock();
    }
    FreeDelivered(notes);
}

} // namespace velt
