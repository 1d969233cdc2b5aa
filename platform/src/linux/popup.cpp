// The text popup: the controlling terminal's alternate screen, taken by one
// popup at a time among all processes of the user (a lock on the region's
// object), written in code page 437 shown as its Unicode equals.
#include "linux/popup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include "arguments.h"
#include "linux/entries.h"
#include "linux/process.h"
#include "linux/region.h"
#include "linux/settings.h"

namespace veltplat::lnx {
namespace {

const char16_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[H\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[?1049l";
constexpr int kKeyTailMs = 30; // the rest of a key's byte sequence arrives within this

struct Popup {
    bool up = false;
    int tty = -1;
    int lock = -1;
    termios saved{};
};

std::mutex g_lock;
Popup g_popup;
bool g_atexitHooked = false;

// ---- The screen back on the signals that end a process ----------------------
//
// While a popup is up, SIGTERM, SIGHUP and SIGINT first give the screen and
// the terminal settings back, then go on to what the signal did before. A
// signal that was ignored stays ignored and leaves the popup alone.

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];
struct sigaction g_previous[kEndSignalCount];
bool g_installed[kEndSignalCount];
// What the handler needs, without a lock: the terminal, its settings.
std::atomic<int> g_signalTty{-1};
termios g_signalSaved{};

void RestoreScreenFromSignal() {
    int tty = g_signalTty.exchange(-1);
    if (tty < 0) {
        return;
    }
    const char *p = kLeaveScreen;
    size_t n = sizeof kLeaveScreen - 1;
    while (n > 0) {
        ssize_t w = write(tty, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            break;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    tcsetattr(tty, TCSADRAIN, &g_signalSaved);
}

void OnEndSignal(int sig, siginfo_t *info, void *context) {
    int saved = errno;
    RestoreScreenFromSignal();
    int i = 0;
    while (i < kEndSignalCount && kEndSignals[i] != sig) {
        ++i;
    }
    if (i == kEndSignalCount) {
        errno = saved;
        return;
    }
    const struct sigaction &prev = g_previous[i];
    if (prev.sa_flags & SA_SIGINFO) {
        prev.sa_sigaction(sig, info, context);
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
    } else {
        // The default: end as the signal would have ended us.
        sigaction(sig, &prev, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
    }
    errno = saved;
}

// Under g_lock, when the popup goes up.
void InstallEndSignals(int tty, const termios &saved) {
    g_signalSaved = saved;
    g_signalTty.store(tty);
    for (int i = 0; i < kEndSignalCount; ++i) {
        g_installed[i] = false;
        struct sigaction old {};
        if (sigaction(kEndSignals[i], nullptr, &old) != 0 ||
            (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN)) {
            continue;
        }
        g_previous[i] = old;
        struct sigaction sa {};
        sa.sa_sigaction = OnEndSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigfillset(&sa.sa_mask);
        g_installed[i] = sigaction(kEndSignals[i], &sa, nullptr) == 0;
    }
}

// Under g_lock, when the popup ends: what was there before comes back.
void RemoveEndSignals() {
    g_signalTty.store(-1);
    for (int i = 0; i < kEndSignalCount; ++i) {
        if (g_installed[i]) {
            sigaction(kEndSignals[i], &g_previous[i], nullptr);
            g_installed[i] = false;
        }
    }
}

bool WriteAll(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Terminal settings change even when the process has just been moved to the
// background, instead of stopping it.
int SetTermios(int fd, int when, const termios &t) {
    sigset_t block, saved;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &block, &saved);
    int rc = tcsetattr(fd, when, &t);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return rc;
}

termios KeyMode(const termios &base) {
    termios t = base;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST); // LF is a line down, CR the line start
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// The next byte when it comes within ms, else -1.
int ByteWithin(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int r;
    while ((r = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (r != 1 || !(p.revents & POLLIN)) {
        return -1;
    }
    unsigned char c = 0;
    ssize_t n;
    while ((n = read(fd, &c, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? c : -1;
}

// One key: its first byte. The rest of the key's escape sequence (CSI or SS3,
// or the key after ESC for Alt) or of its UTF-8 character is consumed with
// it, so that it does not answer the next read.
int ReadKey(int fd) {
    unsigned char c = 0;
    for (;;) {
        ssize_t r = read(fd, &c, 1);
        if (r == 1) {
            break;
        }
        if (r < 0 && errno == EINTR) {
            continue;
        }
        return -1;
    }
    if (c == 0x1B) {
        int next = ByteWithin(fd, kKeyTailMs);
        if (next == '[') {
            // Parameters and intermediates up to the final byte.
            for (int i = 0; i < 16; ++i) {
                int b = ByteWithin(fd, kKeyTailMs);
                if (b < 0 || (b >= 0x40 && b <= 0x7E)) {
                    break;
                }
            }
        } else if (next == 'O') {
            ByteWithin(fd, kKeyTailMs);
        }
    } else if (c >= 0xC0 && c <= 0xF7) {
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
        for (int i = 0; i < more; ++i) {
            if (ByteWithin(fd, kKeyTailMs) < 0) {
                break;
            }
        }
    }
    return c;
}

// ---- The screen lock: one popup at a time among the user's processes -------
//
// An open-file lock on the first byte of the region's object: the object is
// there whenever the layer runs, whatever the state folder allows, and the
// lock goes with its holder when that dies. The region's own users take
// whole-file locks (flock) on it, which this kind does not meet. Without the
// region (it cannot be attached) a lock file in the state folder stands in;
// without that too there is no lock, and the popup opens all the same: a
// user at the terminal must be asked.

bool LockByte(int fd, short type, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    int rc;
    while ((rc = fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

int OpenScreenLock() {
    Region *region = nullptr;
    if (GetRegion(region) == NO_ERROR && RegionFd() >= 0) {
        int fd = fcntl(RegionFd(), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            return fd;
        }
    }
    std::string dir;
    if (StateDirectory(dir) != NO_ERROR) {
        return -1;
    }
    std::string path = dir + "/popup.lock";
    return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

// The lock's descriptor (-1 when none could be had), or false when another
// popup holds it.
bool TakeScreenLock(bool wait, int &lock) {
    lock = OpenScreenLock();
    if (lock >= 0 && !LockByte(lock, F_WRLCK, wait)) {
        bool held = errno == EAGAIN || errno == EACCES;
        close(lock);
        lock = -1;
        return !held;
    }
    return true;
}

void GiveScreenLock(int lock) {
    if (lock >= 0) {
        LockByte(lock, F_UNLCK, false);
        close(lock);
    }
}

void EndLocked() {
    RemoveEndSignals();
    WriteAll(g_popup.tty, kLeaveScreen, sizeof kLeaveScreen - 1);
    SetTermios(g_popup.tty, TCSADRAIN, g_popup.saved);
    close(g_popup.tty);
    GiveScreenLock(g_popup.lock);
    g_popup = Popup{};
}

// A process that ends with its popup up still gives the screen back.
extern "C" void VeltplatEndPopupAtExit() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_popup.up) {
        EndLocked();
    }
}

} // namespace

APIRET VioPopUp(USHORT *pfWait, HVIO hvio) {
    if (APIRET rc = args::CheckPopUp(pfWait, hvio); rc != NO_ERROR) {
        return rc;
    }
    // Caller memory is read before the lock: a fault there leaves no lock held.
    USHORT fWait = *pfWait;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_popup.up) {
        return ERROR_VIO_EXISTING_POPUP;
    }
    int tty = OpenForegroundTerminal();
    if (tty < 0) {
        return ERROR_VIO_DETACHED;
    }
    int lock = -1;
    if (!TakeScreenLock((fWait & VP_WAIT) != 0, lock)) {
        close(tty);
        return ERROR_VIO_EXISTING_POPUP;
    }
    termios saved{};
    if (tcgetattr(tty, &saved) != 0 || SetTermios(tty, TCSAFLUSH, KeyMode(saved)) != 0) {
        GiveScreenLock(lock);
        close(tty);
        return ERROR_VIO_DETACHED;
    }
    if (!g_atexitHooked && std::atexit(VeltplatEndPopupAtExit) == 0) {
        g_atexitHooked = true;
    }
    g_popup.up = true;
    g_popup.tty = tty;
    g_popup.lock = lock;
    g_popup.saved = saved;
    InstallEndSignals(tty, saved);
    WriteAll(tty, kEnterScreen, sizeof kEnterScreen - 1);
    return NO_ERROR;
}

APIRET VioWrtTTY(const char *pch, ULONG cb, HVIO hvio) {
    if (APIRET rc = args::CheckWrtTTY(pch, cb, hvio); rc != NO_ERROR) {
        return rc;
    }
    std::string text = TranslateCp437(pch, cb);
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_popup.up) {
        return ERROR_VIO_NO_POPUP;
    }
    return WriteAll(g_popup.tty, text.data(), text.size()) ? NO_ERROR : ERROR_VIO_DETACHED;
}

APIRET VioEndPopUp(HVIO hvio) {
    if (APIRET rc = args::CheckEndPopUp(hvio); rc != NO_ERROR) {
        return rc;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_popup.up) {
        return ERROR_VIO_NO_POPUP;
    }
    EndLocked();
    return NO_ERROR;
}

int GetCh() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_popup.up) {
        return ReadKey(g_popup.tty);
    }
    int tty = OpenForegroundTerminal();
    if (tty < 0) {
        return -1;
    }
    termios saved{};
    int key = -1;
    if (tcgetattr(tty, &saved) == 0 && SetTermios(tty, TCSANOW, KeyMode(saved)) == 0) {
        key = ReadKey(tty);
        SetTermios(tty, TCSANOW, saved);
    }
    close(tty);
    return key;
}

namespace {

void AppendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::string TranslateCp437(const char *pch, size_t cb) {
    std::string out;
    out.reserve(cb + cb / 2);
    for (size_t i = 0; i < cb; ++i) {
        unsigned char c = static_cast<unsigned char>(pch[i]);
        switch (c) {
            case '\a':
            case '\b':
            case '\t':
            case '\n':
            case '\r': out.push_back(static_cast<char>(c)); break;
            default:
                // Every other control byte, ESC included, is a glyph: text from the
                // caller never reaches the terminal as a command.
                AppendUtf8(out, kCp437[c]);
                break;
        }
    }
    return out;
}

} // namespace veltplat::lnx
