// The module's connections, fonts and drawing.
#include "x11/surface.h"

#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <set>
#include <vector>

namespace veltplat::x11 {
namespace {

// The protocol error handler is one per process: ours swallows the errors of
// our own connections (a window gone under a window manager's hands must not
// end the application) and hands all others to the handler that was there.
std::mutex g_displaysLock;
// The displays opened here and not yet closed. Both error handlers look in it to tell our
// connections from the application's, always under g_displaysLock.
std::set<Display *> g_ourDisplays;
XErrorHandler g_previousHandler = nullptr;
// The handlers are installed once only. A second installation would store our own handler as the
// previous one, which would then call itself without end.
std::once_flag g_handlerOnce;

// The lock covers just the lookup and is released before the previous handler runs, so foreign
// code never runs under it.
int OnProtocolError(Display *dpy, XErrorEvent *ev) {
    {
        std::lock_guard<std::mutex> lk(g_displaysLock);
        if (g_ourDisplays.count(dpy)) {
            return 0;
        }
    }
    return g_previousHandler ? g_previousHandler(dpy, ev) : 0;
}

// A broken connection ends the dialog instead of the process: the fatal
// error handler is one per process too, and the one that was there (the X
// library's own ends the process) is left to the application's connections.
XIOErrorHandler g_previousIoHandler = nullptr;

// Returning is not enough to keep the process alive: Xlib then calls the display's exit handler,
// which OpenConnection replaces with OnConnectionLost.
int OnFatalError(Display *dpy) {
    {
        std::lock_guard<std::mutex> lk(g_displaysLock);
        if (g_ourDisplays.count(dpy)) {
            return 0;
        }
    }
    return g_previousIoHandler ? g_previousIoHandler(dpy) : 0;
}

// The pointer is the Connection given to OpenConnection, so that object must stay at its address
// while it is open. The flag set here is what ends the loops in NextEvent and FrameExtents.
void OnConnectionLost(Display *, void *pv) { static_cast<Connection *>(pv)->dead = true; }

XftColor Colour(Connection &c, unsigned rgb) {
    // Multiplying by 0x101 spreads 8 bits over 16 so that full stays full: 0xFF becomes 0xFFFF and
    // 0xCC becomes 0xCCCC.
    XRenderColor rc{static_cast<unsigned short>(((rgb >> 16) & 0xFF) * 0x101),
                    static_cast<unsigned short>(((rgb >> 8) & 0xFF) * 0x101),
                    static_cast<unsigned short>((rgb & 0xFF) * 0x101), 0xFFFF};
    XftColor colour{};
    XftColorAllocValue(c.dpy, DefaultVisual(c.dpy, c.screen), DefaultColormap(c.dpy, c.screen), &rc, &colour);
    return colour;
}

void FreeColour(Connection &c, XftColor &colour) {
    XftColorFree(c.dpy, DefaultVisual(c.dpy, c.screen), DefaultColormap(c.dpy, c.screen), &colour);
}

// The caller owns the GC and must release it with XFreeGC. A dash length of 1 gives alternating
// single pixels for the focus rectangle.
GC Pen(Connection &c, Window w, const XftColor &colour, bool dotted = false) {
    XGCValues v{};
    v.foreground = colour.pixel;
    v.line_style = dotted ? LineOnOffDash : LineSolid;
    v.dashes = 1;
    return XCreateGC(c.dpy, w, GCForeground | GCLineStyle | GCDashList, &v);
}

bool IsFixedPitchFace(const std::string &face) {
    static const char *const kFixed[] = {"VIO", "Mono", "Courier", "Fixed", "Terminal"};
    // Matches a word anywhere in the name and minds the case: "Courier New" is fixed pitch,
    // "courier" is not.
    return std::any_of(std::begin(kFixed), std::end(kFixed),
                       [&](const char *word) { return face.find(word) != std::string::npos; });
}

constexpr double kDialogFontPoints = 10; // the size of the system's proportional dialog font

// Serialises drawing, setup and teardown across threads, each of which may have its own
// connection. It is recursive so that a thread already holding it can enter another function that
// takes it.
std::recursive_mutex g_drawing;

} // namespace

// The caller has to keep the returned lock in a variable; a discarded result would unlock at once.
std::unique_lock<std::recursive_mutex> LockDrawing() { return std::unique_lock<std::recursive_mutex>(g_drawing); }

// May return false with the display already open, when the connection broke during setup. The
// caller therefore calls CloseConnection after a failure too, which does nothing if no display was
// opened.
bool OpenConnection(Connection &c) {
    auto drawing = LockDrawing();
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        return false;
    }
    // Comes before the first display is opened, so that no error of ours can reach the old
    // handlers.
    std::call_once(g_handlerOnce, [] {
        g_previousHandler = XSetErrorHandler(OnProtocolError);
        g_previousIoHandler = XSetIOErrorHandler(OnFatalError);
    });
    c.dpy = XOpenDisplay(display);
    if (!c.dpy) {
        return false;
    }
    {
        std::lock_guard<std::mutex> lk(g_displaysLock);
        g_ourDisplays.insert(c.dpy);
    }
    // Without this, Xlib would end the process once the fatal error handler returns.
    XSetIOErrorExitHandler(c.dpy, OnConnectionLost, &c);
    c.screen = DefaultScreen(c.dpy);
    c.dead = false;
    if (const char *dpi = XGetDefault(c.dpy, "Xft", "dpi")) {
        double v = std::atof(dpi);
        // A resolution outside 48 to 480 counts as nonsense: "192" is taken, "0" becomes 96.
        // Without the resource the value already in the Connection stays.
        c.dpi = v >= 48 && v <= 480 ? v : 96;
    }
    c.text = Colour(c, 0x000000);
    c.face = Colour(c, 0xCCCCCC);
    c.light = Colour(c, 0xFFFFFF);
    c.shadow = Colour(c, 0x808080);
    c.dark = Colour(c, 0x000000);
    c.icon = Colour(c, 0x0000C0);
    c.titleBar = Colour(c, 0x000080);
    // Tells CloseConnection that there are colours to free.
    c.coloursAllocated = true;
    auto atom = [&](const char *name) { return XInternAtom(c.dpy, name, False); };
    c.wmProtocols = atom("WM_PROTOCOLS");
    c.wmDelete = atom("WM_DELETE_WINDOW");
    c.netWmName = atom("_NET_WM_NAME");
    c.utf8String = atom("UTF8_STRING");
    c.netWmType = atom("_NET_WM_WINDOW_TYPE");
    c.netWmTypeDialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
    c.motifHints = atom("_MOTIF_WM_HINTS");
    c.netWmState = atom("_NET_WM_STATE");
    c.netWmStateModal = atom("_NET_WM_STATE_MODAL");
    c.netFrameExtents = atom("_NET_FRAME_EXTENTS");
    c.netRequestFrameExtents = atom("_NET_REQUEST_FRAME_EXTENTS");
    c.netSupportingWmCheck = atom("_NET_SUPPORTING_WM_CHECK");
    c.netSupported = atom("_NET_SUPPORTED");
    // A connection lost during the requests above shows up only in this flag.
    return !c.dead;
}

