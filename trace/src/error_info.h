// Building the error info block of a failed checked call.
#pragma once

#include "velt_viewer.h"
#include "veltplat.h"

namespace velt {

constexpr ULONG kErrorTextSize = sizeof(VELT_ERROR_INFO::szPmText);

// Fills a zeroed block with everything but ulTid, ulPid and szPmText: the
// copied names, the numbers, the kernel text and the C runtime text.
void ComposeErrorInfo(VELT_ERROR_INFO &info, const char *pszFunction, const char *pszSourceFile, LONG lLine,
                      const char *pszSource, LONG lRc, LONG lCrtRc, const char *pszCrtText, ULONG ulDosErr);

// The PM text of a thread's last PM error idError (not 0), with the message
// text of its error information when there is one (pszMessage not null).
void ComposePmText(char *pszPmText, ERRORID idError, const char *pszMessage);

// The message text inside error information, or null when it carries none.
const char *ErrorInfoMessage(const ERRINFO *pInfo);

// A new block (release with std::free) with everything but ulTid and ulPid
// filled in. When it cannot be allocated the user is asked: null after C,
// else the process ends with 999.
VELT_ERROR_INFO *BuildErrorInfo(const char *pszFunction, const char *pszSourceFile, LONG lLine, const char *pszSource,
                               LONG lRc, LONG lCrtRc, const char *pszCrtText, ULONG ulDosErr);

} // namespace velt
