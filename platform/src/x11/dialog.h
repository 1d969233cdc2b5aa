// A dialog from its template, run modally on a display connection of its
// own, and the windows (dialogs, message boxes) of the calling thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "veltplat.h"
#include "x11/surface.h"

namespace veltplat::x11 {

struct Control {
    const DLGTITEM *item = nullptr;
    std::u32string text;              // as set, before mnemonic parsing
    int x = 0, y = 0, cx = 0, cy = 0; // pixels, from the top left of the dialog
    Window win = 0;                   // push buttons have a window of their own
    XftDraw *draw = nullptr;
    const Font *font = nullptr;
    bool IsButton() const { return item->ulClass == WC_BUTTON; }
    bool IsGroupBox() const { return item->ulClass == WC_STATIC && (item->flStyle & SS_GROUPBOX); }
};

struct Dialog {
    HWND hwnd = 0;
    Connection conn;
    Window win = 0;
    XftDraw *draw = nullptr;
    std::vector<std::unique_ptr<Font>> fonts; // the dialog font first, then the controls' own
    std::vector<std::string> fontNames;       // the presentation parameter of each
    PFNWP proc = nullptr;
    std::u32string title;
    std::vector<Control> controls;
    int focus = -1;   // index into controls
    int pressed = -1; // the button held down by the pointer
    bool pressedInside = false;
    int cx = 0, cy = 0; // pixels, the dialog's client area
    Extents frame;      // what the window manager adds around it
    // Without a window manager the dialog draws its title bar itself, this
    // high, at the top of its own window and above the client area.
    int ownTitle = 0;
    LONG x = 0, y = 0; // lower left corner of the frame on the screen, y upwards
    int FrameCx() const { return cx + frame.left + frame.right; }
    int FrameCy() const { return cy + ownTitle + frame.top + frame.bottom; }
    bool shown = false, mapped = false;
    bool dismissed = false;
    bool destroyed = false; // another client destroyed its window: it cannot be shown
    ULONG result = DID_ERROR;
    ULONG userWord = 0;
    PVOID userPtr = nullptr;
    int modalChildren = 0; // message boxes that it owns, open now
};

// The calling thread's live dialog behind hwnd, or null.
Dialog *FindDialog(HWND hwnd);
// The calling thread's innermost live dialog, or null.
Dialog *CurrentDialog();

// Handles the dialog's share of an event of its connection; a message box
// that it owns passes the events of the dialog's windows here, and input
// then goes nowhere.
void HandleDialogEvent(Dialog &d, XEvent &ev);

// Ends the dialog with a result; its window goes at once.
void DismissDialog(Dialog &d, ULONG ulResult);

// Moves the dialog's frame to its x and y.
void PlaceDialog(Dialog &d);

// Draws the whole dialog.
void PaintDialog(Dialog &d);

// A new window handle, unique in the process.
HWND NewWindowHandle();

ULONG RunDialog(PFNWP pfnDlgProc, ULONG idDlg, const DLGTEMPLATE *pTemplate, PVOID pCreateParams);
MRESULT DefaultDialogProcessing(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2);
ULONG RunMessageBox(HWND hwndOwner, const char *pszText, const char *pszCaption, ULONG flStyle);

} // namespace veltplat::x11