void CloseConnection(Connection &c) {
    auto drawing = LockDrawing();
    if (!c.dpy) {
        return;
    }
    // Colours are freed through the display, so this has to precede XCloseDisplay.
    if (c.coloursAllocated) {
        for (XftColor *colour : {&c.text, &c.face, &c.light, &c.shadow, &c.dark, &c.icon, &c.titleBar}) {
            FreeColour(c, *colour);
        }
    }
    // The display leaves the set only after it is closed, because closing still processes
    // outstanding errors, and those must find it listed as ours.
    XCloseDisplay(c.dpy);
    {
        std::lock_guard<std::mutex> lk(g_displaysLock);
        g_ourDisplays.erase(c.dpy);
    }
    // Makes a second call do nothing.
    c.dpy = nullptr;
}

bool OpenFont(Connection &c, const char *pszPresParam, Font &font) {
    double points = kDialogFontPoints;
    std::string face;
    if (pszPresParam) {
        char *end = nullptr;
        double v = std::strtod(pszPresParam, &end);
        if (end != pszPresParam && *end == '.' && v >= 1 && v <= 72) {
            points = v;
            face = end + 1;
        }
    }
    // The face name only selects between these two families; it is not itself looked up.
    const char *family = IsFixedPitchFace(face) ? "DejaVu Sans Mono" : "DejaVu Sans";
    // A point is 1/72 inch: 10 points at 96 dpi are 13.33 pixels.
    double pixels = points * c.dpi / 72.0;
    font.xft = XftFontOpen(c.dpy, c.screen, XFT_FAMILY, XftTypeString, family, XFT_PIXEL_SIZE, XftTypeDouble, pixels,
                           XFT_ANTIALIAS, XftTypeBool, True, nullptr);
    if (!font.xft) {
        return false;
    }
    static const std::u32string kAlphabet = U"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // The mean over the 52 letters, rounded to nearest by the added 26: a width of 390 gives 416 /
    // 52 = 8. It is at least 1, since layouts multiply by it.
    font.avgWidth = std::max(1, (TextWidth(c, font, kAlphabet) + 26) / 52);
    font.height = font.xft->ascent + font.xft->descent;
    return true;
}

