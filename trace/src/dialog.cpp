// Dialog 2001: its template, its data block and its procedure.
#include "dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check_alloc.h"
#include "check_report.h"
#include "state.h"

namespace velt {
namespace {

// Builds and runs a modal dialog that shows one failed call and brings back the user's choice. The
// run allocates a data block, fills it with ready-made strings and passes it through WinDlgBox to
// the dialog procedure, which copies them into the controls on WM_INITDLG. The button pressed then
// travels back as the result of WinDlgBox. The block is shared by both sides and must outlive the
// window, so it is freed after the dialog has returned.
constexpr ULONG kFrameStyle = WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER;                                // 0x14000080
constexpr ULONG kDefaultButton = WS_VISIBLE | WS_TABSTOP | BS_NOPOINTERFOCUS | BS_DEFAULT | BS_PUSHBUTTON; // 0x80020C00
constexpr ULONG kButton = WS_VISIBLE | WS_TABSTOP | BS_NOPOINTERFOCUS | BS_PUSHBUTTON;                     // 0x80020800
constexpr ULONG kLabel = WS_VISIBLE | DT_WORDBREAK | DT_VCENTER | DT_LEFT | SS_TEXT;                       // 0x80004401
constexpr ULONG kGroupBox = WS_VISIBLE | WS_GROUP | SS_GROUPBOX;                                           // 0x80010002
constexpr ULONG kValueBox = WS_VISIBLE | WS_GROUP | DT_WORDBREAK | DT_TOP | DT_LEFT | SS_TEXT;             // 0x80014001
// The styles are pinned to their numeric values, so a changed flag stops the build instead of
// altering the dialog.
static_assert(kFrameStyle == 0x14000080 && kDefaultButton == 0x80020C00 && kButton == 0x80020800);
static_assert(kLabel == 0x80004401 && kGroupBox == 0x80010002 && kValueBox == 0x80014001);

constexpr const char *kBoxFont = "8.System VIO";

// clang-format off
const DLGTITEM kItems[] = {
    {kCriticalErrorDialogId, WC_FRAME, "Critical Error", 46, 7, 285, 186, kFrameStyle, FCF_TITLEBAR, nullptr},
    {kIdAbort, WC_BUTTON, "~Abort", 52, 4, 42, 12, kDefaultButton, 0, nullptr},
    {kIdIgnore, WC_BUTTON, "~Ignore", 120, 4, 42, 12, kButton, 0, nullptr},
    {kIdHelp, WC_BUTTON, "~Help", 193, 4, 42, 12, kButton, 0, nullptr},
    {kIdModuleLabel, WC_STATIC, "Module (Line):", 5, 175, 68, 8, kLabel, 0, nullptr},
    {kIdModuleLine, WC_STATIC, "Mod", 76, 175, 198, 8, kLabel, 0, nullptr},
    {kIdFunctionLabel, WC_STATIC, "Function (RC):", 5, 165, 68, 8, kLabel, 0, nullptr},
    {kIdFunctionRc, WC_STATIC, "Fn", 76, 165, 198, 8, kLabel, 0, nullptr},
    {kIdHelp, WC_STATIC, "Error Log:", 5, 155, 68, 8, kLabel, 0, nullptr},
    {kIdLogFile, WC_STATIC, "Logfile", 76, 155, 198, 8, kLabel, 0, nullptr},
    {kIdSourceBox, WC_STATIC, "Failed Expression", 4, 124, 281, 28, kGroupBox, 0, kBoxFont},
    {kIdSource, WC_STATIC, "SOURCE", 6, 126, 278, 22, kValueBox, 0, nullptr},
    {kIdCrtBox, WC_STATIC, "C-Runtime Return Code", 4, 91, 281, 28, kGroupBox, 0, kBoxFont},
    {kIdCrtText, WC_STATIC, "CRT RC", 6, 93, 278, 22, kValueBox, 0, nullptr},
    {kIdKernelBox, WC_STATIC, "OS/2 Kernel RC", 4, 58, 281, 28, kGroupBox, 0, kBoxFont},
    {kIdKernelText, WC_STATIC, "KRC", 6, 60, 278, 22, kValueBox, 0, nullptr},
    {kIdPmBox, WC_STATIC, "PM Return Code", 4, 24, 281, 28, kGroupBox, 0, kBoxFont},
    {kIdPmText, WC_STATIC, "PM RC", 6, 26, 278, 22, kValueBox, 0, nullptr},
};
// clang-format on

const char kHelpText[] = "Select Abort to end the application or Ignore to ignore the error and continue.";
const char kHelpCaption[] = "Help for Critical Error Dialog";
constexpr ULONG kHelpStyle = MB_OK | MB_INFORMATION | MB_MOVEABLE; // 0x4030
static_assert(kHelpStyle == 0x4030);

// Writes head and tail into a field; when they do not fit, the head is cut so
// that the tail (the numbers) stays whole.
void FormatKeepingTail(char *pszField, size_t size, const char *pszPrefix, const char *pszHead, const char *pszTail) {
    size_t cchPrefix = std::strlen(pszPrefix);
    size_t cchTail = std::strlen(pszTail);
    // One byte is kept for the terminator, so size must be at least 1; with 0 this subtraction
    // would wrap round.
    size_t cchRoom = size - 1;
    // The scan of the head stops at cchRoom, as no more than that could be used.
    size_t cchHead = strnlen(pszHead, cchRoom);
    // When prefix and tail alone overflow the field, the tail gives way first and then the prefix.
    // Afterwards their sum is at most cchRoom, which the subtraction for the head relies on to
    // stay out of wraparound.
    if (cchPrefix + cchTail > cchRoom) {
        cchTail = cchRoom > cchPrefix ? cchRoom - cchPrefix : 0;
        cchPrefix = cchPrefix < cchRoom ? cchPrefix : cchRoom;
    }
    if (cchPrefix + cchHead + cchTail > cchRoom) {
        // For the 64-byte title the room is 63: the prefix "Critical Error in " takes 18 and a
        // tail " [Pid:12,Tid:1]" takes 15, so a 40-character program name keeps its first 30.
        cchHead = cchRoom - cchPrefix - cchTail;
    }
    char *p = pszField;
    std::memcpy(p, pszPrefix, cchPrefix);
    p += cchPrefix;
    std::memcpy(p, pszHead, cchHead);
    p += cchHead;
    std::memcpy(p, pszTail, cchTail);
    p += cchTail;
    // At most size - 1 bytes have been written, so this clears at least one byte and thereby
    // terminates the string.
    std::memset(p, 0, size - static_cast<size_t>(p - pszField));
}

// The text goes through "%s" and not in as the format, so a percent sign in a source expression is
// copied literally. Text that is too long is cut and still terminated.
void CopyText(char *pszField, size_t size, const char *pszText) { std::snprintf(pszField, size, "%s", pszText); }

} // namespace

// The count is taken from the array, so a control added to kItems is included without another
// edit. The frame itself is the first entry and carries the dialog's own id.
const DLGTEMPLATE kCriticalErrorDialog = {kCriticalErrorDialogId, 850, nullptr, sizeof kItems / sizeof kItems[0],
                                          kItems};

void FillCriticalErrorDialogData(CriticalErrorDialogData &data, const VELT_ERROR_INFO &info, const char *pszLogFile,
                                 const char *pszProgram) {
    // One scratch buffer serves three tails in turn, so each must be used before the next is
    // formatted. The longest, with two eleven-character numbers, needs 34 characters.
    char szTail[64];
    std::snprintf(szTail, sizeof szTail, " [Pid:%ld,Tid:%ld]", static_cast<long>(static_cast<LONG>(info.ulPid)),
                  static_cast<long>(static_cast<LONG>(info.ulTid)));
    FormatKeepingTail(data.szTitle, sizeof data.szTitle, "Critical Error in ", pszProgram, szTail);
    std::snprintf(szTail, sizeof szTail, " [Line No:%ld]", static_cast<long>(info.lLine));
    FormatKeepingTail(data.szModuleLine, sizeof data.szModuleLine, "", info.szSourceFile, szTail);
    CopyText(data.szSource, sizeof data.szSource, info.szSource);
    // lRc is never 0 here, so "0x" and eight digits, as %#010.8x would give.
    std::snprintf(szTail, sizeof szTail, " [RC=%ld(0x%08lx)]", static_cast<long>(info.lRc),
                  static_cast<unsigned long>(static_cast<ULONG>(info.lRc)));
    // A return code of -1 ends the field as " [RC=-1(0xffffffff)]", and a long function name is
    // shortened before that.
    FormatKeepingTail(data.szFunctionRc, sizeof data.szFunctionRc, "", info.szFunction, szTail);
    CopyText(data.szKernelText, sizeof data.szKernelText, info.szKernelText);
    CopyText(data.szPmText, sizeof data.szPmText, info.szPmText);
    CopyText(data.szCrtText, sizeof data.szCrtText, info.szCrtText);
    CopyText(data.szLogFile, sizeof data.szLogFile, pszLogFile);
}

MRESULT CriticalErrorDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    const PLATFORMAPI *api = PlatGetApi();
    switch (msg) {
        case WM_INITDLG: {
            // On WM_INITDLG, mp2 carries the pointer given to WinDlgBox as creation data. Without
            // it the controls keep the placeholder texts of the template.
            auto *data = static_cast<CriticalErrorDialogData *>(PVOIDFROMMP(mp2));
            if (data) {
                data->hwndDlg = hwnd;
                // The window only borrows this pointer; RunCriticalErrorDialog owns the block.
                api->WinSetWindowPtr(hwnd, QWL_USER, data);
                api->WinSetWindowText(hwnd, data->szTitle);
                api->WinSetDlgItemText(hwnd, kIdModuleLine, data->szModuleLine);
                api->WinSetDlgItemText(hwnd, kIdFunctionRc, data->szFunctionRc);
                api->WinSetDlgItemText(hwnd, kIdSource, data->szSource);
                api->WinSetDlgItemText(hwnd, kIdKernelText, data->szKernelText);
                api->WinSetDlgItemText(hwnd, kIdPmText, data->szPmText);
                api->WinSetDlgItemText(hwnd, kIdCrtText, data->szCrtText);
                api->WinSetDlgItemText(hwnd, kIdLogFile, data->szLogFile);
            }
            // Centred on the screen, whatever the template says.
            LONG cxScreen = api->WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN);
            LONG cyScreen = api->WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
            SWP swp{};
            api->WinQueryWindowPos(hwnd, &swp);
            // A dialog 400 wide on a screen of 640 starts at x = 120. The zero width and height
            // are ignored because SWP_SIZE is absent. The frame style lacks WS_VISIBLE, so
            // SWP_SHOW is what makes the window appear, after its texts are set.
            api->WinSetWindowPos(hwnd, HWND_TOP, (cxScreen - swp.cx) / 2, (cyScreen - swp.cy) / 2, 0, 0,
                                 SWP_MOVE | SWP_SHOW);
            return MRFROMLONG(0); // the system sets the focus: Abort, the default button
        }
        case WM_COMMAND:
            // Only Abort and Ignore end the dialog; Escape and the rest are
            // kept from the default processing, which would dismiss it.
            switch (SHORT1FROMMP(mp1)) {
                // Help leaves the dialog open, and the message box is owned by it, so the user
                // returns to the same choice.
                case kIdHelp: api->WinMessageBox(HWND_DESKTOP, hwnd, kHelpText, kHelpCaption, 0, kHelpStyle); break;
                // The second argument becomes the return value of WinDlgBox.
                case kIdAbort: api->WinDismissDlg(hwnd, kDialogAbort); break;
                case kIdIgnore: api->WinDismissDlg(hwnd, kDialogIgnore); break;
                default: break;
            }
            return MRFROMLONG(0);
        // Messages not handled above need the default procedure, which gives a dialog its normal
        // behaviour.
        default: return api->WinDefDlgProc(hwnd, msg, mp1, mp2);
    }
}

