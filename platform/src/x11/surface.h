// What every window of the module draws with: a display connection of its
// own, the dialog font and the small fixed-pitch font, the colours, and the
// drawing of bevels, texts and underlined mnemonics.
#pragma once

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <mutex>
#include <string>

#include "x11/text.h"

namespace veltplat::x11 {

struct Font {
    XftFont *xft = nullptr;
    int avgWidth = 0; // average character width, pixels
    int height = 0;   // ascent and descent, pixels
};

// A display connection opened for one dialog (or one message box without
// one), so that it neither meets nor disturbs a toolkit of the application.
struct Connection {
    Display *dpy = nullptr;
    int screen = 0;
    bool dead = false; // the connection broke; nothing more is drawn or read
    double dpi = 96;
    XftColor text{}, face{}, light{}, shadow{}, dark{}, icon{}, titleBar{};
    bool coloursAllocated = false;
    Atom wmProtocols = 0, wmDelete = 0, netWmName = 0, utf8String = 0, netWmType = 0, netWmTypeDialog = 0,
         motifHints = 0, netWmState = 0, netWmStateModal = 0, netFrameExtents = 0, netRequestFrameExtents = 0,
         netSupportingWmCheck = 0, netSupported = 0;
};

// Xft keeps one list of its displays for the whole process and reorders it
// on every lookup, so dialogs of several threads draw one at a time.
std::unique_lock<std::recursive_mutex> LockDrawing();

// Opens the display that DISPLAY names; false when it cannot.
bool OpenConnection(Connection &c);
void CloseConnection(Connection &c);

// Opens a font from a presentation parameter "points.face" (null: the dialog
// font, 10 points DejaVu Sans); fixed-pitch faces get DejaVu Sans Mono.
bool OpenFont(Connection &c, const char *pszPresParam, Font &font);
void CloseFont(Connection &c, Font &font);
int TextWidth(Connection &c, const Font &font, const std::u32string &text);

// A top-level window with a title bar only: no close, no resize, no menu.
Window CreateFrameWindow(Connection &c, Window transientFor, int cx, int cy);
void SetWindowTitle(Connection &c, Window w, const std::u32string &title);
// Moves a top-level window so that its frame's top left is at x, y, and fixes
// the size of the window itself to cx by cy.
void PlaceFrameWindow(Connection &c, Window w, int x, int y, int cx, int cy);
// What a window manager adds around a top-level window: its border and
// title bar, in pixels; all 0 without a window manager.
struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
};
// Asks the window manager, if one runs, what it will add around w (before w
// is mapped), and waits a moment for the answer. `managed` tells whether a
// window manager runs at all.
Extents FrameExtents(Connection &c, Window w, bool *managed = nullptr);

// The title bar that a window manager would draw, for a window without one:
// cx by cy at the top of w, the title centred (or from its start when it is
// wider), light on dark. TitleBarHeight is its height for the font.
int TitleBarHeight(const Font &font);
void DrawTitleBar(Connection &c, Window w, XftDraw *draw, const Font &font, int cx, const std::u32string &title);

// A push button's own window inside a frame; its name is its shown text.
Window CreateButtonWindow(Connection &c, Window parent, int x, int y, int cx, int cy, const std::u32string &name);

// One line of text at x with its top at y; the mnemonic's letter underlined.
void DrawLine(Connection &c, XftDraw *draw, const Font &font, int x, int y, const std::u32string &text,
              int mnemonic = -1);
// A push button of cx by cy: raised (or pressed), with the default frame and
// the focus frame when asked, its label centred.
void DrawButton(Connection &c, Window w, XftDraw *draw, const Font &font, int cx, int cy, const Label &label,
                bool fDefault, bool fFocus, bool fPressed);
// An etched rectangle, as group boxes and separators are drawn.
void DrawEtchedRect(Connection &c, Window w, int x, int y, int cx, int cy);
void FillRect(Connection &c, Window w, const XftColor &colour, int x, int y, int cx, int cy);

// The next event of the connection; false when the connection broke.
bool NextEvent(Connection &c, XEvent &ev);

} // namespace veltplat::x11
