// The exports through which a viewer reaches the shared state, and the
// library's own requests of the three shared mutexes. Each export checks the
// guard value before it reads or changes anything.
#include <atomic>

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
    return Proc().fAttached ? Request(Proc().hmtxShared, kSharedLockTimeout) : ERROR_INVALID_HANDLE;
}
APIRET ReleaseSharedLock() { return Proc().fAttached ? Release(Proc().hmtxShared) : ERROR_INVALID_HANDLE; }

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
