// Process services of the test implementation: the exit list, the
// information blocks, module name, time, beeps, process end, fork hooks
// and liveness.
#include <cstring>

#include "state.h"

namespace veltplat::fake::impl {
namespace {

// Per-thread blocks, as the real layer keeps them.
thread_local TIB2 t_tib2;
thread_local TIB t_tib;

} // namespace

APIRET DosExitList(ULONG ulOrderCode, PFNEXITLIST pfn) {
    State &f = F();
    Lock lk(f.lock);
    args::ExitListCode code{};
    if (APIRET rc = args::CheckExitList(ulOrderCode, pfn, code); rc != NO_ERROR) {
        return rc;
    }
    const unsigned order = code.order;
    // A routine is identified by its address, so the list holds it at most once.
    auto it = std::find_if(f.exitList.begin(), f.exitList.end(), [&](const ExitRoutine &r) { return r.pfn == pfn; });
    switch (code.function) {
        case EXLST_ADD:
            // Adding a listed routine again changes its order but keeps its sequence number.
            if (it != f.exitList.end()) {
                it->order = order;
            } else {
                f.exitList.push_back(ExitRoutine{order, f.exitSeq++, pfn});
            }
            return NO_ERROR;
        case EXLST_REMOVE:
            if (it == f.exitList.end()) {
                return ERROR_INVALID_FUNCTION;
            }
            f.exitList.erase(it);
            return NO_ERROR;
        case EXLST_EXIT:
            // EXLST_EXIT is valid just while the exit list runs. It counts the routine as done and
            // then returns to it.
            if (!f.exitRunning) {
                return ERROR_INVALID_FUNCTION;
            }
            ++f.exitDone;
            return NO_ERROR;
        default: return ERROR_INVALID_FUNCTION;
    }
}

APIRET DosGetInfoBlocks(TIB **pptib, PIB **pppib) {
    State &f = F();
    Lock lk(f.lock);
    if (pptib) {
        // Tid() numbers threads as they first ask: the first gets 1, the next 2, and each keeps
        // its number.
        t_tib2.tib2_ultid = f.Tid();
        t_tib2.tib2_ulpri = 0;
        t_tib.tib_ptib2 = &t_tib2;
        // This is a copy of the chain's head; a handler set later shows up after the next call.
        t_tib.tib_pexchain = t_chain;
        *pptib = &t_tib;
    }
    if (pppib) {
        // The block belongs to the state and is shared by its threads: each call that asks for it
        // fills it anew, and pointers given out earlier see the new values.
        f.pib = PIB{f.pid, f.ppid, f.hmod, f.type};
        *pppib = &f.pib;
    }
    return NO_ERROR;
}

APIRET DosQueryModuleName(HMODULE hmod, ULONG cbName, char *pch) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckOut(pch); rc != NO_ERROR) {
        return rc;
    }
    if (hmod != f.hmod) {
        // A caller that ignores the error finds an empty string. With a size of 0 not even the
        // terminator may be written.
        if (cbName > 0) {
            pch[0] = '\0';
        }
        return ERROR_INVALID_HANDLE;
    }
    // The terminating zero counts: the default path has 21 characters, so a buffer of 22 is enough
    // and 21 gives ERROR_BUFFER_OVERFLOW. The name is not cut short to fit.
    if (f.modulePath.size() + 1 > cbName) {
        if (cbName > 0) {
            pch[0] = '\0';
        }
        return ERROR_BUFFER_OVERFLOW;
    }
    std::memcpy(pch, f.modulePath.c_str(), f.modulePath.size() + 1);
    return NO_ERROR;
}

// Returns without waiting, and the time that DosGetDateTime gives does not move on.
APIRET DosSleep(ULONG) {
    State &f = F();
    Lock lk(f.lock);
    return NO_ERROR;
}

void DosExit(ULONG ulAction, ULONG ulResult) {
    State &f = F();
    bool throws;
    {
        Lock lk(f.lock);
        f.exits.push_back(ProcessExit{ulAction, ulResult});
        throws = f.exitThrows;
    }
    // The exit is recorded first, and the exception leaves after the lock's scope has ended. With
    // exitThrows off, the call returns and the caller runs on, so code behind a DosExit is
    // reached.
    if (throws) {
        throw ProcessExit{ulAction, ulResult};
    }
}

APIRET DosGetDateTime(DATETIME *pdt) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckOut(pdt); rc != NO_ERROR) {
        return rc;
    }
    *pdt = f.now;
    return NO_ERROR;
}

APIRET DosBeep(ULONG ulFrequency, ULONG ulDuration) {
    State &f = F();
    Lock lk(f.lock);
    f.beeps.push_back(BeepRecord{ulFrequency, ulDuration});
    return NO_ERROR;
}

constexpr unsigned kMaxForkHooks = 8;

APIRET SetAfterForkHook(PFNAFTERFORK pfn) {
    State &f = F();
    Lock lk(f.lock);
    if (!pfn) {
        return ERROR_INVALID_PARAMETER;
    }
    // Tested before the limit, so setting a known hook again succeeds even when all 8 places are
    // taken; a ninth different hook is refused.
    if (std::find(f.forkHooks.begin(), f.forkHooks.end(), pfn) != f.forkHooks.end()) {
        return NO_ERROR;
    }
    if (f.forkHooks.size() == kMaxForkHooks) {
        return ERROR_TOO_MANY_HANDLES;
    }
    f.forkHooks.push_back(pfn);
    return NO_ERROR;
}

APIRET UnsetAfterForkHook(PFNAFTERFORK pfn) {
    State &f = F();
    Lock lk(f.lock);
    if (!pfn) {
        return ERROR_INVALID_PARAMETER;
    }
    // Removing a hook that was not set changes nothing and still succeeds. The others keep their
    // order.
    f.forkHooks.erase(std::remove(f.forkHooks.begin(), f.forkHooks.end(), pfn), f.forkHooks.end());
    return NO_ERROR;
}

BOOL32 ProcessAlive(PID pid) {
    State &f = F();
    Lock lk(f.lock);
    return f.live.count(pid) != 0 ? 1u : 0u;
}

// The fake's shared state is never refused.
ULONG QuerySharedStateProblem(char *pch, ULONG cb) {
    // A caller that prints the text without looking at the result gets an empty string.
    if (pch && cb != 0) {
        pch[0] = '\0';
    }
    return 0;
}

} // namespace veltplat::fake::impl
