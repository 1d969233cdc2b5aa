// Presentation Manager services without a display: no dialog can be created,
// so WinDlgBox fails at once and callers take their other way of asking; no
// thread ever has a PM error.
#include "linux/entries.h"

namespace veltplat::lnx {

ULONG WinDlgBox(HWND, HWND, PFNWP, HMODULE, ULONG, const DLGTEMPLATE *, PVOID) { return DID_ERROR; }
BOOL32 WinDismissDlg(HWND, ULONG) { return 0; }
BOOL32 WinSetWindowText(HWND, const char *) { return 0; }
BOOL32 WinSetDlgItemText(HWND, ULONG, const char *) { return 0; }
BOOL32 WinSetWindowULong(HWND, LONG, ULONG) { return 0; }
ULONG WinQueryWindowULong(HWND, LONG) { return 0; }
BOOL32 WinSetWindowPtr(HWND, LONG, PVOID) { return 0; }
PVOID WinQueryWindowPtr(HWND, LONG) { return nullptr; }
LONG WinQuerySysValue(HWND, LONG) { return 0; }
BOOL32 WinQueryWindowPos(HWND, SWP *) { return 0; }
BOOL32 WinSetWindowPos(HWND, HWND, LONG, LONG, LONG, LONG, ULONG) { return 0; }
ULONG WinMessageBox(HWND, HWND, const char *, const char *, ULONG, ULONG) { return MBID_ERROR; }
MRESULT WinDefDlgProc(HWND, ULONG, MPARAM, MPARAM) { return nullptr; }
ERRORID WinGetLastError(HAB) { return 0; }
ERRINFO *WinGetErrorInfo(HAB) { return nullptr; }
BOOL32 WinFreeErrorInfo(ERRINFO *) { return 0; }

} // namespace veltplat::lnx
