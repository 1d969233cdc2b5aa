// The exception report: the text that the guard composes into the exception
// report buffer of the call whose exception it caught.
#pragma once

#include <cstddef>

#include "veltplat.h"

namespace velt {

// Composes the report into the buffer of the guard's registration (a
// GuardRegistration); writes nothing when the call has no buffer. Either
// record may be null. Never faults, whatever the context holds.
void FormatExceptionReport(const EXCEPTIONREPORTRECORD *pReport, EXCEPTIONREGISTRATIONRECORD *pRegistration,
                           const CONTEXTRECORD *pContext);

// Composes the report into buffer[0, cb); the text is always terminated.
// Gives the length of the text.
size_t ComposeExceptionReport(char *buffer, size_t cb, const EXCEPTIONREPORTRECORD *pReport,
                              const CONTEXTRECORD *pContext);

// The name of an exception number, or null for a number the report does not know.
const char *ExceptionName(ULONG ulNum);

} // namespace velt
