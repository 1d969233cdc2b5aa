// The test's X server, its connection, and PNG output.
#include "xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

namespace dialogtest {

using namespace std::chrono_literals;

// Forks the server and blocks until it has reported its display number through a pipe, for about
// 20 seconds at most. On failure no child is left behind.
bool Xvfb::Start(int cx, int cy) {
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        std::string fd = std::to_string(fds[1]);
        std::string screen = std::to_string(cx) + "x" + std::to_string(cy) + "x24";
        // -displayfd lets the server choose a free display, so parallel runs do not collide.
        // -noreset keeps it from resetting when its last client disconnects.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
               static_cast<char *>(nullptr));
        // Reached when exec fails. The exit closes the child's write end, so the parent reads end
        // of file at once and does not sit out the 20 seconds.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or read would not see end of file after the
    // child dies.
    close(fds[1]);
    if (pid_ < 0) {
        close(fds[0]);
        return false;
    }
    // The server writes its display number when it is ready for clients.
    std::string line;
    auto end = std::chrono::steady_clock::now() + 20s;
    // The number may arrive in pieces, and the newline tells that it is complete. The short poll
    // lets the deadline be checked while nothing comes.
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) == 1) {
            char buf[32];
            ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            line.append(buf, static_cast<size_t>(n));
        }
    }
    close(fds[0]);
    if (line.find('\n') == std::string::npos) {
        Stop();
        return false;
    }
    number_ = std::stoi(line);
    return true;
}

// Asks with SIGTERM, waits up to 100 times 20 ms, then kills. Resetting pid_ makes a second call
// do nothing, so the destructor may follow an explicit Stop.
void Xvfb::Stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(20ms);
        }
        // If the loop has already reaped the child, waitpid gives -1 here and not 0, so no SIGKILL
        // goes to a process id that may have been reused.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    pid_ = -1;
}

Xvfb::~Xvfb() { Stop(); }

namespace {

// Windows come and go while the test looks at the tree (a window manager's
// frames among them); a request about one that has just gone fails, and the
// test goes on with what is there.
int IgnoreError(Display *, XErrorEvent *) { return 0; }

} // namespace

Screen::Screen(const std::string &display) {
    // Xlib's default handler ends the process on a protocol error. The handler is process-wide, so
    // it covers other connections of the test too.
    XSetErrorHandler(IgnoreError);
    dpy_ = XOpenDisplay(display.c_str());
}

Screen::~Screen() {
    if (dpy_) {
        XCloseDisplay(dpy_);
    }
}

bool Screen::HasXTest() const {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(dpy_, &event, &error, &major, &minor);
}

// Gives an empty string for a window that has no name or is already gone.
std::string Screen::Name(Window w) const {
    char *name = nullptr;
    std::string s;
    if (XFetchName(dpy_, w, &name) && name) {
        s = name;
        XFree(name);
    }
    return s;
}

bool Screen::Viewable(Window w) const {
    XWindowAttributes a{};
    // IsViewable also needs each ancestor to be mapped, so a mapped client inside an unmapped
    // frame does not count.
    return XGetWindowAttributes(dpy_, w, &a) && a.map_state == IsViewable;
}

namespace {

std::vector<Window> Children(Display *dpy, Window w) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        out.assign(children, children + n);
        if (children) {
            XFree(children);
        }
    }
    return out;
}

} // namespace

namespace {

// The top-level windows: the root's children, and under a window manager the
// clients inside its frames.
std::vector<Window> TopLevels(Display *dpy) {
    // The walk goes three levels below the root. Without a window manager the inner levels are a
    // program's own child windows, which are then in the list as well.
    std::vector<Window> out;
    for (Window w : Children(dpy, DefaultRootWindow(dpy))) {
        out.push_back(w);
        for (Window inner : Children(dpy, w)) {
            out.push_back(inner);
            for (Window client : Children(dpy, inner)) {
                out.push_back(client);
            }
        }
    }
    return out;
}

} // namespace

// Looks at least once, even with ms of 0, then every 30 ms until the time is up. The result is 0
// when nothing matched.
Window Screen::WaitForWindow(const std::string &prefix, int ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        for (Window w : TopLevels(dpy_)) {
            // rfind with position 0 can match at the start only, which makes this a "starts with"
            // test.
            if (Viewable(w) && Name(w).rfind(prefix, 0) == 0) {
                return w;
            }
        }
        std::this_thread::sleep_for(30ms);
    } while (std::chrono::steady_clock::now() < end);
    return 0;
}

