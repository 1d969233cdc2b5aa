// The guard: registration, recovery point and the exception report buffer.
#include "guard.h"

#include <cstdlib>
#include <cstring>

#include "exception_report.h"

namespace velt {
namespace {

// The exception report buffer of a thread's outermost guarded call. It stays
// zero until a report is composed into it, so a call need not clear it; a
// nested guarded call (a trace call from the application's critical error
// handler) takes a buffer of its own from the heap.
struct ThreadReportBuffer {
    bool inUse;
    bool written;
    char bytes[kExceptionReportSize];
};

thread_local ThreadReportBuffer t_report;

char *AcquireReportBuffer() {
    if (!t_report.inUse) {
        t_report.inUse = true;
        if (t_report.written) {
            std::memset(t_report.bytes, 0, sizeof t_report.bytes);
            t_report.written = false;
        }
        return t_report.bytes;
    }
    return static_cast<char *>(std::calloc(1, kExceptionReportSize)); // null: the call goes on without one
}

void ReleaseReportBuffer(char *buffer) {
    if (buffer == t_report.bytes) {
        t_report.inUse = false;
    } else {
        std::free(buffer);
    }
}

bool IsCaught(ULONG num) {
    switch (num) {
        case XCPT_ACCESS_VIOLATION:
        case XCPT_FLOAT_DIVIDE_BY_ZERO:
        case XCPT_FLOAT_OVERFLOW:
        case XCPT_INTEGER_DIVIDE_BY_ZERO:
        case XCPT_INTEGER_OVERFLOW: return true;
        default: return false;
    }
}

// Takes the guard off however the call is left: at its end, at its recovery
// point, and when a C++ exception leaves it (the test platform's process end).
class GuardScope {
public:
    GuardScope(GuardRegistration &reg, BroadcastNotes &notes) : reg_(reg), notes_(notes) {
        PlatGetApi()->DosSetExceptionHandler(&reg_.head); // on failure the call runs unguarded
    }
    ~GuardScope() {
        reg_.pRecovery->fOver = true;
        AbandonBroadcast(notes_);
        PlatGetApi()->DosUnsetExceptionHandler(&reg_.head);
        ReleaseReportBuffer(reg_.pRecovery->pReportBuffer);
    }
    GuardScope(const GuardScope &) = delete;
    GuardScope &operator=(const GuardScope &) = delete;

private:
    GuardRegistration &reg_;
    BroadcastNotes &notes_;
};

} // namespace

void FormatExceptionReport(const EXCEPTIONREPORTRECORD *pReport, EXCEPTIONREGISTRATIONRECORD *pRegistration,
                           const CONTEXTRECORD *pContext) {
    if (!pRegistration) {
        return;
    }
    RecoveryArea *area = reinterpret_cast<GuardRegistration *>(pRegistration)->pRecovery;
    if (!area || !area->pReportBuffer) {
        return;
    }
    ComposeExceptionReport(area->pReportBuffer, kExceptionReportSize, pReport, pContext);
}

ULONG GuardHandler(EXCEPTIONREPORTRECORD *pReport, EXCEPTIONREGISTRATIONRECORD *pRegistration, CONTEXTRECORD *pContext,
                   PVOID) {
    // An exception raised while the exception handling ran is never caught here.
    if (!pReport || !pRegistration || (pReport->fHandlerFlags & EH_NESTED_CALL)) {
        return XCPT_CONTINUE_SEARCH;
    }
    if (!IsCaught(pReport->ExceptionNum)) {
        return XCPT_CONTINUE_SEARCH;
    }
    RecoveryArea *area = reinterpret_cast<GuardRegistration *>(pRegistration)->pRecovery;
    if (area->fOver) {
        return XCPT_CONTINUE_SEARCH; // resuming would run the giving back again, for ever
    }
    if (area->pReportBuffer == t_report.bytes) {
        t_report.written = true; // cleared again by the thread's next call
    }
    FormatExceptionReport(pReport, pRegistration, pContext);
    siglongjmp(area->jump, static_cast<int>(pReport->ExceptionNum));
}

ULONG RunGuarded(GuardedWork work, void *pv, BroadcastNotes &notes) {
    RecoveryArea area;
    area.pReportBuffer = AcquireReportBuffer();
    area.fOver = false;
    GuardRegistration reg;
    reg.head.prev_structure = nullptr;
    reg.head.ExceptionHandler = GuardHandler;
    reg.pRecovery = &area;
    GuardScope scope(reg, notes);

    // The signal mask is left as it is: the platform's fault handling does not
    // change it, so the jump back need not restore it (and costs no system call).
    volatile ULONG caught = 0;
    int resumed = sigsetjmp(area.jump, 0);
    if (resumed == 0) {
        work(pv);
    } else {
        caught = static_cast<ULONG>(resumed);
    }
    return caught;
}

} // namespace velt