void CloseFont(Connection &c, Font &font) {
    if (font.xft) {
        XftFontClose(c.dpy, font.xft);
        // Cleared so that closing twice, or closing a font that never opened, does nothing.
        font.xft = nullptr;
    }
}

int TextWidth(Connection &c, const Font &font, const std::u32string &text) {
    if (text.empty()) {
        return 0;
    }
    XGlyphInfo extents{};
    XftTextExtents32(c.dpy, font.xft, reinterpret_cast<const FcChar32 *>(text.data()), static_cast<int>(text.size()),
                     &extents);
    // The advance and not the inked width, so trailing spaces count and text drawn after this one
    // starts in the right place.
    return extents.xOff;
}

// The window is left unmapped, so that the caller can set its title, size and position before
// anything is seen.
Window CreateFrameWindow(Connection &c, Window transientFor, int cx, int cy) {
    XSetWindowAttributes a{};
    a.background_pixel = c.face.pixel;
    // No pointer buttons are selected here; clicks are reported by the button windows. The
    // structure events deliver the map, unmap and destroy notices that the event loop acts on.
    a.event_mask = ExposureMask | KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask;
    Window w =
        XCreateWindow(c.dpy, RootWindow(c.dpy, c.screen), 0, 0, static_cast<unsigned>(cx), static_cast<unsigned>(cy), 0,
                      CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &a);
    // Closing is refused: the window manager asks, and nobody answers.
    XSetWMProtocols(c.dpy, w, &c.wmDelete, 1);
    // Xlib takes properties of format 32 as an array of long, even where long has 64 bits, so the
    // atom is copied into one.
    long type = static_cast<long>(c.netWmTypeDialog);
    XChangeProperty(c.dpy, w, c.netWmType, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&type), 1);
    // Motif hints: functions (move only) and decorations (border and title).
    long motif[5] = {1 | 2, 4, 2 | 8, 0, 0};
    XChangeProperty(c.dpy, w, c.motifHints, c.motifHints, 32, PropModeReplace, reinterpret_cast<unsigned char *>(motif),
                    5);
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = NormalState;
    XSetWMHints(c.dpy, w, &hints);
    XClassHint cls{const_cast<char *>("veltplat-dialog"), const_cast<char *>("VeltPlatDialog")};
    XSetClassHint(c.dpy, w, &cls);
    if (transientFor) {
        XSetTransientForHint(c.dpy, w, transientFor);
        // Set directly as a property because the window is not mapped yet; the window manager
        // reads the state when it maps the window.
        long modal = static_cast<long>(c.netWmStateModal);
        XChangeProperty(c.dpy, w, c.netWmState, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char *>(&modal),
                        1);
    }
    PlaceFrameWindow(c, w, 0, 0, cx, cy);
    return w;
}