std::vector<Window> Screen::Windows(const std::string &prefix) const {
    XSync(dpy_, False);
    std::vector<Window> out;
    for (Window w : TopLevels(dpy_)) {
        if (Viewable(w) && Name(w).rfind(prefix, 0) == 0) {
            out.push_back(w);
        }
    }
    return out;
}

void Screen::Focus(Window w) const {
    // The server refuses the focus to a window that is not viewable, and IgnoreError swallows
    // that, so wait for the window first.
    XSetInputFocus(dpy_, w, RevertToParent, CurrentTime);
    XSync(dpy_, False);
}

// Looks once and does not wait: a window that is about to be mapped still counts as absent.
bool Screen::NoWindow(const std::string &prefix) const {
    XSync(dpy_, False);
    for (Window w : TopLevels(dpy_)) {
        if (Viewable(w) && Name(w).rfind(prefix, 0) == 0) {
            return false;
        }
    }
    return true;
}

// Searches direct children only and wants the whole name, not a prefix; 0 when there is none.
Window Screen::Child(Window w, const std::string &name) const {
    for (Window c : Children(dpy_, w)) {
        if (Name(c) == name) {
            return c;
        }
    }
    return 0;
}

Rect Screen::Geometry(Window w) const {
    Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned cx = 0, cy = 0, border = 0, depth = 0;
    Rect r;
    if (!XGetGeometry(dpy_, w, &root, &x, &y, &cx, &cy, &border, &depth)) {
        return r;
    }
    // XGetGeometry's position is relative to the parent, which is the frame under a window
    // manager. Translating the window's own 0,0 gives the place on the screen. For a window that
    // is gone the rectangle stays all zero.
    XTranslateCoordinates(dpy_, w, root, 0, 0, &r.x, &r.y, &child);
    r.cx = static_cast<int>(cx);
    r.cy = static_cast<int>(cy);
    return r;
}

Image Screen::Shot(Window w) const { return Shot(Geometry(w)); }

