// The exports through which a viewer reaches the shared state, and the
// library's own requests of the three shared mutexes. Each export checks the
// guard value before it reads or changes anything.
#include <atomic>
#include <ctime>

#include "state.h"

namespace velt {

void CheckGuard(ULONG ulGuard) {
    if (ulGuard != VELT_GUARD) {
        Api().DosExit(EXIT_PROCESS, kExitBadGuard);
    }
}

namespace {

// A process whose attach failed has no handles: its requests fail at once.
APIRET Request(HMTX hmtx, ULONG ulTimeout) {
    return hmtx == 0 ? ERROR_INVALID_HANDLE : Api().DosRequestMutexSem(hmtx, ulTimeout);
}

APIRET Release(HMTX hmtx) { return hmtx == 0 ? ERROR_INVALID_HANDLE : Api().DosReleaseMutexSem(hmtx); }

// What the viewer may read: nothing while this process is not attached.
PVOID SharedAddress(ULONG ul) { return Proc().fAttached ? FromAddr<void>(ul) : nullptr; }

} // namespace

// Only an attached process takes the lock: a failed attach touches nothing shared.
APIRET RequestSharedLock() {
    if (!Proc().fAttached) {
        return ERROR_INVALID_HANDLE;
    }
    APIRET rc = Request(Proc().hmtxShared, kSharedLockTimeout);
    if (rc == NO_ERROR) {
        NoteLockMoves();
    }
    return rc;
}

APIRET ReleaseSharedLock() {
    if (!Proc().fAttached) {
        return ERROR_INVALID_HANDLE;
    }
    NoteLockMoves();
    return Release(Proc().hmtxShared);
}

ULONG CoarseMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<ULONG>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

APIRET RequestSharedLockWithin(ULONG ulStallMs, ULONG &ulStalledMs) {
    ulStalledMs = 0;
    ProcessState &proc = Proc();
    if (!proc.fAttached) {
        return ERROR_INVALID_HANDLE;
    }
    std::atomic_ref<uint64_t> stuckAt(proc.ullLockStuckAt);
    std::atomic_ref<ULONG> moves(Seg().ulLockMoves);
    uint64_t stuck = stuckAt.load(std::memory_order_relaxed);
    // The cheap look: the holder that a request gave up on has not let go.
    if (stuck != 0 && static_cast<ULONG>(stuck) == moves.load(std::memory_order_relaxed)) {
        APIRET rc = Request(proc.hmtxShared, SEM_IMMEDIATE_RETURN);
        if (rc != NO_ERROR) {
            return ERROR_TIMEOUT;
        }
        stuckAt.store(0, std::memory_order_relaxed);
        NoteLockMoves();
        return NO_ERROR;
    }
    // Free at once, as it mostly is: no look at the moves' line.
    APIRET rc = Request(proc.hmtxShared, SEM_IMMEDIATE_RETURN);
    if (rc == NO_ERROR || rc != ERROR_TIMEOUT) {
        if (rc == NO_ERROR) {
            if (stuck != 0) {
                stuckAt.store(0, std::memory_order_relaxed);
            }
            NoteLockMoves();
        }
        return rc;
    }
    for (;;) {
        ULONG before = moves.load(std::memory_order_relaxed);
        ULONG ulStart = CoarseMs();
        rc = Request(proc.hmtxShared, ulStallMs);
        if (rc == NO_ERROR) {
            // Nothing moved but the holder's release: it stood still for the
            // whole wait, which counts against the call's bound. A holder
            // that moved meanwhile (a busy lock) costs the bound nothing.
            if (moves.load(std::memory_order_relaxed) - before <= 1) {
                ulStalledMs = CoarseMs() - ulStart;
            }
            if (stuck != 0) {
                stuckAt.store(0, std::memory_order_relaxed);
            }
            NoteLockMoves();
            return NO_ERROR;
        }
        ULONG after = moves.load(std::memory_order_relaxed);
        if (rc != ERROR_TIMEOUT || ulStallMs == 0) {
            return rc;
        }
        if (after == before) {
            // Neither taken nor given nor any message sent meanwhile: stuck.
            stuckAt.store(uint64_t{1} << 32 | after, std::memory_order_relaxed);
            return ERROR_TIMEOUT;
        }
        // The holders move: a busy lock, not a stuck one.
    }
}

APIRET RequestPopupMutex(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return Request(Proc().hmtxPopup, kPopupMutexTimeout);
}

APIRET ReleasePopupMutex(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return Release(Proc().hmtxPopup);
}

APIRET RequestLogMutex(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return Request(Proc().hmtxLog, kLogMutexTimeout);
}

APIRET ReleaseLogMutex(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return Release(Proc().hmtxLog);
}

// Publishes the first view and the running flag with it.
ULONG SetViewAnchor(PVOID pvAnchor) {
    uintptr_t at = reinterpret_cast<uintptr_t>(pvAnchor);
    if (!Proc().fAttached || at > UINT32_MAX) {
        return 0; // an anchor that does not fit its field is never stored
    }
    SharedSegment &seg = Seg();
    std::atomic_ref<ULONG>(seg.ulViewAnchor).store(static_cast<ULONG>(at), std::memory_order_release);
    std::atomic_ref<ULONG>(seg.fVeltRunning).store(at != 0 ? 1u : 0u, std::memory_order_release);
    return at != 0 ? 1u : 0u;
}

} // namespace velt

using namespace velt;

extern "C" {

VELT_API PVOID GetAddressOfViewList(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return SharedAddress(Seg().ulHeapBase);
}

VELT_API APIRET LockSharedMem(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return RequestSharedLock();
}

VELT_API PVOID GetProcAnchorPtr(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return SharedAddress(Seg().ulRegistryHead);
}

VELT_API PVOID GetViewAnchorPtr(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return SharedAddress(std::atomic_ref<ULONG>(Seg().ulViewAnchor).load(std::memory_order_acquire));
}

VELT_API APIRET UnlockSharedMem(ULONG ulGuard) {
    CheckGuard(ulGuard);
    return ReleaseSharedLock();
}

VELT_API ULONG SetViewAnchorPtr(PVOID pvAnchor, ULONG ulGuard) {
    CheckGuard(ulGuard);
    return SetViewAnchor(pvAnchor);
}

} // extern "C"
