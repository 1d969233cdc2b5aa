// What the display module (libveltplat-x11.so.1) offers the platform layer: the
// window calls of the table, drawn on X11. The layer loads the module from its
// own directory at the first call that needs a display, so that the layer and
// the trace library load and work on a machine without X11 libraries.
#pragma once

#include "veltplat.h"

#define VELTPLAT_DISPLAY_MODULE "libveltplat-x11.so.1" // its soname
#define VELTPLAT_DISPLAY_ENTRY "VeltPlatDisplayCalls"

extern "C" {

// The window calls, with the semantics of their table entries.
struct PLATDISPLAYCALLS {
    ULONG cb; // size of this record
    ULONG(*WinDlgBox)
    (HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg, const DLGTEMPLATE *pTemplate,
     PVOID pCreateParams);
    BOOL32 (*WinDismissDlg)(HWND hwndDlg, ULONG ulResult);
    BOOL32 (*WinSetWindowText)(HWND hwnd, const char *pszText);
    BOOL32 (*WinSetDlgItemText)(HWND hwndDlg, ULONG idItem, const char *pszText);
    BOOL32 (*WinSetWindowULong)(HWND hwnd, LONG lIndex, ULONG ul);
    ULONG (*WinQueryWindowULong)(HWND hwnd, LONG lIndex);
    BOOL32 (*WinSetWindowPtr)(HWND hwnd, LONG lIndex, PVOID p);
    PVOID (*WinQueryWindowPtr)(HWND hwnd, LONG lIndex);
    LONG (*WinQuerySysValue)(HWND hwndDesktop, LONG iSysValue);
    BOOL32 (*WinQueryWindowPos)(HWND hwnd, SWP *pswp);
    BOOL32 (*WinSetWindowPos)(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl);
    ULONG(*WinMessageBox)
    (HWND hwndParent, HWND hwndOwner, const char *pszText, const char *pszCaption, ULONG idWindow, ULONG flStyle);
    MRESULT (*WinDefDlgProc)(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
};

typedef const PLATDISPLAYCALLS *(*PFNDISPLAYCALLS)(void);
}