// Grabs the rectangle every 100 ms until two grabs in a row are equal, so a window still being
// drawn is not taken half done. After 50 tries, about 5 seconds, the last grab is returned as it
// is.
Image Screen::Shot(const Rect &r) const {
    Image last;
    for (int tries = 0; tries < 50; ++tries) {
        XSync(dpy_, False);
        Image image;
        // Reading the root window gives what a person would see, with anything that lies over the
        // window. A rectangle reaching off the screen fails and leaves the image empty.
        XImage *xi = XGetImage(dpy_, DefaultRootWindow(dpy_), r.x, r.y, static_cast<unsigned>(r.cx),
                               static_cast<unsigned>(r.cy), AllPlanes, ZPixmap);
        if (xi) {
            image.cx = r.cx;
            image.cy = r.cy;
            image.rgb.resize(static_cast<size_t>(r.cx) * static_cast<size_t>(r.cy));
            for (int y = 0; y < r.cy; ++y) {
                for (int x = 0; x < r.cx; ++x) {
                    image.rgb[static_cast<size_t>(y) * static_cast<size_t>(r.cx) + static_cast<size_t>(x)] =
                        static_cast<uint32_t>(XGetPixel(xi, x, y) & 0xFFFFFF);
                }
            }
            XDestroyImage(xi);
        }
        if (tries > 0 && image == last) {
            return image;
        }
        last = std::move(image);
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

// Reads at most 64 items. A property that is missing or of another format gives an empty vector.
std::vector<long> Screen::Property(Window w, const char *name) const {
    Atom atom = XInternAtom(dpy_, name, False);
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = nullptr;
    std::vector<long> out;
    if (XGetWindowProperty(dpy_, w, atom, 0, 64, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        if (format == 32) {
            // Xlib hands out 32-bit items as an array of long, which is 8 bytes an item on 64-bit
            // Linux; stepping by uint32_t would misread them.
            auto *items = reinterpret_cast<long *>(data);
            out.assign(items, items + n);
        }
        XFree(data);
    }
    return out;
}

// Splits at the plus signs into keysym names: "Shift_L+Tab" has its plus at 7, so "Shift_L" comes
// first and "Tab" is taken from 8 to the end.
void Screen::Key(const std::string &chord) const {
    std::vector<KeyCode> codes;
    size_t begin = 0;
    while (begin <= chord.size()) {
        size_t plus = chord.find('+', begin + 1);
        std::string name = chord.substr(begin, plus == std::string::npos ? std::string::npos : plus - begin);
        codes.push_back(XKeysymToKeycode(dpy_, XStringToKeysym(name.c_str())));
        if (plus == std::string::npos) {
            break;
        }
        begin = plus + 1;
    }
    for (KeyCode code : codes) {
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
    }
    // Letting go in reverse order keeps the modifiers down until the main key is up.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
        XTestFakeKeyEvent(dpy_, *it, False, CurrentTime);
    }
    XSync(dpy_, False);
    // XSync only waits for the server; the pause gives the program under test time to act on the
    // events.
    std::this_thread::sleep_for(100ms);
}

// Leaves the button down, so a call of Release has to follow. Release may name another window, and
// the pointer then moves there with the button held.
void Screen::Press(Window w) const {
    Rect r = Geometry(w);
    XTestFakeMotionEvent(dpy_, -1, r.x + r.cx / 2, r.y + r.cy / 2, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(100ms);
}

void Screen::Release(Window over) const {
    Rect r = Geometry(over);
    XTestFakeMotionEvent(dpy_, -1, r.x + r.cx / 2, r.y + r.cy / 2, CurrentTime);
    XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(100ms);
}

void Screen::AskToClose(Window w) const {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the message goes to the client that created w, so this works
    // without a window manager.
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XSync(dpy_, False);
    std::this_thread::sleep_for(200ms);
}

void Screen::AskWindowManagerToClose(Window w) const {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "_NET_CLOSE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = 2; // a pager or task bar asks
    // The message goes to the root window, where these masks deliver it to the window manager.
    // With none running, nobody acts on it.
    XSendEvent(dpy_, DefaultRootWindow(dpy_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy_, False);
    std::this_thread::sleep_for(300ms);
}

namespace {

// Appends one PNG chunk. The length counts the data alone, while the checksum covers type and
// data; both are big-endian. type must have four characters.
void Chunk(std::string &out, const char *type, const std::string &data) {
    uint32_t n = static_cast<uint32_t>(data.size());
    char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                   static_cast<char>(n)};
    out.append(len, 4);
    std::string body = std::string(type, 4) + data;
    out += body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()));
    char c[4] = {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16), static_cast<char>(crc >> 8),
                 static_cast<char>(crc)};
    out.append(c, 4);
}

void Be32(std::string &s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        s += static_cast<char>((v >> shift) & 0xFF);
    }
}

} // namespace

bool WritePng(const std::string &path, const Image &image) {
    std::string raw;
    // Each row is one filter byte and three bytes a pixel: a row of 2 pixels takes 7.
    raw.reserve(static_cast<size_t>(image.cy) * (static_cast<size_t>(image.cx) * 3 + 1));
    for (int y = 0; y < image.cy; ++y) {
        raw += '\0'; // no filter
        for (int x = 0; x < image.cx; ++x) {
            uint32_t p = image.At(x, y);
            raw += static_cast<char>(p >> 16);
            raw += static_cast<char>(p >> 8);
            raw += static_cast<char>(p);
        }
    }
    // cb goes in as the room available and comes back as the size used, to which packed is then
    // cut.
    uLongf cb = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(cb, '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &cb, reinterpret_cast<const Bytef *>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) != Z_OK) {
        return false;
    }
    packed.resize(cb);
    std::string header;
    Be32(header, static_cast<uint32_t>(image.cx));
    Be32(header, static_cast<uint32_t>(image.cy));
    // The length is given because the literal holds zero bytes, at which the string would
    // otherwise end.
    header += std::string("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", packed);
    Chunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary);
    out << png;
    return static_cast<bool>(out);
}

// r is relative to the image, not the screen, and is clipped to it. All three channels must be
// below 0x60: 0x5F5F5F counts, pure blue 0x0000FF does not.
int Ink(const Image &image, const Rect &r) {
    int n = 0;
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.cy, image.cy); ++y) {
        for (int x = std::max(r.x, 0); x < std::min(r.x + r.cx, image.cx); ++x) {
            uint32_t p = image.At(x, y);
            if (((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60) {
                ++n;
            }
        }
    }
    return n;
}

} // namespace dialogtest
