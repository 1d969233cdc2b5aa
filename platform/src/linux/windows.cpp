// Presentation Manager services: the window calls go to the display module,
// which is loaded by the first call that can open a window; until then no
// window exists, so the others answer 0. Without the module (or the X11
// libraries under it) WinDlgBox fails at once and callers take their other
// way of asking. No thread ever has a PM error.
#include "linux/display.h"
#include "linux/entries.h"

namespace veltplat::lnx {

// Forwards the window calls through a table of function pointers that the display module supplies.
// WinDlgBox, WinMessageBox and a screen size query get the table from DisplayCalls, so they can be
// the first to need a display. The other forwarding calls ask LoadedDisplayCalls and answer 0 or
// null when it gives no table. Arguments go on unchanged; the few checks made here come before the
// table is fetched.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                const DLGTEMPLATE *pTemplate, PVOID pCreateParams) {
    const PLATDISPLAYCALLS *calls = DisplayCalls();
    return calls ? calls->WinDlgBox(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pTemplate, pCreateParams)
                 : DID_ERROR;
}

BOOL32 WinDismissDlg(HWND hwndDlg, ULONG ulResult) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinDismissDlg(hwndDlg, ulResult) : 0;
}

BOOL32 WinSetWindowText(HWND hwnd, const char *pszText) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinSetWindowText(hwnd, pszText) : 0;
}

BOOL32 WinSetDlgItemText(HWND hwndDlg, ULONG idItem, const char *pszText) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinSetDlgItemText(hwndDlg, idItem, pszText) : 0;
}

BOOL32 WinSetWindowULong(HWND hwnd, LONG lIndex, ULONG ul) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinSetWindowULong(hwnd, lIndex, ul) : 0;
}

// A 0 is ambiguous: no table, no such dialog, an index other than QWL_USER, or a stored 0.
ULONG WinQueryWindowULong(HWND hwnd, LONG lIndex) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinQueryWindowULong(hwnd, lIndex) : 0;
}

BOOL32 WinSetWindowPtr(HWND hwnd, LONG lIndex, PVOID p) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinSetWindowPtr(hwnd, lIndex, p) : 0;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG lIndex) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinQueryWindowPtr(hwnd, lIndex) : nullptr;
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    // Tested before DisplayCalls, so that a question about another value or window is answered 0
    // without needing the display.
    if (hwndDesktop != HWND_DESKTOP || (iSysValue != SV_CXSCREEN && iSysValue != SV_CYSCREEN)) {
        return 0;
    }
    const PLATDISPLAYCALLS *calls = DisplayCalls();
    return calls ? calls->WinQuerySysValue(hwndDesktop, iSysValue) : 0;
}

BOOL32 WinQueryWindowPos(HWND hwnd, SWP *pswp) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinQueryWindowPos(hwnd, pswp) : 0;
}

BOOL32 WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinSetWindowPos(hwnd, hwndInsertBehind, x, y, cx, cy, fl) : 0;
}

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, const char *pszText, const char *pszCaption, ULONG idWindow,
                    ULONG flStyle) {
    // The module's own WinMessageBox passes the text on without testing it, so null is turned away
    // here.
    if (!pszText) {
        return MBID_ERROR;
    }
    const PLATDISPLAYCALLS *calls = DisplayCalls();
    return calls ? calls->WinMessageBox(hwndParent, hwndOwner, pszText, pszCaption, idWindow, flStyle) : MBID_ERROR;
}

MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
    const PLATDISPLAYCALLS *calls = LoadedDisplayCalls();
    return calls ? calls->WinDefDlgProc(hwndDlg, msg, mp1, mp2) : nullptr;
}

// These three never ask for the table. As WinGetErrorInfo gives null, a caller has no block to
// hand back, and WinFreeErrorInfo ignores its argument.
ERRORID WinGetLastError(HAB) { return 0; }
ERRINFO *WinGetErrorInfo(HAB) { return nullptr; }
BOOL32 WinFreeErrorInfo(ERRINFO *) { return 0; }

} // namespace veltplat::lnx
