// The guard of the trace calls: an exception handler that a call places on its
// thread for its duration, so that an access violation or an arithmetic fault
// inside the call (a bad pointer or length from the application) makes the
// call return in order instead of ending the application.
//
// The work of a guarded call may be left at any instruction by a jump back to
// the recovery point. It must therefore hold nothing that only a destructor
// gives back; what the broadcast holds (the shared-memory lock, a message
// block being filled) it keeps in its notes, and the recovery point gives
// that back.
#pragma once

#include <csetjmp>
#include <cstddef>

#include "delivery.h"
#include "veltplat.h"

namespace velt {

constexpr size_t kExceptionReportSize = 4096;

// Per call: where the report of a caught exception goes, and where the call
// resumes.
struct RecoveryArea {
    char *pReportBuffer; // the zeroed exception report buffer, or null when none could be had
    sigjmp_buf jump;     // the call's recovery point
    volatile bool fOver; // the work has ended: a fault while the call gives back what it holds is not caught
};

// The record the call places on its thread's chain of exception handlers.
struct GuardRegistration {
    EXCEPTIONREGISTRATIONRECORD head; // previous record (filled in by the platform) and GuardHandler
    RecoveryArea *pRecovery;          // the call's recovery area
};

// The handler of the guard: catches access violations, divisions by zero and
// overflows, composes the exception report and resumes the call at its
// recovery point; passes every other exception on.
ULONG GuardHandler(EXCEPTIONREPORTRECORD *pReport, EXCEPTIONREGISTRATIONRECORD *pRegistration, CONTEXTRECORD *pContext,
                   PVOID pvDispatcher);

// Composes the exception report into the buffer of the guard's registration
// (a GuardRegistration); writes nothing when the call has no buffer. Either
// record may be null.
void FormatExceptionReport(const EXCEPTIONREPORTRECORD *pReport, EXCEPTIONREGISTRATIONRECORD *pRegistration,
                           const CONTEXTRECORD *pContext);

// Runs work(pv) under the guard. Returns 0 when the work ran to its end, else
// the number of the exception that stopped it. Either way what notes names
// (the shared-memory lock, the block being filled) is given back and the guard
// is taken off.
using GuardedWork = void (*)(void *pv);
ULONG RunGuarded(GuardedWork work, void *pv, BroadcastNotes &notes);

} // namespace velt
