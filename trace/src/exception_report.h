// The exception report: the text that the guard composes into the exception
// report buffer of the call whose exception it caught. It knows nothing of
// the guard: it writes into the buffer it is given.
#pragma once

#include <cstddef>

#include "veltplat.h"

namespace velt {

// Composes the report into buffer[0, cb); the text is always terminated.
// Either record may be null. Never faults, whatever the context holds.
// Gives the length of the text.
size_t ComposeExceptionReport(char *buffer, size_t cb, const EXCEPTIONREPORTRECORD *pReport,
                              const CONTEXTRECORD *pContext);

// The name of an exception number, or null for a number the report does not know.
const char *ExceptionName(ULONG ulNum);

} // namespace velt
