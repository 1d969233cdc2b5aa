// Reaching the display: a socket probe of the server that DISPLAY names, and
// the display module, loaded once from the directory of this library.
#include "linux/display.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltplat::lnx {
namespace {

constexpr int kConnectWaitMs = 1000; // a remote display that does not answer within this counts as none

bool ConnectUnix(const std::string &path, bool abstract) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    size_t offset = abstract ? 1 : 0; // an abstract name starts with a zero byte
    if (path.size() + offset >= sizeof addr.sun_path) {
        close(fd);
        return false;
    }
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0;
    close(fd);
    return ok;
}

bool ConnectTcp(const std::string &host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
        return false;
    }
    bool ok = false;
    for (addrinfo *ai = list; ai && !ok; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            continue;
        }
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            ok = true;
        } else if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t errLen = sizeof err;
            ok = poll(&p, 1, kConnectWaitMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 &&
                 err == 0;
        }
        close(fd);
    }
    freeaddrinfo(list);
    return ok;
}

// DISPLAY is "[host]:number[.screen]", or "[protocol/]host:number"; an
// absolute path names a local socket of its own.
bool ProbeDisplay(const char *pszDisplay) {
    std::string display = pszDisplay;
    if (display.empty()) {
        return false;
    }
    if (display[0] == '/') {
        return ConnectUnix(display, false);
    }
    size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string host = display.substr(0, colon);
    std::string protocol;
    if (size_t slash = host.find('/'); slash != std::string::npos) {
        protocol = host.substr(0, slash);
        host = host.substr(slash + 1);
    }
    char *end = nullptr;
    long number = std::strtol(display.c_str() + colon + 1, &end, 10);
    if (end == display.c_str() + colon + 1 || number < 0 || number > 63535 || (*end != '\0' && *end != '.')) {
        return false;
    }
    if (host.empty() || host == "unix" || protocol == "unix" || protocol == "local") {
        std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        return ConnectUnix(path, true) || ConnectUnix(path, false);
    }
    if (!host.empty() && host.back() == ':') {
        return false; // DECnet
    }
    return ConnectTcp(host, 6000 + static_cast<int>(number));
}

std::once_flag g_loadOnce;
std::atomic<const PLATDISPLAYCALLS *> g_calls{nullptr};

// The module beside this library, by its full path, so that no search path
// decides which code draws the dialog.
void LoadModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&LoadModule), &info) == 0 || !info.dli_fname) {
        return;
    }
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/" VELTPLAT_DISPLAY_MODULE;
    // Kept loaded for good: the X11 libraries do not expect to be unloaded.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        return;
    }
    auto entry = reinterpret_cast<PFNDISPLAYCALLS>(dlsym(handle, VELTPLAT_DISPLAY_ENTRY));
    const PLATDISPLAYCALLS *calls = entry ? entry() : nullptr;
    if (calls && calls->cb >= sizeof(PLATDISPLAYCALLS)) {
        g_calls.store(calls, std::memory_order_release);
    }
}

} // namespace

bool DisplayReachable() {
    const char *display = std::getenv("DISPLAY");
    return display && ProbeDisplay(display);
}

const PLATDISPLAYCALLS *DisplayCalls() {
    std::call_once(g_loadOnce, LoadModule);
    return g_calls.load(std::memory_order_acquire);
}

const PLATDISPLAYCALLS *LoadedDisplayCalls() { return g_calls.load(std::memory_order_acquire); }

} // namespace veltplat::lnx