void SetWindowTitle(Connection &c, Window w, const std::u32string &title) {
    // The title is stored twice: in UTF-8 for window managers that read the newer property, and
    // below in Latin-1 for the rest, with a question mark for each character above 0xFF.
    std::string utf8 = EncodeUtf8(title);
    XChangeProperty(c.dpy, w, c.netWmName, c.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(utf8.data()), static_cast<int>(utf8.size()));
    std::string latin1;
    for (char32_t ch : title) {
        latin1 += ch < 0x100 ? static_cast<char>(ch) : '?';
    }
    XChangeProperty(c.dpy, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(latin1.data()), static_cast<int>(latin1.size()));
}

void PlaceFrameWindow(Connection &c, Window w, int x, int y, int cx, int cy) {
    XSizeHints size{};
    size.flags = USPosition | PPosition | PMinSize | PMaxSize | PSize;
    size.x = x;
    size.y = y;
    // Equal minimum and maximum sizes make the window impossible to resize. The hints therefore
    // have to be renewed with every change of size, which is why they are set together with the
    // move.
    size.width = size.min_width = size.max_width = cx;
    size.height = size.min_height = size.max_height = cy;
    XSetWMNormalHints(c.dpy, w, &size);
    XMoveResizeWindow(c.dpy, w, x, y, static_cast<unsigned>(cx), static_cast<unsigned>(cy));
}

namespace {

// The 32-bit items of a window's property, up to n.
std::vector<long> Cardinals(Connection &c, Window w, Atom property, long n) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<long> out;
    // A missing property, a failed request or another format all give an empty result. Callers
    // treat that as "not there".
    if (XGetWindowProperty(c.dpy, w, property, 0, n, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32) {
            // Items of format 32 arrive as longs, whatever the size of long.
            auto *items = reinterpret_cast<long *>(data);
            out.assign(items, items + count);
        }
        XFree(data);
    }
    return out;
}

// A window manager that says it answers the question for the frame may be
// busy (at its own start, on a loaded machine); until it answers it would not
// map the dialog either, so waiting for it costs nothing that is seen. One
// that does not say so answers at once, or not at all.
constexpr auto kExtentsWaitPromised = std::chrono::seconds(2);
constexpr auto kExtentsWaitUnpromised = std::chrono::milliseconds(300);

} // namespace

