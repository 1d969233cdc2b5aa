// The error info block: copied names, numbers, and three texts in which codes
// carry their published names.
#include "error_info.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check_alloc.h"
#include "errnames.h"
#include "popup.h"
#include "state.h"

namespace velt {
namespace {

// Copies at most size - 1 characters and zero-fills the rest of the field.
void CopyField(char *pszField, size_t size, const char *pszText) {
    // The source is read for at most size - 1 bytes, so it need not end within them. That leaves
    // at least one byte for the zero fill, which supplies the terminator.
    size_t n = strnlen(pszText, size - 1);
    std::memcpy(pszField, pszText, n);
    std::memset(pszField + n, 0, size - n);
}

// Appends to a text field; what does not fit is cut, so the text always ends
// within the field.
void AppendField(char *pszField, size_t size, const char *pszFormat, ...) __attribute__((format(printf, 3, 4)));
void AppendField(char *pszField, size_t size, const char *pszFormat, ...) {
    // used never exceeds size - 1, so vsnprintf always gets room for its terminator. Appending to
    // a full field changes nothing.
    size_t used = strnlen(pszField, size - 1);
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(pszField + used, size - used, pszFormat, args);
    va_end(args);
}

// Compares the characters directly, so bytes above 0x7F, negative where char is signed, need no
// cast as they would with isspace.
bool IsTrailingSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

} // namespace

void ComposePmText(char *pszPmText, ERRORID idError, const char *pszMessage) {
    char szName[kErrorNameSize];
    ULONG ulCode = ERRORIDERROR(idError);
    // AppendField continues after whatever text it finds, so a reused buffer must be emptied
    // first. The caller provides kErrorTextSize bytes.
    std::memset(pszPmText, 0, kErrorTextSize);
    if (LookupErrorName(ulCode, kPmGroup, szName)) {
        AppendField(pszPmText, kErrorTextSize, "PMERR_%s [0x%04lx]", szName, static_cast<unsigned long>(ulCode));
    } else {
        AppendField(pszPmText, kErrorTextSize, "*** PMERR_* info n/a for: 0x%08lX ***",
                    static_cast<unsigned long>(ulCode));
    }
    if (pszMessage) {
        AppendField(pszPmText, kErrorTextSize, "  : %s", pszMessage);
        // Trims after the cut, so blanks at the cutting point go too. A message "Bad handle\r\n"
        // ends as "  : Bad handle", and an empty one leaves "  :".
        size_t n = std::strlen(pszPmText);
        while (n > 0 && IsTrailingSpace(pszPmText[n - 1])) {
            pszPmText[--n] = '\0';
        }
    }
}

const char *ErrorInfoMessage(const ERRINFO *pInfo) {
    if (!pInfo || pInfo->offaoffszMsg == 0) {
        return nullptr;
    }
    // The offset counts from the address of offaoffszMsg itself, not from the start of the record.
    // The result points into pInfo's memory and dies with it.
    return reinterpret_cast<const char *>(&pInfo->offaoffszMsg) + pInfo->offaoffszMsg;
}

void ComposeErrorInfo(VELT_ERROR_INFO &info, const char *pszFunction, const char *pszSourceFile, LONG lLine,
                      const char *pszSource, LONG lRc, LONG lCrtRc, const char *pszCrtText, ULONG ulDosErr) {
    info.lLine = lLine;
    info.lRc = lRc;
    CopyField(info.szFunction, sizeof info.szFunction, pszFunction);
    CopyField(info.szSourceFile, sizeof info.szSourceFile, pszSourceFile);
    CopyField(info.szSource, sizeof info.szSource, pszSource);

    char szName[kErrorNameSize];
    // A case-sensitive match anywhere in the source text selects the kernel lookup, even when lRc
    // is 0. A code without a table entry leaves szName empty and prints as "ERROR_ [n]".
    if (std::strstr(pszSource, "Dos")) {
        LookupErrorName(static_cast<ULONG>(lRc), kKernelGroup, szName);
        AppendField(info.szKernelText, sizeof info.szKernelText, "ERROR_%s [%lu]", szName,
                    static_cast<unsigned long>(static_cast<ULONG>(lRc)));
    }

    info.lCrtRc = lCrtRc;
    info.ulDosErr = ulDosErr;
    // The kernel part is short and goes last; a long runtime text gives way
    // to it, and to its own number, rather than hiding them.
    char szDosPart[kErrorTextSize] = "";
    if (ulDosErr != 0) {
        LookupErrorName(ulDosErr, kKernelGroup, szName);
        std::snprintf(szDosPart, sizeof szDosPart, "DosErr ERROR_%s [%lu]", szName,
                      static_cast<unsigned long>(ulDosErr));
    }
    if (lCrtRc != 0 && pszCrtText) {
        char szNumber[16];
        int cchNumber =
            std::snprintf(szNumber, sizeof szNumber, " [%lu]", static_cast<unsigned long>(static_cast<ULONG>(lCrtRc)));
        // Reserves the terminator, the number and the kernel part before the runtime text gets its
        // share. With " [13]" (5) and "DosErr ERROR_ [5]" (17), the text may take sizeof
        // info.szCrtText - 23 characters. The result must not become negative, because printf
        // treats a negative precision as no limit.
        int cchText =
            static_cast<int>(sizeof info.szCrtText) - 1 - cchNumber - static_cast<int>(std::strlen(szDosPart));
        AppendField(info.szCrtText, sizeof info.szCrtText, "%.*s%s", cchText, pszCrtText, szNumber);
    }
    // Runs without a runtime text as well, so a kernel error alone starts the field. With ulDosErr
    // 0 the part is empty and adds nothing.
    AppendField(info.szCrtText, sizeof info.szCrtText, "%s", szDosPart);
}

VELT_ERROR_INFO *AllocErrorInfo() {
    auto *info = static_cast<VELT_ERROR_INFO *>(CheckAlloc(sizeof(VELT_ERROR_INFO)));
    if (!info && !ShowDiagnosticsPopup(kAllocErrorText)) {
        Api().DosExit(EXIT_PROCESS, kExitUserEnded);
    }
    return info;
}

void FillErrorInfo(VELT_ERROR_INFO &info, const char *pszFunction, const char *pszSourceFile, LONG lLine,
                   const char *pszSource, LONG lRc, LONG lCrtRc, const char *pszCrtText, ULONG ulDosErr) {
    ComposeErrorInfo(info, pszFunction, pszSourceFile, lLine, pszSource, lRc, lCrtRc, pszCrtText, ulDosErr);
    // Outside a PM process no Win call is made, and szPmText keeps the zeros of the new block.
    if (!Proc().fPmProcess) {
        return;
    }
    const PLATFORMAPI &api = Api();
    ERRORID idError = api.WinGetLastError(0);
    ERRINFO *pErrInfo = api.WinGetErrorInfo(0);
    if (idError != 0) {
        // Must come before WinFreeErrorInfo, since the message pointer leads into pErrInfo. A null
        // pErrInfo gives a null message, and the text then holds the code alone.
        ComposePmText(info.szPmText, idError, ErrorInfoMessage(pErrInfo));
    }
    // The error information is fetched whatever idError is, so it is released outside that test.
    if (pErrInfo) {
        api.WinFreeErrorInfo(pErrInfo);
    }
}

VELT_ERROR_INFO *BuildErrorInfo(const char *pszFunction, const char *pszSourceFile, LONG lLine, const char *pszSource,
                                LONG lRc, LONG lCrtRc, const char *pszCrtText, ULONG ulDosErr) {
    VELT_ERROR_INFO *info = AllocErrorInfo();
    if (info) {
        FillErrorInfo(*info, pszFunction, pszSourceFile, lLine, pszSource, lRc, lCrtRc, pszCrtText, ulDosErr);
    }
    return info;
}

} // namespace velt
