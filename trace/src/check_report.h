// The texts of a failure report: the program name and the report text that
// the log entry and the diagnostics popup carry.
#pragma once

#include "velt_viewer.h"
#include "veltplat.h"

namespace velt {

constexpr ULONG kReportTextSize = 2048;

// The file name and extension of a module path, or "(n.a)" when it is empty.
const char *ProgramName(const char *pszModulePath);

// Composes the report text into a zeroed buffer of kReportTextSize bytes; its
// lines end in LF CR.
void ComposeReportText(char *pszText, const VELT_ERROR_INFO &info, const char *pszProgram, const char *pszLogFile);

} // namespace velt
