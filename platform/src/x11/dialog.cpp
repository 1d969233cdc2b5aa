// The modal dialog: its windows built from the template, the keyboard and the
// pointer turned into the messages of its procedure, and the default
// processing of what the procedure leaves alone.
#include "x11/dialog.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace veltplat::x11 {
namespace {

constexpr ULONG kMaxItems = 1024; // a template with more is not one of ours

// The dialogs running on this thread, innermost last. The pointers are borrowed from the RunDialog
// calls that own the dialogs, and a handle of another thread's dialog is not found here.
thread_local std::vector<Dialog *> t_dialogs;
// Shared by all threads, hence atomic: two threads that open dialogs at once get different
// handles.
std::atomic<HWND> g_nextHwnd{0x00020001};

// Build relies on these checks: it takes item 0 as the frame without looking again and reads the
// controls from item 1 on. A template with the frame alone passes.
bool SoundTemplate(const DLGTEMPLATE *t, ULONG idDlg) {
    return t && t->idDlg == idDlg && t->cItems >= 1 && t->cItems <= kMaxItems && t->paItems &&
           t->paItems[0].ulClass == WC_FRAME;
}

int Round(double v) { return static_cast<int>(std::lround(v)); }

// Decides for the keyboard as well as for the first focus: a hidden or disabled button is passed
// over by Tab, the arrows and the mnemonics, and cannot be the default button.
bool TakesFocus(const Control &c) {
    return c.IsButton() && (c.item->flStyle & WS_VISIBLE) && !(c.item->flStyle & WS_DISABLED);
}

int DefaultButton(const Dialog &d) {
    for (size_t i = 0; i < d.controls.size(); ++i) {
        if (TakesFocus(d.controls[i]) && (d.controls[i].item->flStyle & BS_DEFAULT)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The default button gets the focus even without WS_TABSTOP; failing that, the first tab stop
// does. The result is an index into d.controls, not into the template, and -1 means that nothing
// can take the focus.
int InitialFocus(const Dialog &d) {
    int def = DefaultButton(d);
    if (def >= 0) {
        return def;
    }
    for (size_t i = 0; i < d.controls.size(); ++i) {
        if (TakesFocus(d.controls[i]) && (d.controls[i].item->flStyle & WS_TABSTOP)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Opens each named font once per dialog and shares it between controls. Slot 0 is the dialog's own
// font, used when the item names none or its font cannot be opened; its name is left empty, so the
// search starts at 1. The fonts are held by pointer, so those handed out stay good while the
// vector grows.
const Font *FontFor(Dialog &d, const char *pszPresParam) {
    if (!pszPresParam) {
        return d.fonts[0].get();
    }
    for (size_t i = 1; i < d.fonts.size(); ++i) {
        if (d.fontNames[i] == pszPresParam) {
            return d.fonts[i].get();
        }
    }
    auto font = std::make_unique<Font>();
    if (!OpenFont(d.conn, pszPresParam, *font)) {
        return d.fonts[0].get();
    }
    d.fonts.push_back(std::move(font));
    d.fontNames.emplace_back(pszPresParam);
    return d.fonts.back().get();
}

int ScreenHeight(const Dialog &d) { return DisplayHeight(d.conn.dpy, d.conn.screen); }

// The flag tells the UnmapNotify handler that the dialog is meant to be on the screen.
void Show(Dialog &d) {
    d.shown = true;
    XMapRaised(d.conn.dpy, d.win);
    XFlush(d.conn.dpy);
}

// Makes the windows and controls but maps no frame, so the procedure can still change everything
// during WM_INITDLG. On false the dialog may be half built, and the caller must pass it to
// Destroy.
bool Build(Dialog &d, const DLGTEMPLATE &t) {
    auto drawing = LockDrawing();
    d.fonts.push_back(std::make_unique<Font>());
    d.fontNames.emplace_back();
    if (!OpenFont(d.conn, t.pszFont, *d.fonts[0])) {
        return false;
    }
    // Dialog units: a quarter of the font's average character width, an
    // eighth of its height.
    const Font &font = *d.fonts[0];
    // With an average width of 8 and a height of 16, both factors are 2, and a frame of 150 by 100
    // units becomes 300 by 200 pixels.
    double ux = font.avgWidth / 4.0;
    double uy = font.height / 8.0;
    const DLGTITEM &frame = t.paItems[0];
    d.title = DecodeCp850(frame.pszText);
    d.cx = std::max(1, Round(frame.cx * ux));
    d.cy = std::max(1, Round(frame.cy * uy));
    d.x = Round(frame.x * ux);
    d.y = Round(frame.y * uy);
    d.win = CreateFrameWindow(d.conn, 0, d.cx, d.cy);
    d.draw = XftDrawCreate(d.conn.dpy, d.win, DefaultVisual(d.conn.dpy, d.conn.screen),
                           DefaultColormap(d.conn.dpy, d.conn.screen));
    SetWindowTitle(d.conn, d.win, d.title);
    bool managed = true;
    d.frame = FrameExtents(d.conn, d.win, &managed);
    // Without a window manager's frame the dialog draws its own title bar inside its window. The
    // height must be known before PlaceDialog, which adds it to the window, and before the
    // controls, which are moved down by it.
    if (!managed) {
        d.ownTitle = TitleBarHeight(font);
    }
    PlaceDialog(d);
    for (ULONG i = 1; i < t.cItems; ++i) {
        const DLGTITEM &item = t.paItems[i];
        if (item.ulClass != WC_BUTTON && item.ulClass != WC_STATIC) {
            continue; // a class that is not drawn here
        }
        Control c;
        // The control points into the caller's template, which must therefore stay in place until
        // RunDialog returns.
        c.item = &item;
        c.text = DecodeCp850(item.pszText);
        c.font = FontFor(d, item.pszFont);
        // y grows upwards in the template and downwards on the screen.
        c.x = Round(item.x * ux);
        // Both edges are rounded and the width is their difference, so neighbours meet without a
        // gap. At 1.5 pixels a unit, an item at 1 with width 1 runs from 2 to 3, and the next one,
        // at 2, starts at 3.
        c.cx = Round((item.x + item.cx) * ux) - c.x;
        // With d.cy 200 and 2 pixels a unit, an item at y 10 with height 14 has its top at 200 -
        // 48 = 152 and is 200 - 20 - 152 = 28 high.
        c.y = d.cy - Round((item.y + item.cy) * uy);
        c.cy = d.cy - Round(item.y * uy) - c.y;
        c.y += d.ownTitle;
        if (c.IsButton() && (item.flStyle & WS_VISIBLE)) {
            c.win = CreateButtonWindow(d.conn, d.win, c.x, c.y, c.cx, c.cy, ParseMnemonic(c.text).text);
            c.draw = XftDrawCreate(d.conn.dpy, c.win, DefaultVisual(d.conn.dpy, d.conn.screen),
                                   DefaultColormap(d.conn.dpy, d.conn.screen));
        }
        d.controls.push_back(std::move(c));
    }
    // Must follow the loop, because the focus is an index into the finished list.
    d.focus = InitialFocus(d);
    return d.draw != nullptr;
}

// Takes a dialog in any state, also one whose connection or font could not be opened. What was
// made on the connection goes first and the connection last. The button windows are not destroyed
// one by one: X removes them with their parent.
void Destroy(Dialog &d) {
    auto drawing = LockDrawing();
    // Also after the connection broke: the X library then sends nothing,
    // but what it holds for the connection is still to be given back.
    if (d.conn.dpy) {
        for (Control &c : d.controls) {
            if (c.draw) {
                XftDrawDestroy(c.draw);
            }
        }
        if (d.draw) {
            XftDrawDestroy(d.draw);
        }
        for (auto &font : d.fonts) {
            CloseFont(d.conn, *font);
        }
        if (d.win && !d.destroyed) {
            XDestroyWindow(d.conn.dpy, d.win);
        }
    }
    CloseConnection(d.conn);
}

// Calls the procedure directly, so the dialog may be dismissed by the time this returns.
void SendCommand(Dialog &d, USHORT id, USHORT source, bool fPointer) {
    d.proc(d.hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(source, fPointer ? 1 : 0));
}

void SetFocus(Dialog &d, int index) {
    if (index >= 0 && index != d.focus) {
        d.focus = index;
        PaintDialog(d);
    }
}

// Tab and Shift+Tab: the next or previous tab stop that can take the focus.
void MoveTab(Dialog &d, int dir) {
    const int n = static_cast<int>(d.controls.size());
    for (int step = 1; step <= n; ++step) {
        // Counts round the list from the focus, adding n to keep the index from going negative.
        // With no focus, forward starts at -1 + 1 = 0 and backward at 0 - 1 + n, the last control.
        // The final step comes back to the focus itself, where SetFocus does nothing.
        int i = ((d.focus < 0 ? (dir > 0 ? -1 : 0) : d.focus) + dir * step % n + n) % n;
        const Control &c = d.controls[static_cast<size_t>(i)];
        if (TakesFocus(c) && (c.item->flStyle & WS_TABSTOP)) {
            SetFocus(d, i);
            return;
        }
    }
}

// The arrow keys: the next or previous control of the focus's group.
void MoveInGroup(Dialog &d, int dir) {
    if (d.focus < 0) {
        return;
    }
    const int n = static_cast<int>(d.controls.size());
    int first = d.focus;
    // A group starts at a control with WS_GROUP and ends before the next such control, or at the
    // end of the list.
    while (first > 0 && !(d.controls[static_cast<size_t>(first)].item->flStyle & WS_GROUP)) {
        --first;
    }
    int last = d.focus;
    while (last + 1 < n && !(d.controls[static_cast<size_t>(last + 1)].item->flStyle & WS_GROUP)) {
        ++last;
    }
    const int size = last - first + 1;
    for (int step = 1; step < size; ++step) {
        // Wraps inside the group. In a group from 2 to 4, right from 4 gives 2 + (2 + 1) % 3 = 2,
        // and left from 2 gives 2 + (-1 + 3) % 3 = 4.
        int i = first + ((d.focus - first + dir * step) % size + size) % size;
        if (TakesFocus(d.controls[static_cast<size_t>(i)])) {
            SetFocus(d, i);
            return;
        }
    }
}

// Reached from the default processing of WM_CHAR, not from the event itself, so the procedure sees
// each key first. True means that the key was used, also when it had no effect, such as Space with
// no button in focus.
bool DialogKey(Dialog &d, ULONG fl, USHORT ch, USHORT vk) {
    if (fl & KC_KEYUP) {
        return false;
    }
    bool focusOnButton = d.focus >= 0 && d.controls[static_cast<size_t>(d.focus)].IsButton();
    if (fl & KC_VIRTUALKEY) {
        switch (vk) {
            case VK_TAB: MoveTab(d, +1); return true;
            case VK_BACKTAB: MoveTab(d, -1); return true;
            case VK_LEFT:
            case VK_UP: MoveInGroup(d, -1); return true;
            case VK_RIGHT:
            case VK_DOWN: MoveInGroup(d, +1); return true;
            case VK_SPACE:
                if (focusOnButton) {
                    SendCommand(d, static_cast<USHORT>(d.controls[static_cast<size_t>(d.focus)].item->id),
                                CMDSRC_PUSHBUTTON, false);
                }
                return true;
            case VK_NEWLINE:
            case VK_ENTER: {
                // Enter presses the button in focus, and the default button only when no button
                // has the focus. With neither, the key is swallowed.
                int button = focusOnButton ? d.focus : DefaultButton(d);
                if (button >= 0) {
                    SendCommand(d, static_cast<USHORT>(d.controls[static_cast<size_t>(button)].item->id),
                                CMDSRC_PUSHBUTTON, false);
                }
                return true;
            }
            case VK_ESC: SendCommand(d, DID_CANCEL, CMDSRC_ACCELERATOR, false); return true;
            default: break;
        }
    }
    if ((fl & KC_CHAR) && !(fl & KC_CTRL) && ch != 0) {
        // A mnemonic, with Alt or alone: the button is pressed.
        char32_t letter = Cp850ToUnicode(static_cast<unsigned char>(ch));
        for (const Control &c : d.controls) {
            if (!TakesFocus(c)) {
                continue;
            }
            Label label = ParseMnemonic(c.text);
            // The first match in template order wins, so of two buttons with the same mnemonic the
            // later one cannot be reached by it.
            if (label.mnemonic >= 0 && SameLetter(label.text[static_cast<size_t>(label.mnemonic)], letter)) {
                SendCommand(d, static_cast<USHORT>(c.item->id), CMDSRC_PUSHBUTTON, false);
                return true;
            }
        }
    }
    return false;
}

// A key as PM gives it to the procedure.
void SendKey(Dialog &d, XKeyEvent &key) {
    char buf[8];
    KeySym ks = NoSymbol;
    int n = XLookupString(&key, buf, sizeof buf, &ks, nullptr);
    USHORT vk = 0;
    switch (ks) {
        case XK_Tab: vk = (key.state & ShiftMask) ? VK_BACKTAB : VK_TAB; break;
        case XK_ISO_Left_Tab: vk = VK_BACKTAB; break;
        case XK_Return: vk = VK_NEWLINE; break;
        case XK_KP_Enter: vk = VK_ENTER; break;
        case XK_Escape: vk = VK_ESC; break;
        case XK_space: vk = VK_SPACE; break;
        case XK_Left:
        case XK_KP_Left: vk = VK_LEFT; break;
        case XK_Up:
        case XK_KP_Up: vk = VK_UP; break;
        case XK_Right:
        case XK_KP_Right: vk = VK_RIGHT; break;
        case XK_Down:
        case XK_KP_Down: vk = VK_DOWN; break;
        default: break;
    }
    USHORT ch = 0;
    // Control characters are left out here: Tab, Enter and Esc travel as virtual keys only, while
    // Space carries both a key and a character.
    if (n == 1 && static_cast<unsigned char>(buf[0]) >= 0x20 && buf[0] != 0x7F) {
        ch = UnicodeToCp850(static_cast<unsigned char>(buf[0])); // Latin-1 is the first 256 characters
    }
    ULONG fl = KC_SCANCODE | (vk ? KC_VIRTUALKEY : 0) | (ch ? KC_CHAR : 0);
    if (!(fl & (KC_VIRTUALKEY | KC_CHAR))) {
        return; // a shift key on its own
    }
    fl |= (key.state & ShiftMask ? KC_SHIFT : 0) | (key.state & ControlMask ? KC_CTRL : 0) |
          (key.state & Mod1Mask ? KC_ALT : 0);
    // The low 16 bits hold the flags, the next 8 a repeat count of 1, and the top 8 the keycode.
    // For keycode 38 that adds 0x26010000 to the flags.
    ULONG mp1 = fl | (1u << 16) | ((key.keycode & 0xFFu) << 24);
    ULONG mp2 = ch | (static_cast<ULONG>(vk) << 16);
    d.proc(d.hwnd, WM_CHAR, MPFROMLONG(mp1), MPFROMLONG(mp2));
}

int ButtonAt(const Dialog &d, Window w) {
    for (size_t i = 0; i < d.controls.size(); ++i) {
        // Statics have no window of their own and hold 0 here, so 0 must not count as a match.
        if (d.controls[i].win == w && w != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void PaintStatic(Dialog &d, const Control &c) {
    const Font &font = *c.font;
    auto width = [&](const std::u32string &s) { return TextWidth(d.conn, font, s); };
    if (c.IsGroupBox()) {
        // The title stands on the frame's top line, raised by its descent so
        // that it keeps clear of a text that starts just inside the box.
        int titleTop = c.y - font.xft->descent;
        int top = titleTop + font.height / 2;
        // The height shrinks by as much as the line was lowered, so the bottom edge stays put.
        // With y 100, descent 4, font height 16 and cy 60, the line is at 104, the height 56 and
        // the bottom still 160.
        DrawEtchedRect(d.conn, d.win, c.x, top, c.cx, c.cy - (top - c.y));
        if (!c.text.empty()) {
            int cxTitle = std::min(width(c.text), c.cx - 12);
            // Clears the line behind the title with 3 pixels to spare on each side, since the text
            // starts at c.x + 8.
            FillRect(d.conn, d.win, d.conn.face, c.x + 5, titleTop, cxTitle + 6, font.height);
            XRectangle clip{static_cast<short>(c.x + 8), static_cast<short>(titleTop),
                            static_cast<unsigned short>(cxTitle), static_cast<unsigned short>(font.height)};
            XftDrawSetClipRectangles(d.draw, 0, 0, &clip, 1);
            DrawLine(d.conn, d.draw, font, c.x + 8, titleTop, c.text);
            XftDrawSetClip(d.draw, nullptr);
        }
        return;
    }
    ULONG style = c.item->flStyle;
    std::vector<std::pair<size_t, size_t>> lines;
    if (style & DT_WORDBREAK) {
        lines = WrapLines(c.text, c.cx, width);
    } else {
        lines.emplace_back(0, c.text.size());
    }
    int total = static_cast<int>(lines.size()) * font.height;
    int top = c.y;
    if (style & DT_VCENTER) {
        // Two lines of 16 in a field of 48 start 8 below its top. Three lines in a field of 40
        // would start 4 above it, which the limit below prevents.
        top = c.y + (c.cy - total) / 2;
    } else if (style & DT_BOTTOM) {
        top = c.y + c.cy - total;
    }
    top = std::max(top, c.y); // a text too long for its field keeps its start in sight
    XRectangle clip{static_cast<short>(c.x), static_cast<short>(c.y), static_cast<unsigned short>(std::max(c.cx, 0)),
                    static_cast<unsigned short>(std::max(c.cy, 0))};
    XftDrawSetClipRectangles(d.draw, 0, 0, &clip, 1);
    for (const auto &[begin, end] : lines) {
        std::u32string line = c.text.substr(begin, end - begin);
        int x = c.x;
        if (style & DT_CENTER) {
            x = c.x + (c.cx - width(line)) / 2;
        } else if (style & DT_RIGHT) {
            x = c.x + c.cx - width(line);
        }
        DrawLine(d.conn, d.draw, font, x, top, line);
        top += font.height;
    }
    // All statics draw through d.draw, so a clip left behind would cut off the next one.
    XftDrawSetClip(d.draw, nullptr);
}

} // namespace

HWND NewWindowHandle() { return g_nextHwnd.fetch_add(1); }

void PlaceDialog(Dialog &d) {
    // d.x and d.y give the lower left corner, counted up from the bottom of the screen, while X
    // wants the top. On a screen 1080 high, y 100 and a frame of 300 put the top at 680.
    PlaceFrameWindow(d.conn, d.win, d.x, ScreenHeight(d) - d.y - d.FrameCy(), d.cx, d.cy + d.ownTitle);
}

// Frees nothing, because the procedure is usually still running on this dialog; RunDialog cleans
// up after its loop has seen the flag.
void DismissDialog(Dialog &d, ULONG ulResult) {
    d.dismissed = true;
    d.result = ulResult;
    if (!d.conn.dead && !d.destroyed) {
        XUnmapWindow(d.conn.dpy, d.win); // gone from the screen at once, not when the call returns
        XFlush(d.conn.dpy);
    }
}

Dialog *FindDialog(HWND hwnd) {
    for (Dialog *d : t_dialogs) {
        // A dismissed dialog stays on the list until RunDialog removes it, but its handle stops
        // working at once.
        if (hwnd != 0 && d->hwnd == hwnd && !d->dismissed) {
            return d;
        }
    }
    return nullptr;
}

Dialog *CurrentDialog() {
    for (auto it = t_dialogs.rbegin(); it != t_dialogs.rend(); ++it) {
        if (!(*it)->dismissed) {
            return *it;
        }
    }
    return nullptr;
}

// Draws the whole dialog from its present state, so callers change the state first and then call
// this. It does nothing on a broken connection.
void PaintDialog(Dialog &d) {
    auto drawing = LockDrawing();
    if (d.conn.dead) {
        return;
    }
    if (d.ownTitle > 0) {
        DrawTitleBar(d.conn, d.win, d.draw, *d.fonts[0], d.cx, d.title);
    }
    FillRect(d.conn, d.win, d.conn.face, 0, d.ownTitle, d.cx, d.cy);
    for (const Control &c : d.controls) {
        if (!c.IsButton() && (c.item->flStyle & WS_VISIBLE)) {
            PaintStatic(d, c);
        }
    }
    // The default frame goes with the focus while a push button has it.
    int emphasis = d.focus >= 0 && d.controls[static_cast<size_t>(d.focus)].IsButton() ? d.focus : DefaultButton(d);
    for (size_t i = 0; i < d.controls.size(); ++i) {
        const Control &c = d.controls[i];
        if (c.win) {
            int index = static_cast<int>(i);
            DrawButton(d.conn, c.win, c.draw, *c.font, c.cx, c.cy, ParseMnemonic(c.text), index == emphasis,
                       index == d.focus, index == d.pressed && d.pressedInside);
        }
    }
    XFlush(d.conn.dpy);
}

// Changes to the window are followed even while a message box is open; keys and the pointer are
// handled only after the modalChildren check.
void HandleDialogEvent(Dialog &d, XEvent &ev) {
    switch (ev.type) {
        case Expose:
            // The count tells how many Expose events still follow, so a series leads to one full
            // painting.
            if (ev.xexpose.count == 0) {
                PaintDialog(d);
            }
            return;
        case MapNotify:
            if (ev.xmap.window == d.win) {
                d.mapped = true;
                // With a message box open, taking the focus here would draw the keyboard away from
                // it.
                if (d.modalChildren == 0) {
                    XSetInputFocus(d.conn.dpy, d.win, RevertToParent, CurrentTime);
                }
            }
            return;
        case UnmapNotify:
            if (ev.xunmap.window == d.win) {
                d.mapped = false;
                // Minimising is refused: a dialog that a window manager
                // iconified, or another client unmapped, is shown again.
                if (d.shown && !d.dismissed && !d.destroyed) {
                    XMapRaised(d.conn.dpy, d.win);
                    XFlush(d.conn.dpy);
                }
            }
            return;
        case DestroyNotify:
            if (ev.xdestroywindow.window == d.win) {
                d.destroyed = true; // gone from the screen: the dialog cannot be shown
                d.mapped = false;
            }
            return;
        case ClientMessage: return; // WM_DELETE_WINDOW among them: only Abort and Ignore end the dialog
        default: break;
    }
    if (d.modalChildren > 0) {
        return; // a message box of this dialog takes the input
    }
    switch (ev.type) {
        case KeyPress: SendKey(d, ev.xkey); break;
        case ButtonPress: {
            int i = ButtonAt(d, ev.xbutton.window);
            if (ev.xbutton.button == Button1 && i >= 0) {
                d.pressed = i;
                d.pressedInside = true;
                // Such a button can be clicked while the focus stays where it was.
                if (!(d.controls[static_cast<size_t>(i)].item->flStyle & BS_NOPOINTERFOCUS)) {
                    d.focus = i;
                }
                PaintDialog(d);
            }
            break;
        }
        case EnterNotify:
        case LeaveNotify:
            // Leaving the held button draws it released and coming back draws it pressed again;
            // other buttons do not react meanwhile.
            if (d.pressed >= 0 && ButtonAt(d, ev.xcrossing.window) == d.pressed) {
                d.pressedInside = ev.type == EnterNotify;
                PaintDialog(d);
            }
            break;
        case ButtonRelease:
            if (ev.xbutton.button == Button1 && d.pressed >= 0) {
                const Control &c = d.controls[static_cast<size_t>(d.pressed)];
                // X keeps reporting to the pressed button's window while the mouse button is held,
                // so the release may lie outside it and the position has to be checked.
                bool inside = d.pressedInside && ev.xbutton.window == c.win && ev.xbutton.x >= 0 && ev.xbutton.y >= 0 &&
                              ev.xbutton.x < c.cx && ev.xbutton.y < c.cy;
                USHORT id = static_cast<USHORT>(c.item->id);
                // Cleared and painted before the command goes out: the procedure may open a
                // message box, and the button would look pressed all that time.
                d.pressed = -1;
                PaintDialog(d);
                if (inside) {
                    SendCommand(d, id, CMDSRC_PUSHBUTTON, true);
                }
            }
            break;
        default: break;
    }
}

// Runs one dialog from start to end on the calling thread: build, WM_INITDLG, show, event loop,
// clean-up. Keys and clicks reach the procedure from the loop, and its answer comes back through
// DismissDialog. DID_ERROR stands for a bad template, a failed start, or a window or connection
// lost before an answer.
ULONG RunDialog(PFNWP pfnDlgProc, ULONG idDlg, const DLGTEMPLATE *pTemplate, PVOID pCreateParams) {
    if (!pfnDlgProc || !SoundTemplate(pTemplate, idDlg)) {
        return DID_ERROR;
    }
    auto owned = std::make_unique<Dialog>();
    Dialog &d = *owned;
    d.proc = pfnDlgProc;
    if (!OpenConnection(d.conn) || !Build(d, *pTemplate)) {
        Destroy(d);
        return DID_ERROR;
    }
    d.hwnd = NewWindowHandle();
    // Must come before WM_INITDLG, since the window calls that the procedure makes there find the
    // dialog through this list.
    t_dialogs.push_back(&d);
    USHORT focusId = d.focus >= 0 ? static_cast<USHORT>(d.controls[static_cast<size_t>(d.focus)].item->id) : 0;
    d.proc(d.hwnd, WM_INITDLG, MPFROMSHORT(focusId), pCreateParams);
    // The procedure may already have shown the dialog through WinSetWindowPos, or dismissed it. In
    // the second case the loop is skipped and its result returned.
    if (!d.dismissed && !d.shown) {
        Show(d); // a dialog that its procedure did not show is shown now
    }
    XEvent ev;
    while (!d.dismissed && !d.destroyed && NextEvent(d.conn, ev)) {
        HandleDialogEvent(d, ev);
    }
    ULONG result = d.dismissed ? d.result : DID_ERROR;
    // Off the list before anything is freed, so that no lookup can return a dialog being torn
    // down.
    t_dialogs.erase(std::find(t_dialogs.begin(), t_dialogs.end(), &d));
    Destroy(d);
    return result;
}

MRESULT DefaultDialogProcessing(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Dialog *d = FindDialog(hwndDlg);
    if (!d) {
        return nullptr;
    }
    switch (msg) {
        case WM_COMMAND:
            // The system's default: a command ends the dialog with its id.
            DismissDialog(*d, SHORT1FROMMP(mp1));
            return nullptr;
        case WM_CHAR: {
            // Drops the repeat count and the keycode that SendKey packed above the flags.
            ULONG fl = LONGFROMMP(mp1) & 0xFFFFu;
            ULONG keys = LONGFROMMP(mp2);
            return MRFROMLONG(DialogKey(*d, fl, static_cast<USHORT>(keys & 0xFFFFu), static_cast<USHORT>(keys >> 16)));
        }
        default: return nullptr;
    }
}

} // namespace veltplat::x11
