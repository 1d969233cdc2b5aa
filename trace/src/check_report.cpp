// The report text of a failed checked call.
#include "check_report.h"

#include <cstdio>
#include <cstring>

namespace velt {

// Prepares the words of a failure report. ProgramName cuts a module path down to the part that
// names the program, and ComposeReportText sets that name, the error info block and the log file
// name into one fixed layout. Neither allocates: the name points into the caller's path or to a
// literal, and the report goes into the caller's buffer.
const char *ProgramName(const char *pszModulePath) {
    if (!pszModulePath || pszModulePath[0] == '\0') {
        return "(n.a)";
    }
    const char *pszName = pszModulePath;
    if (pszModulePath[1] == ':') {
        pszName += 2; // a drive letter
    }
    // The start moves past each separator, so the last one wins: "C:\BIN\APP.EXE" gives "APP.EXE".
    // A path that ends in a separator gives an empty name.
    for (const char *p = pszName; *p; ++p) {
        if (*p == '/' || *p == '\\') {
            pszName = p + 1;
        }
    }
    return pszName;
}

void ComposeReportText(char *pszText, const VELT_ERROR_INFO &info, const char *pszProgram, const char *pszLogFile) {
    // The precisions cap each text field, so the longest report stays well below kReportTextSize.
    std::snprintf(pszText, kReportTextSize,
                  "\n\r"
                  "An internal Program Error has occurred - for detailed information see below\n\r"
                  "\n\r"
                  "Program (Pid,Tid): %.60s (%ld,%ld)\n\r"
                  "Module (Line)    : %.50s (%ld)\n\r"
                  "Function Name    : %.60s\n\r"
                  "Source Line      : %.60s\n\r"
                  "Return Code      : %ld(dec) %08lx(hex)\n\r"
                  "Kernel RC text   : %.60s\n\r"
                  "PM RC text       : %.60s\n\r"
                  "CRT error text   : %.60s\n\r"
                  "Logfile          : %.60s\n\r"
                  "\n\r"
                  "Press any Key to stop the Program or enter C to continue",
                  pszProgram, static_cast<long>(static_cast<LONG>(info.ulPid)),
                  static_cast<long>(static_cast<LONG>(info.ulTid)), info.szSourceFile, static_cast<long>(info.lLine),
                  info.szFunction, info.szSource, static_cast<long>(info.lRc),
                  static_cast<unsigned long>(static_cast<ULONG>(info.lRc)), info.szKernelText, info.szPmText,
                  info.szCrtText, pszLogFile);
}

} // namespace velt
