// VELT_Check: the outcome of an application's checked call, told to the
// views and, for a failure, reported to the user.
#pragma once

#include <cstddef>

#include "velt_viewer.h"
#include "veltplat.h"

namespace velt {

// What the failure report decided.
enum : ULONG { kReportEndProcess = 0, kReportGoOn = 1 };

// The check notice "function (file[line]) - failed" (or "- done") into a
// payload of cbRoom bytes; a notice that does not fit has its names cut, so
// that the line and the outcome stay. Gives the length without the terminator.
size_t FormatCheckNotice(char *pszNotice, size_t cbRoom, const char *pszFunction, const char *pszSourceFile, LONG lLine,
                         bool fFailed);

// The failure report of one error info block: the log entry, the
// application's critical error handler, then the Critical Error dialog (PM
// processes) or the diagnostics popup. kReportGoOn or kReportEndProcess.
ULONG ReportFailure(VELT_ERROR_INFO *pInfo);

} // namespace velt
