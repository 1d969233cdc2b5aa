// The window calls of the platform table, as the display module gives them
// to the layer.
#include "display_module.h"
#include "x11/dialog.h"

namespace veltplat::x11 {
namespace {

// The two window handles and the module go unused, since the template itself arrives in pTemplate.
// The call returns only when RunDialog's event loop has ended, so the procedure runs on the
// calling thread, inside this call.
ULONG WinDlgBox(HWND, HWND, PFNWP pfnDlgProc, HMODULE, ULONG idDlg, const DLGTEMPLATE *pTemplate, PVOID pCreateParams) {
    return RunDialog(pfnDlgProc, idDlg, pTemplate, pCreateParams);
}

// Only marks the dialog as ended; WinDlgBox returns ulResult once the procedure is back in the
// event loop. A second call for the same handle gives 0, because FindDialog passes over dismissed
// dialogs.
BOOL32 WinDismissDlg(HWND hwndDlg, ULONG ulResult) {
    Dialog *d = FindDialog(hwndDlg);
    if (!d) {
        return 0;
    }
    DismissDialog(*d, ulResult);
    return 1;
}

BOOL32 WinSetWindowText(HWND hwnd, const char *pszText) {
    Dialog *d = FindDialog(hwnd);
    if (!d || !pszText) {
        return 0;
    }
    d->title = DecodeCp850(pszText);
    if (!d->conn.dead) {
        SetWindowTitle(d->conn, d->win, d->title);
        // Only a title bar that the dialog draws itself needs painting; otherwise the title set
        // above is the window manager's to show.
        if (d->mapped && d->ownTitle > 0) {
            PaintDialog(*d);
        }
        XFlush(d->conn.dpy);
    }
    return 1;
}

BOOL32 WinSetDlgItemText(HWND hwndDlg, ULONG idItem, const char *pszText) {
    Dialog *d = FindDialog(hwndDlg);
    if (!d || !pszText) {
        return 0;
    }
    for (Control &c : d->controls) {
        if (c.item->id == idItem) {
            c.text = DecodeCp850(pszText);
            // The button's window is named without the mnemonic mark, while c.text keeps the mark
            // for DialogKey and the painting.
            if (c.win && !d->conn.dead) {
                SetWindowTitle(d->conn, c.win, ParseMnemonic(c.text).text);
            }
            if (d->mapped) {
                PaintDialog(*d);
            }
            return 1;
        }
    }
    return 0;
}

BOOL32 WinSetWindowULong(HWND hwnd, LONG lIndex, ULONG ul) {
    Dialog *d = FindDialog(hwnd);
    if (!d || lIndex != QWL_USER) {
        return 0;
    }
    // The word and the pointer under QWL_USER are two separate fields, so setting one leaves the
    // other as it was.
    d->userWord = ul;
    return 1;
}

ULONG WinQueryWindowULong(HWND hwnd, LONG lIndex) {
    Dialog *d = FindDialog(hwnd);
    // A result of 0 can be a stored 0 as well as an unknown handle or index.
    return d && lIndex == QWL_USER ? d->userWord : 0;
}

BOOL32 WinSetWindowPtr(HWND hwnd, LONG lIndex, PVOID p) {
    Dialog *d = FindDialog(hwnd);
    if (!d || lIndex != QWL_USER) {
        return 0;
    }
    d->userPtr = p;
    return 1;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG lIndex) {
    Dialog *d = FindDialog(hwnd);
    return d && lIndex == QWL_USER ? d->userPtr : nullptr;
}

// The screen of the calling thread's dialog, else of a connection opened for
// the question.
LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    if (hwndDesktop != HWND_DESKTOP || (iSysValue != SV_CXSCREEN && iSysValue != SV_CYSCREEN)) {
        return 0;
    }
    auto value = [&](Connection &c) {
        return static_cast<LONG>(iSysValue == SV_CXSCREEN ? DisplayWidth(c.dpy, c.screen)
                                                          : DisplayHeight(c.dpy, c.screen));
    };
    if (Dialog *d = CurrentDialog(); d && !d->conn.dead) {
        return value(d->conn);
    }
    Connection c;
    LONG v = OpenConnection(c) ? value(c) : 0;
    CloseConnection(c);
    return v;
}

BOOL32 WinQueryWindowPos(HWND hwnd, SWP *pswp) {
    Dialog *d = FindDialog(hwnd);
    if (!d || !pswp) {
        return 0;
    }
    *pswp = SWP{};
    pswp->hwnd = hwnd;
    pswp->x = d->x;
    pswp->y = d->y;
    // The frame's size, title bar and border included, as the system's own
    // frames are measured.
    pswp->cx = d->FrameCx();
    pswp->cy = d->FrameCy();
    return 1;
}

BOOL32 WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    Dialog *d = FindDialog(hwnd);
    if (!d) {
        return 0;
    }
    if (d->conn.dead) {
        return 1;
    }
    // The caller gives the outer size, d->cx and d->cy hold the inner one. With borders of 4, a
    // top of 24 and no title bar of our own, 308 by 228 becomes 300 by 200. A size that leaves
    // nothing inside is ignored, but a move in the same call still happens.
    int cyAround = d->frame.top + d->frame.bottom + d->ownTitle;
    if ((fl & SWP_SIZE) && cx > d->frame.left + d->frame.right && cy > cyAround) {
        d->cx = cx - d->frame.left - d->frame.right;
        d->cy = cy - cyAround;
    }
    if (fl & SWP_MOVE) {
        d->x = x;
        d->y = y;
    }
    if (fl & (SWP_SIZE | SWP_MOVE)) {
        PlaceDialog(*d);
    }
    if ((fl & SWP_ZORDER) && hwndInsertBehind == HWND_TOP) {
        XRaiseWindow(d->conn.dpy, d->win);
    }
    if (fl & SWP_SHOW) {
        d->shown = true;
        XMapRaised(d->conn.dpy, d->win);
    }
    if (fl & SWP_HIDE) {
        // Cleared so that the UnmapNotify handler takes this as wanted and does not map the window
        // again.
        d->shown = false;
        XUnmapWindow(d->conn.dpy, d->win);
    }
    XFlush(d->conn.dpy);
    return 1;
}

ULONG WinMessageBox(HWND, HWND hwndOwner, const char *pszText, const char *pszCaption, ULONG, ULONG flStyle) {
    return RunMessageBox(hwndOwner, pszText, pszCaption, flStyle);
}

// A procedure must pass on what it does not handle: Tab, the arrows, Enter, Esc and the mnemonics
// work only through this call.
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return DefaultDialogProcessing(hwndDlg, msg, mp1, mp2);
}

// The entries are matched by position, so their order must follow the members of PLATDISPLAYCALLS.
// The first one holds the size of the structure.
const PLATDISPLAYCALLS kCalls = {
    sizeof(PLATDISPLAYCALLS), WinDlgBox,           WinDismissDlg,   WinSetWindowText,  WinSetDlgItemText,
    WinSetWindowULong,        WinQueryWindowULong, WinSetWindowPtr, WinQueryWindowPtr, WinQuerySysValue,
    WinQueryWindowPos,        WinSetWindowPos,     WinMessageBox,   WinDefDlgProc,
};

} // namespace
} // namespace veltplat::x11

// C linkage and default visibility let the function be looked up by its plain name. The table is
// static and not the caller's to free.
extern "C" __attribute__((visibility("default"))) const PLATDISPLAYCALLS *VeltPlatDisplayCalls(void) {
    return &veltplat::x11::kCalls;
}
