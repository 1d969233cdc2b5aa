// The log files C:\VELT_001.LOG to C:\VELT_050.LOG, one entry each, written
// in rotation by every process. The log index names the file the next
// failure report writes; the file behind it is always missing, which is how
// the rotation is found again after every process has ended.
#pragma once

#include "veltplat.h"

namespace velt {

constexpr ULONG kLogFileCount = 50;
constexpr ULONG kLogNameSize = 260;
constexpr ULONG kLogTimeStampSize = 23; // 22 characters and the terminator

// "C:\VELT_%03d.LOG" for index 1 to 50.
void FormatLogFileName(char *pszName, ULONG ulIndex);

// The probe at attach: the first missing file of the rotation, or 1 when all
// fifty exist.
ULONG ProbeLogIndex();

// Under the log mutex: hands out the file at *pulLogIndex, advances the index
// (wrapping after 50) and deletes the file that is now next. An index that is
// not 1 to 50 (shared state another process spoilt) is probed anew.
void RotateLogIndex(volatile ULONG *pulLogIndex, char *pszName);

// The log file of this report (kLogNameSize bytes), from the shared log
// index under the log mutex. Returns 0, or the mutex request's error when the
// log mutex could not be had in time; then nothing has changed and pszName
// is empty.
APIRET NextLogFile(char *pszName);

// "%02d%s%02d  %02d:%02d:%02d.%02d  ": day, month name, year modulo 100,
// hours, minutes, seconds and the tenths of the second as two digits.
void FormatLogTimeStamp(char *pszStamp, const DATETIME &dt);

// Replaces the file's content by one entry: its own name, "-Entry written
// at ", the time stamp, CR LF CR LF, the report text, CR LF CR LF. Returns the
// close's result, or the open's error (then nothing is written).
APIRET WriteLogEntry(const char *pszLogFile, const char *pszReportText);

} // namespace velt
