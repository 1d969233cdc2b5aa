// Building the error info block of a failed checked call.
#pragma once

#include "velt_viewer.h"
#include "veltplat.h"

namespace velt {

constexpr ULONG kErrorTextSize = sizeof(VELT_ERROR_INFO::szPmText);

// The popup's message when a block of a checked call cannot be allocated.
inline constexpr char kAllocErrorText[] = "VELT Alloc-Error";

// Fills a zeroed block with everything but ulTid, ulPid and szPmText: the
// copied names, the numbers, the kernel text and the C runtime text.
void ComposeErrorInfo(VELT_ERROR_INFO &info, const char *pszFunction, const char *pszSourceFile, LONG lLine,
                      const char *pszSource, LONG lRc, LONG lCrtRc, const char *pszCrtText, ULONG ulDosErr);

// The PM text of a thread's last PM error idError (not 0), with the message
// text of its error information when there is one (pszMessage not null).
void ComposePmText(char *pszPmText, ERRORID idError, const char *pszMessage);

// The message text inside error information, or null when it carries none.
const char *ErrorInfoMessage(const ERRINFO *pInfo);

// A new zeroed block (release with std::free). When it cannot be allocated
// the user is asked: null after C, else the process ends with 999.
VELT_ERROR_INFO *AllocErrorInfo();

// Fills a new block: ComposeErrorInfo, and in a PM process the PM text of the
// calling thread's last PM error, with its error information's message.
void FillErrorInfo(VELT_ERROR_INFO &info, const char *pszFunction, const char *pszSourceFile, LONG lLine,
                   const char *pszSource, LONG lRc, LONG lCrtRc, const char *pszCrtText, ULONG ulDosErr);

// AllocErrorInfo and FillErrorInfo: everything but ulTid and ulPid filled in,
// or null when there is no block and the user chose to go on.
VELT_ERROR_INFO *BuildErrorInfo(const char *pszFunction, const char *pszSourceFile, LONG lLine, const char *pszSource,
                                LONG lRc, LONG lCrtRc, const char *pszCrtText, ULONG ulDosErr);

} // namespace velt
