// The message box: its text, an icon and its buttons, modal over the dialog
// that owns it (on that dialog's connection), or on a connection of its own.
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>

#include "x11/dialog.h"

namespace veltplat::x11 {
namespace {

// Shows a modal message box and returns the id of the chosen button, or MBID_ERROR when it cannot
// be shown or ends without a choice. RunMessageBox fills one Box, which every helper shares: Build
// measures the text, creates the windows and maps them, then the event loop sends input to Key or
// the pointer cases, which end in Choose or a new Paint. Choose sets done, and the loop stops on
// it. With an owner the box borrows that dialog's connection and hands back events that are not
// its own; otherwise it opens and closes one itself.
struct BoxButton {
    const char32_t *text;
    ULONG result;
    Window win = 0;
    XftDraw *draw = nullptr;
};

// The buttons of a style; empty for a style not drawn here.
std::vector<BoxButton> ButtonsOf(ULONG flStyle) {
    // Only the low four bits select the button set. An empty result makes RunMessageBox give up
    // before it opens anything, so the rest of the code can count on at least one button.
    switch (flStyle & 0x000Fu) {
        case MB_OK: return {{U"OK", MBID_OK}};
        case MB_OKCANCEL: return {{U"OK", MBID_OK}, {U"Cancel", MBID_CANCEL}};
        case MB_YESNO: return {{U"~Yes", MBID_YES}, {U"~No", MBID_NO}};
        default: return {};
    }
}

// The letter in the icon's circle.
const char32_t *IconGlyph(ULONG flStyle) {
    // Null means no icon: Build then reserves no width for one and the text starts right at the
    // margin.
    switch (flStyle & 0x00F0u) {
        case MB_ICONQUESTION: return U"?";
        case MB_ICONEXCLAMATION: return U"!";
        case MB_INFORMATION: return U"i";
        case MB_ICONHAND: return U"X";
        default: return nullptr;
    }
}

struct Box {
    Connection *conn = nullptr;
    Window win = 0;
    XftDraw *draw = nullptr;
    Font font;
    std::u32string text, caption;
    // Begin and end offsets into text, the end exclusive. They stay valid only while text is
    // unchanged.
    std::vector<std::pair<size_t, size_t>> lines;
    const char32_t *glyph = nullptr;
    std::vector<BoxButton> buttons;
    // Index into buttons. It starts at the first one, so Return pressed at once chooses OK or Yes.
    int focus = 0;
    // Index of the button held down by the pointer, or -1. Only a release over the same button
    // counts as a choice.
    int pressed = -1;
    int cx = 0, cy = 0, margin = 0, icon = 0, xText = 0, cxButton = 0, cyButton = 0;
    int ownTitle = 0; // the title bar it draws itself, without a window manager
    bool done = false;
    bool destroyed = false; // another client destroyed its window
    ULONG result = MBID_ERROR;
};

void Paint(Box &b) {
    auto drawing = LockDrawing();
    Connection &c = *b.conn;
    FillRect(c, b.win, c.face, 0, 0, b.cx, b.cy);
    if (b.ownTitle > 0) {
        DrawTitleBar(c, b.win, b.draw, b.font, b.cx, b.caption);
    }
    // Everything below the title bar is shifted by its height; Build moved the buttons down by the
    // same amount.
    int top = b.ownTitle + b.margin;
    if (b.glyph) {
        GC gc = XCreateGC(c.dpy, b.win, 0, nullptr);
        XSetForeground(c.dpy, gc, c.icon.pixel);
        // X measures arc angles in 64ths of a degree, so 360 * 64 is the full circle.
        XFillArc(c.dpy, b.win, gc, b.margin, top, static_cast<unsigned>(b.icon), static_cast<unsigned>(b.icon), 0,
                 360 * 64);
        XFreeGC(c.dpy, gc);
        std::u32string glyph = b.glyph;
        int x = b.margin + (b.icon - TextWidth(c, b.font, glyph)) / 2;
        // Xft places text by its baseline, hence the added ascent. With an icon of 32, a font
        // height of 16 and an ascent of 12 the baseline lies 8 + 12 = 20 pixels below the icon's
        // top.
        int y = top + (b.icon - b.font.height) / 2 + b.font.xft->ascent;
        XftDrawString32(b.draw, &c.light, b.font.xft, x, y, reinterpret_cast<const FcChar32 *>(glyph.data()),
                        static_cast<int>(glyph.size()));
    }
    int y = top;
    for (const auto &[begin, end] : b.lines) {
        DrawLine(c, b.draw, b.font, b.xText, y, b.text.substr(begin, end - begin));
        y += b.font.height;
    }
    for (size_t i = 0; i < b.buttons.size(); ++i) {
        int index = static_cast<int>(i);
        // The focused button is also drawn as the default one, because Return and the space bar
        // both choose whatever has the focus.
        DrawButton(c, b.buttons[i].win, b.buttons[i].draw, b.font, b.cxButton, b.cyButton,
                   ParseMnemonic(b.buttons[i].text), index == b.focus, index == b.focus, index == b.pressed);
    }
    XFlush(c.dpy);
}

// Only records the choice; the windows stay until the event loop sees done and RunMessageBox calls
// Destroy. The index must be a valid one, as it is not checked here.
void Choose(Box &b, int index) {
    b.done = true;
    b.result = b.buttons[static_cast<size_t>(index)].result;
}

// Returns -1 for a window that is not a button, the box's own window included. IsBoxWindow relies
// on this to tell the box's events from the dialog's.
int ButtonAt(const Box &b, Window w) {
    for (size_t i = 0; i < b.buttons.size(); ++i) {
        if (b.buttons[i].win == w) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void Key(Box &b, XKeyEvent &key) {
    char buf[8];
    KeySym ks = NoSymbol;
    int n = XLookupString(&key, buf, sizeof buf, &ks, nullptr);
    const int count = static_cast<int>(b.buttons.size());
    switch (ks) {
        case XK_Return:
        case XK_KP_Enter:
        case XK_space: Choose(b, b.focus); return;
        case XK_Escape:
            // Escape cancels; a box with one button has nothing else to give.
            for (int i = 0; i < count; ++i) {
                // A Yes/No box has two buttons and no cancel, so Escape does nothing there.
                if (b.buttons[static_cast<size_t>(i)].result == MBID_CANCEL) {
                    Choose(b, i);
                    return;
                }
            }
            if (count == 1) {
                Choose(b, 0);
            }
            return;
        case XK_Tab:
        case XK_Right:
        case XK_Down: b.focus = (b.focus + 1) % count; break;
        case XK_ISO_Left_Tab:
        case XK_Left:
        // Adding count before the remainder keeps it from going negative: with two buttons, going
        // back from 0 gives (0 + 2 - 1) % 2 = 1.
        case XK_Up: b.focus = (b.focus + count - 1) % count; break;
        default:
            // Only a key that yields exactly one character can be a mnemonic. Any match chooses
            // the button at once, without moving the focus first.
            if (n == 1) {
                for (int i = 0; i < count; ++i) {
                    Label label = ParseMnemonic(b.buttons[static_cast<size_t>(i)].text);
                    if (label.mnemonic >= 0 && SameLetter(label.text[static_cast<size_t>(label.mnemonic)],
                                                          static_cast<unsigned char>(buf[0]))) {
                        Choose(b, i);
                        return;
                    }
                }
            }
            return;
    }
    Paint(b);
}

bool Build(Box &b, Dialog *owner, const char *pszText, const char *pszCaption) {
    auto drawing = LockDrawing();
    Connection &c = *b.conn;
    // The font comes first, since every size below is a multiple of its average width or height.
    if (!OpenFont(c, nullptr, b.font)) {
        return false;
    }
    auto width = [&](const std::u32string &s) { return TextWidth(c, b.font, s); };
    b.margin = b.font.avgWidth * 2;
    b.icon = b.glyph ? b.font.height * 2 : 0;
    b.xText = b.margin + (b.glyph ? b.icon + b.margin : 0);
    b.text = DecodeCp850(pszText);
    // Wraps at fifty average letters, so the widest line found below, and not the screen, decides
    // how wide the box becomes.
    b.lines = WrapLines(b.text, b.font.avgWidth * 50, width);
    int cxText = 0;
    for (const auto &[begin, end] : b.lines) {
        cxText = std::max(cxText, width(b.text.substr(begin, end - begin)));
    }
    int cyText = static_cast<int>(b.lines.size()) * b.font.height;
    b.cxButton = b.font.avgWidth * 12;
    for (const BoxButton &button : b.buttons) {
        // All buttons share one width: at least twelve average letters, or the longest label plus
        // four. With an average of 7 that is at least 84 pixels.
        b.cxButton = std::max(b.cxButton, width(ParseMnemonic(button.text).text) + b.font.avgWidth * 4);
    }
    b.cyButton = b.font.height * 3 / 2 + 6;
    const int count = static_cast<int>(b.buttons.size());
    int cxButtons = count * b.cxButton + (count - 1) * b.margin;
    // The wider of text and button row wins. With an average width of 7, two buttons of 84 need 2
    // * 84 + 14 = 182 pixels, and 210 with both margins.
    b.cx = std::max(b.xText + cxText + b.margin, cxButtons + 2 * b.margin);
    int yButtons = b.margin + std::max(b.icon, cyText) + b.margin;
    b.cy = yButtons + b.cyButton + b.margin;

    b.win = CreateFrameWindow(c, owner ? owner->win : 0, b.cx, b.cy);
    b.caption = DecodeCp850(pszCaption);
    SetWindowTitle(c, b.win, b.caption);
    bool managed = true;
    // The window must exist before its frame can be asked for, so it is created at a provisional
    // size and placed again below.
    Extents e = FrameExtents(c, b.win, &managed);
    if (!managed) {
        // The box grows by the bar it has to draw. With a font height of 16 the bar is 24 pixels,
        // and both the total height and the button row move by that much.
        b.ownTitle = TitleBarHeight(b.font);
        b.cy += b.ownTitle;
        yButtons += b.ownTitle;
    }
    int cxFrame = b.cx + e.left + e.right, cyFrame = b.cy + e.top + e.bottom;
    int cxScreen = DisplayWidth(c.dpy, c.screen), cyScreen = DisplayHeight(c.dpy, c.screen);
    int x = (cxScreen - cxFrame) / 2, y = (cyScreen - cyFrame) / 2;
    if (owner) {
        // Over the middle of its dialog, inside the screen.
        int ownerTop = cyScreen - owner->y - owner->FrameCy();
        x = std::clamp(owner->x + (owner->FrameCx() - cxFrame) / 2, 0, std::max(0, cxScreen - cxFrame));
        // The dialog's y counts upwards from the bottom of the screen, X's downwards from the top.
        // On a screen 1080 high, a frame 400 high at y 300 has its top at 1080 - 300 - 400 = 380.
        // The inner max keeps the upper bound from falling below 0 when the box is larger than the
        // screen, as clamp needs ordered bounds.
        y = std::clamp(ownerTop + (owner->FrameCy() - cyFrame) / 2, 0, std::max(0, cyScreen - cyFrame));
    }
    PlaceFrameWindow(c, b.win, x, y, b.cx, b.cy);
    b.draw = XftDrawCreate(c.dpy, b.win, DefaultVisual(c.dpy, c.screen), DefaultColormap(c.dpy, c.screen));
    int xButton = (b.cx - cxButtons) / 2;
    for (BoxButton &button : b.buttons) {
        button.win =
            CreateButtonWindow(c, b.win, xButton, yButtons, b.cxButton, b.cyButton, ParseMnemonic(button.text).text);
        button.draw =
            XftDrawCreate(c.dpy, button.win, DefaultVisual(c.dpy, c.screen), DefaultColormap(c.dpy, c.screen));
        xButton += b.cxButton + b.margin;
    }
    XMapRaised(c.dpy, b.win);
    XFlush(c.dpy);
    return b.draw != nullptr;
}

void Destroy(Box &b) {
    auto drawing = LockDrawing();
    Connection &c = *b.conn;
    if (!c.dpy) {
        return;
    }
    // The Xft draws go before the window they draw on. Destroying the box's window takes its child
    // button windows with it.
    for (BoxButton &button : b.buttons) {
        if (button.draw) {
            XftDrawDestroy(button.draw);
        }
    }
    if (b.draw) {
        XftDrawDestroy(b.draw);
    }
    CloseFont(c, b.font);
    // A window that another client destroyed is not destroyed again; its id is no longer ours to
    // use.
    if (b.win && !b.destroyed) {
        XDestroyWindow(c.dpy, b.win);
    }
    XFlush(c.dpy);
}

bool IsBoxWindow(const Box &b, Window w) { return w == b.win || ButtonAt(b, w) >= 0; }

} // namespace

ULONG RunMessageBox(HWND hwndOwner, const char *pszText, const char *pszCaption, ULONG flStyle) {
    Box b;
    b.buttons = ButtonsOf(flStyle);
    b.glyph = IconGlyph(flStyle);
    if (!pszText || b.buttons.empty()) {
        return MBID_ERROR;
    }
    Dialog *owner = FindDialog(hwndOwner);
    if (owner && owner->conn.dead) {
        return MBID_ERROR;
    }
    Connection own;
    if (owner) {
        b.conn = &owner->conn;
    } else if (OpenConnection(own)) {
        b.conn = &own;
    } else {
        CloseConnection(own);
        return MBID_ERROR;
    }
    if (owner) {
        // Counted before any event is handled, and taken back after Destroy on the single way out
        // below.
        ++owner->modalChildren;
    }
    if (Build(b, owner, pszText, pszCaption ? pszCaption : "")) {
        XEvent ev;
        // A destroyed window, its own or its dialog's, is a box that cannot be shown.
        while (!b.done && !b.destroyed && !(owner && owner->destroyed) && NextEvent(*b.conn, ev)) {
            Window w = ev.xany.window;
            if (!IsBoxWindow(b, w)) {
                if (owner) {
                    HandleDialogEvent(*owner, ev); // drawn, but deaf while the box is up
                }
                continue;
            }
            switch (ev.type) {
                case Expose:
                    // X sends exposures in series and count tells how many follow, so one repaint
                    // at the last is enough.
                    if (ev.xexpose.count == 0) {
                        Paint(b);
                    }
                    break;
                case MapNotify:
                    if (w == b.win) {
                        // X refuses the focus to a window that is not viewable, so this waits for
                        // the map event. Keys are selected on the box's window and not on its
                        // buttons.
                        XSetInputFocus(b.conn->dpy, b.win, RevertToParent, CurrentTime);
                    }
                    break;
                case UnmapNotify:
                    if (w == b.win) {
                        XMapRaised(b.conn->dpy, b.win); // minimising is refused
                        XFlush(b.conn->dpy);
                    }
                    break;
                case DestroyNotify:
                    if (ev.xdestroywindow.window == b.win) {
                        b.destroyed = true;
                    }
                    break;
                case KeyPress: Key(b, ev.xkey); break;
                case ButtonPress:
                    if (ev.xbutton.button == Button1) {
                        b.pressed = ButtonAt(b, w);
                        Paint(b);
                    }
                    break;
                case ButtonRelease:
                    if (ev.xbutton.button == Button1 && b.pressed >= 0) {
                        int i = b.pressed;
                        // The pointer stays grabbed while the button is held, so the release
                        // reports the pressed window even when the pointer has left it. The
                        // coordinates decide: x = 90 on a button 84 wide is outside and only
                        // repaints.
                        bool inside = ButtonAt(b, w) == i && ev.xbutton.x >= 0 && ev.xbutton.y >= 0 &&
                                      ev.xbutton.x < b.cxButton && ev.xbutton.y < b.cyButton;
                        b.pressed = -1;
                        if (inside) {
                            Choose(b, i);
                        } else {
                            Paint(b);
                        }
                    }
                    break;
                default: break; // a close request among them: only the buttons end the box
            }
        }
    }
    if (!b.done) {
        b.result = MBID_ERROR;
    }
    // Must run before CloseConnection, since it frees the font and windows through that
    // connection. It also cleans up after a Build that failed half way.
    Destroy(b);
    if (owner) {
        --owner->modalChildren;
        // The focus goes back to the dialog only while its window can still take it.
        if (owner->mapped && !owner->conn.dead && !owner->destroyed) {
            XSetInputFocus(owner->conn.dpy, owner->win, RevertToParent, CurrentTime);
            XFlush(owner->conn.dpy);
        }
    } else {
        CloseConnection(own);
    }
    return b.result;
}

} // namespace veltplat::x11