Extents FrameExtents(Connection &c, Window w, bool *managed) {
    Extents e;
    Window root = RootWindow(c.dpy, c.screen);
    // A window manager that follows the standard announces itself with this property on the root
    // window. Without it nobody would answer, so the function returns at once.
    bool wm = !Cardinals(c, root, c.netSupportingWmCheck, 1).empty();
    if (managed) {
        *managed = wm;
    }
    if (!wm) {
        return e;
    }
    std::vector<long> supported = Cardinals(c, root, c.netSupported, 4096);
    // Whether the request is listed as supported decides how long to wait: two seconds or 300
    // milliseconds.
    bool promised = std::ranges::find(supported, static_cast<long>(c.netRequestFrameExtents)) != supported.end();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = c.netRequestFrameExtents;
    ev.xclient.format = 32;
    // Sent to the root window with the substructure masks, where the window manager listens. It
    // asks for an estimate while the window is still unmapped.
    XSendEvent(c.dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    auto end = std::chrono::steady_clock::now() + (promised ? kExtentsWaitPromised : kExtentsWaitUnpromised);
    while (!c.dead) {
        // Sends the request and waits for the server. False keeps the events already queued, which
        // the event loop still needs.
        XSync(c.dpy, False);
        std::vector<long> v = Cardinals(c, w, c.netFrameExtents, 4);
        if (v.size() == 4) {
            // Limits each border to 0 to 200 pixels, so that an absurd answer cannot throw the
            // placement off.
            auto clampBorder = [](long x) { return static_cast<int>(std::clamp(x, 0L, 200L)); };
            e = Extents{clampBorder(v[0]), clampBorder(v[1]), clampBorder(v[2]), clampBorder(v[3])};
            break;
        }
        // Checked after the read, so the property is looked at once more when the time runs out.
        if (std::chrono::steady_clock::now() >= end) {
            break;
        }
        // Polling no descriptors is simply a sleep of 10 milliseconds between two looks.
        poll(nullptr, 0, 10);
    }
    return e;
}

// One and a half text heights: 16 gives 24. Layout and DrawTitleBar both use this function, so the
// space reserved and the bar drawn agree.
int TitleBarHeight(const Font &font) { return font.height + font.height / 2; }

void DrawTitleBar(Connection &c, Window w, XftDraw *draw, const Font &font, int cx, const std::u32string &title) {
    int cy = TitleBarHeight(font);
    FillRect(c, w, c.titleBar, 0, 0, cx, cy);
    int margin = font.avgWidth;
    // Centred, but never left of the margin, so a long title loses its end and not its beginning.
    // In 200 pixels with a margin of 7, a title of 100 starts at 50 and one of 300 at 7.
    int x = std::max(margin, (cx - TextWidth(c, font, title)) / 2);
    XRectangle clip{static_cast<short>(margin), 0, static_cast<unsigned short>(std::max(cx - 2 * margin, 0)),
                    static_cast<unsigned short>(cy)};
    XftDrawSetClipRectangles(draw, 0, 0, &clip, 1);
    XftDrawString32(draw, &c.light, font.xft, x, (cy - font.height) / 2 + font.xft->ascent,
                    reinterpret_cast<const FcChar32 *>(title.data()), static_cast<int>(title.size()));
    // The same draw is used for the text below the bar, which the clip would otherwise cut away.
    XftDrawSetClip(draw, nullptr);
}

Window CreateButtonWindow(Connection &c, Window parent, int x, int y, int cx, int cy, const std::u32string &name) {
    XSetWindowAttributes a{};
    a.background_pixel = c.face.pixel;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask | LeaveWindowMask;
    // X rejects a window without width or height, hence at least 1. The button is mapped at once
    // but shows only when its parent does.
    Window w = XCreateWindow(c.dpy, parent, x, y, static_cast<unsigned>(std::max(cx, 1)),
                             static_cast<unsigned>(std::max(cy, 1)), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWBackPixel | CWEventMask, &a);
    SetWindowTitle(c, w, name);
    XMapWindow(c.dpy, w);
    return w;
}

void DrawLine(Connection &c, XftDraw *draw, const Font &font, int x, int y, const std::u32string &text, int mnemonic) {
    if (text.empty()) {
        return;
    }
    // The y passed in is the top of the line, while Xft wants the baseline.
    int baseline = y + font.xft->ascent;
    XftDrawString32(draw, &c.text, font.xft, x, baseline, reinterpret_cast<const FcChar32 *>(text.data()),
                    static_cast<int>(text.size()));
    // An index that is negative or past the end draws no underline.
    if (mnemonic >= 0 && static_cast<size_t>(mnemonic) < text.size()) {
        // The width of the text before the letter gives the start of the underline.
        int x0 = x + TextWidth(c, font, text.substr(0, static_cast<size_t>(mnemonic)));
        int cx = TextWidth(c, font, text.substr(static_cast<size_t>(mnemonic), 1));
        int under = baseline + std::max(1, font.xft->descent / 2);
        XftDrawRect(draw, &c.text, x0, under, static_cast<unsigned>(std::max(cx, 1)), 1);
    }
}

void FillRect(Connection &c, Window w, const XftColor &colour, int x, int y, int cx, int cy) {
    // A negative size cast to unsigned would become an enormous one.
    if (cx <= 0 || cy <= 0) {
        return;
    }
    GC gc = Pen(c, w, colour);
    XFillRectangle(c.dpy, w, gc, x, y, static_cast<unsigned>(cx), static_cast<unsigned>(cy));
    XFreeGC(c.dpy, gc);
}

void DrawEtchedRect(Connection &c, Window w, int x, int y, int cx, int cy) {
    if (cx < 3 || cy < 3) {
        return;
    }
    GC shadow = Pen(c, w, c.shadow);
    GC light = Pen(c, w, c.light);
    XDrawRectangle(c.dpy, w, shadow, x, y, static_cast<unsigned>(cx - 2), static_cast<unsigned>(cy - 2));
    // The light rectangle lies one pixel down and right of the dark one, which looks like a
    // groove. XDrawRectangle covers one pixel more than its width, so for cx = 10 the dark one
    // spans columns 0 to 8 and the light one 1 to 9, just inside the area.
    XDrawRectangle(c.dpy, w, light, x + 1, y + 1, static_cast<unsigned>(cx - 2), static_cast<unsigned>(cy - 2));
    XFreeGC(c.dpy, shadow);
    XFreeGC(c.dpy, light);
}

void DrawButton(Connection &c, Window w, XftDraw *draw, const Font &font, int cx, int cy, const Label &label,
                bool fDefault, bool fFocus, bool fPressed) {
    FillRect(c, w, c.face, 0, 0, cx, cy);
    int inset = 0;
    GC dark = Pen(c, w, c.dark);
    if (fDefault) {
        // The default button's frame: a second dark line around it.
        XDrawRectangle(c.dpy, w, dark, 0, 0, static_cast<unsigned>(cx - 1), static_cast<unsigned>(cy - 1));
        inset = 1;
    }
    // Swapping the two edge colours turns the raised button into a sunken one.
    GC light = Pen(c, w, fPressed ? c.shadow : c.light);
    GC shade = Pen(c, w, fPressed ? c.light : c.shadow);
    // Inclusive edges. A default button 84 wide has its outer frame on 0 and 83 and the inner one
    // on 1 and 82.
    int l = inset, t = inset, r = cx - 1 - inset, b = cy - 1 - inset;
    XDrawRectangle(c.dpy, w, dark, l, t, static_cast<unsigned>(r - l), static_cast<unsigned>(b - t));
    XDrawLine(c.dpy, w, light, l + 1, t + 1, r - 1, t + 1);
    XDrawLine(c.dpy, w, light, l + 1, t + 1, l + 1, b - 1);
    XDrawLine(c.dpy, w, shade, l + 1, b - 1, r - 1, b - 1);
    XDrawLine(c.dpy, w, shade, r - 1, t + 1, r - 1, b - 1);
    int cxText = TextWidth(c, font, label.text);
    // The label moves one pixel down and right with a pressed button.
    int x = (cx - cxText) / 2 + (fPressed ? 1 : 0);
    int y = (cy - font.height) / 2 + (fPressed ? 1 : 0);
    DrawLine(c, draw, font, x, y, label.text, label.mnemonic);
    if (fFocus) {
        GC dots = Pen(c, w, c.dark, true);
        // The dotted frame leaves a little room around the label and is held inside the edges. For
        // a label 20 wide on a button of 84, x is 32 and the frame runs from 29 to 54.
        XDrawRectangle(c.dpy, w, dots, std::max(x - 3, l + 3), std::max(y - 1, t + 3),
                       static_cast<unsigned>(std::min(cxText + 5, r - l - 6)),
                       static_cast<unsigned>(std::min(font.height + 1, b - t - 6)));
        XFreeGC(c.dpy, dots);
    }
    XFreeGC(c.dpy, dark);
    XFreeGC(c.dpy, light);
    XFreeGC(c.dpy, shade);
}

bool NextEvent(Connection &c, XEvent &ev) {
    // Never blocks inside Xlib: a lost server then shows as a broken
    // connection here instead of an event read from nowhere.
    for (;;) {
        if (c.dead) {
            return false;
        }
        // Also sends the queued requests and may itself discover that the server is gone, hence
        // the second look at dead.
        int pending = XPending(c.dpy);
        if (c.dead) {
            return false;
        }
        if (pending > 0) {
            XNextEvent(c.dpy, &ev);
            return !c.dead;
        }
        pollfd p{ConnectionNumber(c.dpy), POLLIN, 0};
        // Waits without a time limit. A signal merely interrupts it: revents is then still 0 and
        // the loop starts again.
        if (poll(&p, 1, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (p.revents & (POLLHUP | POLLERR)) {
            // Gives the flush something to write; the failing write makes Xlib run the error
            // handlers, which set dead, and the next round returns false.
            XNoOp(c.dpy);
            XFlush(c.dpy); // lets Xlib see the broken connection
        }
    }
}

} // namespace veltplat::x11
