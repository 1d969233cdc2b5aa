// VELT_Check: tells the views how a checked call ended, and for a failure
// builds the error info block, sends it, and runs the failure report.
//
// Two guarded stretches: the building and sending, and the report. A fault
// in the first (a bad string from the application) ends the sending; the
// report follows only if the block was complete. A fault in the second never
// starts the report again: the call goes on as if the user had chosen to.
// The application's critical error handler runs under a guard of its own, so
// that a handler that faults counts as one that did not take the failure
// over, and the user is still asked.
#include "check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check_alloc.h"
#include "check_report.h"
#include "delivery.h"
#include "dialog.h"
#include "error_info.h"
#include "guard.h"
#include "logfiles.h"
#include "popup.h"
#include "state.h"
#include "velt.h"

namespace velt {
namespace {

// Stands in the place of the log file name when the rotation could not be had.
constexpr char kNoLogFile[] = "(n/a)";

// What a report holds that a fault inside it must not leak.
struct ReportHoldings {
    char *volatile pszText = nullptr;
};

struct CheckCall {
    ULONG ulSerial = 0;
    const char *pszFunction = nullptr;
    const char *pszSourceFile = nullptr;
    LONG lLine = 0;
    ULONG ulLevel = 0;
    const char *pszSource = nullptr;
    LONG lRc = 0;
    LONG lCrtRc = 0;
    const char *pszCrtText = nullptr;
    ULONG ulDosErr = 0;
    BroadcastNotes *pNotes = nullptr;
    VELT_ERROR_INFO *volatile pInfo = nullptr; // the call's from its allocation on
    volatile bool fReportPending = false;      // the block is complete, ulTid and ulPid included
    volatile ULONG ulReport = kReportGoOn;
    ReportHoldings holdings;
};

// The first matching view from the record at ulView on, that one included:
// the search starts behind a stand-in record whose next is ulView.
VELT_VIEW_RECORD *FindViewFrom(ULONG ulView, const char *pszPath, ULONG ulLevel) {
    VELT_VIEW_RECORD before{};
    before.ulNext = ulView;
    return FindNextView(&before, pszPath, ulLevel);
}

void FillNotice(VELT_MESSAGE_BLOCK &block, const CheckCall &call) {
    block.ucType = VELT_MSG_CHECK;
    block.ulSerial = call.ulSerial;
    block.ulLevel = call.ulLevel;
    size_t cch =
        FormatCheckNotice(reinterpret_cast<char *>(VeltPayload(&block)), VELT_TEXT_BLOCK_SIZE - VELT_HEADER_SIZE,
                          call.pszFunction, call.pszSourceFile, call.lLine, call.lRc != 0);
    block.cbPayload = static_cast<ULONG>(cch + 1);
}

void FillErrorInfoMessage(VELT_MESSAGE_BLOCK &block, const VELT_ERROR_INFO &info) {
    block.ucType = VELT_MSG_ERRORINFO;
    block.cbPayload = VELT_ERROR_INFO_SIZE;
    std::memcpy(VeltPayload(&block), &info, VELT_ERROR_INFO_SIZE);
}

// A block of cbBlock bytes filled by fill, delivered to the view; false when
// sending must end here (no block and the user chose to go on). *pfStays
// tells whether the view is still in the list.
template <class Fill>
bool SendOne(ULONG cbBlock, VELT_VIEW_RECORD *pView, BroadcastNotes &notes, ULONG &ulStallLeft, bool *pfStays,
             Fill fill) {
    VELT_MESSAGE_BLOCK *pBlock = AllocMessageBlock(cbBlock);
    if (!pBlock) {
        return false;
    }
    ULONG ulIndex = pView->ulIndex;
    notes.pBlockFilling = pBlock;
    fill(*pBlock);
    notes.pBlockFilling = nullptr;
    bool fLost = false;
    *pfStays = DeliverMessage(pBlock, pView, ulStallLeft, fLost);
    if (fLost) {
        CountLost(ulIndex);
    }
    return true;
}

// To each matching view the check notice and, for a failure, the error
// info block right behind it, before the next view is searched.
void SendCheckMessages(CheckCall &call) {
    BroadcastNotes &notes = *call.pNotes;
    const char *pszPath = Proc().szModulePath;
    ULONG ulStallLeft = 0;
    if (!OpenBroadcast(pszPath, call.ulLevel, notes, ulStallLeft)) {
        return; // nothing shared is touched without the lock
    }
    VELT_VIEW_RECORD *pView = FindNextView(nullptr, pszPath, call.ulLevel);
    while (pView) {
        // The record of a view that delivery removes is freed: what follows
        // it is noted before, and the removed record is not read again.
        ULONG ulFollowing = pView->ulNext;
        bool fStays = true;
        if (!SendOne(VELT_TEXT_BLOCK_SIZE, pView, notes, ulStallLeft, &fStays,
                     [&](VELT_MESSAGE_BLOCK &block) { FillNotice(block, call); })) {
            CountRest(pView, 0, pszPath, call.ulLevel);
            break;
        }
        if (fStays && call.lRc != 0 &&
            !SendOne(VELT_ERRORINFO_BLOCK_SIZE, pView, notes, ulStallLeft, &fStays,
                     [&](VELT_MESSAGE_BLOCK &block) { FillErrorInfoMessage(block, *call.pInfo); })) {
            CountRest(pView, 0, pszPath, call.ulLevel);
            break;
        }
        if (fStays) {
            pView = FindNextView(pView, pszPath, call.ulLevel);
        } else {
            pView = ulFollowing ? FindViewFrom(ulFollowing, pszPath, call.ulLevel) : nullptr;
        }
    }
    CloseBroadcast(notes);
}

// The error info block of a failure, then the messages to the views, under
// the guard: a bad argument of the caller ends the call, not the program.
void BuildAndSend(void *pv) {
    CheckCall &call = *static_cast<CheckCall *>(pv);
    if (call.lRc != 0) {
        VELT_ERROR_INFO *pInfo = AllocErrorInfo();
        if (!pInfo) {
            return; // the user chose to go on without a report
        }
        call.pInfo = pInfo;
        FillErrorInfo(*pInfo, call.pszFunction, call.pszSourceFile, call.lLine, call.pszSource, call.lRc, call.lCrtRc,
                      call.pszCrtText, call.ulDosErr);
        TIB *ptib = nullptr;
        PIB *ppib = nullptr;
        Api().DosGetInfoBlocks(&ptib, &ppib);
        pInfo->ulTid = ptib && ptib->tib_ptib2 ? ptib->tib_ptib2->tib2_ultid : 0;
        pInfo->ulPid = ppib ? ppib->pib_ulpid : 0;
        call.fReportPending = true;
    }
    if (Running() && (Proc().fAttached || Proc().fPending)) {
        SendCheckMessages(call);
    }
}

struct HandlerCall {
    PFNVELTERRORHANDLER pfn = nullptr;
    VELT_ERROR_INFO *pInfo = nullptr;
    volatile bool fTookOver = false;
};

void CallHandler(void *pv) {
    HandlerCall &hc = *static_cast<HandlerCall *>(pv);
    try {
        hc.fTookOver = hc.pfn(hc.pInfo) == 0;
    } catch (...) {
        // Nothing may leave the library through a C interface; a handler
        // that throws has not dealt with the failure.
    }
}

// True when the application's critical error handler took the failure over.
bool HandlerTookOver(VELT_ERROR_INFO *pInfo) {
    PFNVELTERRORHANDLER pfn =
        std::atomic_ref<PFNVELTERRORHANDLER>(Proc().pfnErrorHandler).load(std::memory_order_acquire);
    if (!pfn) {
        return false;
    }
    HandlerCall hc;
    hc.pfn = pfn;
    hc.pInfo = pInfo;
    BroadcastNotes notes; // the handler's own trace calls hold their own notes
    return RunGuarded(CallHandler, &hc, notes) == 0 && hc.fTookOver;
}

ULONG RunReport(VELT_ERROR_INFO *pInfo, ReportHoldings &holdings) {
    const PLATFORMAPI &api = Api();
    char szLogFile[kLogNameSize];
    bool fRotated = NextLogFile(szLogFile) == NO_ERROR;
    if (!fRotated) {
        api.DosBeep(300, 100);
        std::snprintf(szLogFile, sizeof szLogFile, "%s", kNoLogFile);
    }
    char *pszText = static_cast<char *>(CheckAlloc(kReportTextSize));
    if (!pszText) {
        return ShowDiagnosticsPopup(kAllocErrorText) ? kReportGoOn : kReportEndProcess;
    }
    holdings.pszText = pszText;
    ComposeReportText(pszText, *pInfo, ProgramName(Proc().szModulePath), szLogFile);
    if (fRotated) {
        WriteLogEntry(szLogFile, pszText); // a log that cannot be written is not reported
    }
    ULONG ulResult = kReportGoOn;
    if (!HandlerTookOver(pInfo)) {
        ULONG ulDialog = Proc().fPmProcess ? ShowCriticalErrorDialog(*pInfo, szLogFile) : kDialogOther;
        if (ulDialog == kDialogIgnore) {
            ulResult = kReportGoOn;
        } else if (ulDialog == kDialogAbort) {
            ulResult = kReportEndProcess;
        } else {
            ulResult = ShowDiagnosticsPopup(pszText) ? kReportGoOn : kReportEndProcess;
        }
    }
    holdings.pszText = nullptr;
    std::free(pszText);
    return ulResult;
}

// The report of a failure (log file, handler, the user's answer), under the guard.
void Report(void *pv) {
    CheckCall &call = *static_cast<CheckCall *>(pv);
    call.ulReport = RunReport(call.pInfo, call.holdings);
}

__attribute__((noinline)) LONG CheckOutOfLine(ULONG ulSerial, const char *pszFunction, const char *pszSourceFile,
                                              LONG lLine, ULONG ulLevel, const char *pszSource, LONG lRc, LONG lCrtRc,
                                              const char *pszCrtText, ULONG ulDosErr) {
    CheckCall call;
    call.ulSerial = ulSerial;
    call.pszFunction = pszFunction;
    call.pszSourceFile = pszSourceFile;
    call.lLine = lLine;
    call.ulLevel = ulLevel;
    call.pszSource = pszSource;
    call.lRc = lRc;
    call.lCrtRc = lCrtRc;
    call.pszCrtText = pszCrtText;
    call.ulDosErr = ulDosErr;
    BroadcastNotes notes;
    call.pNotes = &notes;
    RunGuarded(BuildAndSend, &call, notes); // a fault ends the building and sending; the lock is given back
    if (call.fReportPending) {
        BroadcastNotes reportNotes;
        if (RunGuarded(Report, &call, reportNotes) != 0) {
            call.ulReport = kReportGoOn;
        }
    }
    std::free(call.holdings.pszText);
    std::free(call.pInfo);
    if (call.ulReport == kReportEndProcess) {
        Api().DosExit(EXIT_PROCESS, kExitUserEnded);
    }
    return call.lRc;
}

} // namespace

size_t FormatCheckNotice(char *pszNotice, size_t cbRoom, const char *pszFunction, const char *pszSourceFile, LONG lLine,
                         bool fFailed) {
    char szTail[48];
    int cchTail =
        std::snprintf(szTail, sizeof szTail, "[%ld]) - %s", static_cast<long>(lLine), fFailed ? "failed" : "done");
    size_t cchFunction = std::strlen(pszFunction);
    size_t cchFile = std::strlen(pszSourceFile);
    size_t cchRoom = cbRoom - 1 - 2 - static_cast<size_t>(cchTail); // " (" and the tail
    if (cchFunction + cchFile > cchRoom) {
        // A name shorter than half the room stays whole; the other gives way.
        size_t cchHalf = cchRoom / 2;
        if (cchFile <= cchHalf) {
            cchFunction = cchRoom - cchFile;
        } else if (cchFunction <= cchHalf) {
            cchFile = cchRoom - cchFunction;
        } else {
            cchFunction = cchHalf;
            cchFile = cchRoom - cchHalf;
        }
    }
    int cch = std::snprintf(pszNotice, cbRoom, "%.*s (%.*s%s", static_cast<int>(cchFunction), pszFunction,
                            static_cast<int>(cchFile), pszSourceFile, szTail);
    return cch < 0 ? 0 : static_cast<size_t>(cch);
}

ULONG ReportFailure(VELT_ERROR_INFO *pInfo) {
    ReportHoldings holdings;
    return RunReport(pInfo, holdings);
}

} // namespace velt

extern "C" VELT_API int32_t VELT_Check(uint32_t ulSerial, const char *pszFunction, const char *pszSourceFile,
                                       int32_t lLine, uint32_t ulLevel, const char *pszSource, int32_t lRc,
                                       int32_t lCrtRc, const char *pszCrtText, uint32_t ulDosErr) {
    if (lRc == 0 && !velt::Running()) {
        return 0;
    }
    return velt::CheckOutOfLine(ulSerial, pszFunction, pszSourceFile, lLine, ulLevel, pszSource, lRc, lCrtRc,
                                pszCrtText, ulDosErr);
}
