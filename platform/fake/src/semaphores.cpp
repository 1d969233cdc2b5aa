// Mutex and event semaphores of the test implementation: owned by threads,
// counted, waited for within a cap.
#include <chrono>

#include "state.h"

namespace veltplat::fake::impl {
namespace {

// Another handle to a semaphore of `sems` (called under the fake's lock).
template <typename Map>
APIRET OpenSem(Map &sems, const char *pszName, const ULONG *ph) {
    if (APIRET rc = args::CheckOpenSem(pszName, ph); rc != NO_ERROR) {
        return rc;
    }
    auto it = sems.find(*ph);
    if (it == sems.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // Opening adds no new handle value; it raises the count that the close functions lower, so
    // each open needs its own close.
    ++it->second.opens;
    return NO_ERROR;
}

} // namespace

// ---- Mutex semaphores ----------------------------------------------------------

APIRET DosCreateMutexSem(const char *pszName, HMTX *phmtx, ULONG flAttr, BOOL32 fState) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckCreateSem(pszName, phmtx, flAttr); rc != NO_ERROR) {
        return rc;
    }
    HMTX h = f.NewSemHandle(args::SemKind::Mutex);
    Mutex m;
    // A mutex created as owned starts with one request by the calling thread, which therefore has
    // to release it once.
    if (fState) {
        m.owner = f.Tid();
        m.count = 1;
    }
    f.mutexes[h] = m;
    *phmtx = h;
    return NO_ERROR;
}

APIRET DosOpenMutexSem(const char *pszName, HMTX *phmtx) {
    State &f = F();
    Lock lk(f.lock);
    return OpenSem(f.mutexes, pszName, phmtx);
}

// Takes the mutex at once if it is free or already the caller's, else waits for DosReleaseMutexSem
// to signal a change. The caller must not hold the state lock, because the wait gives up one level
// of it only.
APIRET DosRequestMutexSem(HMTX h, ULONG ulTimeout) {
    State &f = F();
    Lock lk(f.lock);
    TID me = f.Tid();
    // The cap keeps a deadlocked test from hanging: with the default 5000, a request for 60000 ms
    // gives up after 5000, while one for 200 waits 200.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(ulTimeout, f.mutexWaitCap));
    for (;;) {
        // Looked up anew on every pass, since the wait lets other threads change or erase the
        // entry.
        auto it = f.mutexes.find(h);
        if (it == f.mutexes.end()) {
            return ERROR_INVALID_HANDLE;
        }
        Mutex &m = it->second;
        // Thread numbers start at 1, so owner 0 means free.
        if (m.owner == 0 || m.owner == me) {
            // The count stops at 65535; one more nested request is refused and leaves the mutex as
            // it was.
            if (m.count == 0xFFFFu) {
                return ERROR_TOO_MANY_SEM_REQUESTS;
            }
            m.owner = me;
            ++m.count;
            return NO_ERROR;
        }
        if (f.changed.wait_until(lk, deadline) == std::cv_status::timeout) {
            // The mutex may have come free just as the time ran out, in which case the loop goes
            // round once more and takes it.
            it = f.mutexes.find(h);
            if (it == f.mutexes.end() || (it->second.owner != 0 && it->second.owner != me)) {
                return ERROR_TIMEOUT;
            }
        }
    }
}

APIRET DosReleaseMutexSem(HMTX h) {
    State &f = F();
    Lock lk(f.lock);
    auto it = f.mutexes.find(h);
    if (it == f.mutexes.end()) {
        return ERROR_INVALID_HANDLE;
    }
    Mutex &m = it->second;
    if (m.owner != f.Tid() || m.count == 0) {
        return ERROR_NOT_OWNER;
    }
    // Only the release matching the first request frees the mutex: after two requests, the first
    // release brings the count to 1 and wakes nobody.
    if (--m.count == 0) {
        m.owner = 0;
        // All waiters are woken because every mutex shares this one condition variable; waking a
        // single thread could pick one that waits for another mutex.
        f.changed.notify_all();
    }
    return NO_ERROR;
}

APIRET DosCloseMutexSem(HMTX h) {
    State &f = F();
    Lock lk(f.lock);
    auto it = f.mutexes.find(h);
    if (it == f.mutexes.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // The owning thread must release the mutex before it can close it.
    if (it->second.owner == f.Tid()) {
        return ERROR_SEM_BUSY;
    }
    // Creating counts as the first open: after one DosOpenMutexSem the count is 2, so the second
    // close erases the mutex.
    if (--it->second.opens == 0) {
        f.mutexes.erase(it);
    }
    return NO_ERROR;
}

// ---- Event semaphores ----------------------------------------------------------

APIRET DosCreateEventSem(const char *pszName, HEV *phev, ULONG flAttr, BOOL32 fState) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckCreateSem(pszName, phev, flAttr); rc != NO_ERROR) {
        return rc;
    }
    HEV h = f.NewSemHandle(args::SemKind::Event);
    Event e;
    // An event created as posted starts as if it had been posted once.
    e.posts = fState ? 1 : 0;
    f.events[h] = e;
    *phev = h;
    return NO_ERROR;
}

APIRET DosOpenEventSem(const char *pszName, HEV *phev) {
    State &f = F();
    Lock lk(f.lock);
    return OpenSem(f.events, pszName, phev);
}

APIRET DosPostEventSem(HEV h) {
    State &f = F();
    Lock lk(f.lock);
    auto it = f.events.find(h);
    if (it == f.events.end()) {
        return ERROR_INVALID_HANDLE;
    }
    ULONG &posts = it->second.posts;
    ULONG was = posts;
    // A repeated post is still counted, up to the maximum, although the call reports
    // ERROR_ALREADY_POSTED.
    posts = std::min(posts + 1, args::kEventPostsMax);
    return was == 0 ? NO_ERROR : ERROR_ALREADY_POSTED;
}

// Looks at the count once and ignores the timeout: an unposted event gives ERROR_TIMEOUT
// immediately. A successful wait leaves the event posted until DosResetEventSem.
APIRET DosWaitEventSem(HEV h, ULONG) {
    State &f = F();
    Lock lk(f.lock);
    auto it = f.events.find(h);
    if (it == f.events.end()) {
        return ERROR_INVALID_HANDLE;
    }
    return it->second.posts != 0 ? NO_ERROR : ERROR_TIMEOUT;
}

APIRET DosResetEventSem(HEV h, ULONG *pulPostCt) {
    State &f = F();
    Lock lk(f.lock);
    auto it = f.events.find(h);
    if (it == f.events.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // After three posts the first reset reports 3 and NO_ERROR; a second one reports 0 and
    // ERROR_ALREADY_RESET.
    ULONG was = it->second.posts;
    if (pulPostCt) {
        *pulPostCt = was;
    }
    it->second.posts = 0;
    return was == 0 ? ERROR_ALREADY_RESET : NO_ERROR;
}

APIRET DosCloseEventSem(HEV h) {
    State &f = F();
    Lock lk(f.lock);
    auto it = f.events.find(h);
    if (it == f.events.end()) {
        return ERROR_INVALID_HANDLE;
    }
    // Works as for mutexes: the last close erases the event, and its handle is invalid from then
    // on.
    if (--it->second.opens == 0) {
        f.events.erase(it);
    }
    return NO_ERROR;
}

} // namespace veltplat::fake::impl
