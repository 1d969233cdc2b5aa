#include "views/block_copy.h"

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <pthread.h>

#include "views/decode.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELT_VIEW_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELT_VIEW_SANITIZED 1
#endif
#endif

namespace veltview {
namespace {

const PLATFORMAPI &Api() { return *PlatGetApi(); }

#if !defined(VELT_VIEW_SANITIZED)
// Block reads are guarded: a fault in one ends the copy, not the viewer.
struct ReadGuard {
    EXCEPTIONREGISTRATIONRECORD registration; // first: the platform passes its address
    sigjmp_buf resume;
    volatile bool armed;
};

ULONG ReadGuardHandler(EXCEPTIONREPORTRECORD *report, EXCEPTIONREGISTRATIONRECORD *registration, CONTEXTRECORD *,
                       PVOID) {
    ReadGuard *g = reinterpret_cast<ReadGuard *>(registration);
    bool fault = report->ExceptionNum == XCPT_ACCESS_VIOLATION || report->ExceptionNum == XCPT_IN_PAGE_ERROR;
    if (!g->armed || !fault || (report->fHandlerFlags & EH_NESTED_CALL) != 0) return XCPT_CONTINUE_SEARCH;
    g->armed = false;
    siglongjmp(g->resume, 1);
}

// The guard of this thread, on its chain from its first read to its end:
// registering it once spares two calls per message.
ReadGuard *ThreadGuard() {
    static thread_local ReadGuard guard{};
    static thread_local bool registered = false;
    if (!registered) {
        guard.registration.ExceptionHandler = ReadGuardHandler;
        registered = Api().DosSetExceptionHandler(&guard.registration) == NO_ERROR;
    }
    return &guard;
}
#endif

} // namespace

#if defined(VELT_VIEW_SANITIZED)
// The sanitizer checks every copy's address before it is made, and ends
// the process on one outside the program's memory before any fault could
// reach the guard: the kernel copies the block instead, and says when it
// cannot.
bool CopyBlock(const void *p, ULONG elementBytes, std::vector<uint8_t> &image) {
    uint8_t header[VELT_HEADER_SIZE];
    if (Api().SafeRead(p, header, sizeof header) != NO_ERROR) return false;
    VELT_MESSAGE_BLOCK h;
    std::memcpy(&h, header, sizeof h);
    size_t n = BytesToCopy(h.cbPayload, elementBytes);
    image.resize(n);
    std::memcpy(image.data(), header, sizeof header);
    return Api().SafeRead(static_cast<const uint8_t *>(p) + sizeof header, image.data() + sizeof header,
                          static_cast<ULONG>(n - sizeof header)) == NO_ERROR;
}
#else
bool CopyBlock(const void *p, ULONG elementBytes, std::vector<uint8_t> &image) {
    ReadGuard &guard = *ThreadGuard();
    uint8_t header[VELT_HEADER_SIZE];
    if (sigsetjmp(guard.resume, 0) != 0) {
        // The jump left the fault signals blocked on this thread.
        sigset_t faults;
        sigemptyset(&faults);
        sigaddset(&faults, SIGSEGV);
        sigaddset(&faults, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
        return false;
    }
    guard.armed = true;
    std::memcpy(header, p, sizeof header);
    guard.armed = false;
    VELT_MESSAGE_BLOCK h;
    std::memcpy(&h, header, sizeof h);
    size_t n = BytesToCopy(h.cbPayload, elementBytes);
    image.resize(n);
    std::memcpy(image.data(), header, sizeof header);
    guard.armed = true;
    std::memcpy(image.data() + sizeof header, static_cast<const uint8_t *>(p) + sizeof header, n - sizeof header);
    guard.armed = false;
    return true;
}
#endif

} // namespace veltview