ULONG RunCriticalErrorDialog(const VELT_ERROR_INFO &info, const char *pszLogFile, const char *pszProgram,
                             HMODULE hmod) {
    const PLATFORMAPI *api = PlatGetApi();
    auto *data = static_cast<CriticalErrorDialogData *>(CheckAlloc(sizeof(CriticalErrorDialogData)));
    if (!data) {
        return kDialogOther; // the popup asks instead
    }
    FillCriticalErrorDialogData(*data, info, pszLogFile, pszProgram);
    api->DosBeep(200, 80);
    api->DosBeep(230, 120);
    api->DosBeep(300, 150);
    // This call returns once the dialog has been dismissed or could not be created, so nothing
    // below runs while the window is open.
    ULONG ulResult = api->WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, CriticalErrorDlgProc, hmod, kCriticalErrorDialogId,
                                    &kCriticalErrorDialog, data);
    // CheckAlloc takes its blocks from calloc, so free is the matching release.
    std::free(data);
    // Any result other than the two choices, such as an error from WinDlgBox, becomes
    // kDialogOther, so a caller has three values to handle.
    return ulResult == kDialogIgnore || ulResult == kDialogAbort ? ulResult : kDialogOther;
}

ULONG ShowCriticalErrorDialog(const VELT_ERROR_INFO &info, const char *pszLogFile) {
    // An empty module path shows up in the title as "(n.a)", through ProgramName.
    return RunCriticalErrorDialog(info, pszLogFile, ProgramName(Proc().szModulePath), Proc().hmodLibrary);
}

} // namespace velt
