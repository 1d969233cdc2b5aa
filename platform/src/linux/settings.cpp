// The namespace and the per-user state directory.
#include "linux/settings.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "linux/names.h"

namespace veltplat::lnx {
namespace {

std::mutex g_lock;
bool g_fixed = false;
bool g_invalid = false; // the variable was set to a name that cannot be used
std::string g_namespace;

void FixLocked() {
    if (g_fixed) {
        return;
    }
    const char *env = std::getenv("VELTPLAT_NAMESPACE");
    if (!env) {
        g_namespace = "default";
    } else if (ValidNamespace(env)) {
        g_namespace = env;
    } else {
        // Falling back to the default would put a test run into the user's
        // own region: refuse, and say so once.
        g_invalid = true;
        std::fprintf(stderr,
                     "veltplat: VELTPLAT_NAMESPACE is set to a name that cannot be used (1 to %u letters, "
                     "digits, '-' or '_'); the shared services are not available\n",
                     static_cast<unsigned>(PLAT_NAMESPACE_MAX));
    }
    g_fixed = true;
}

// Creates dir with mode 0700 if missing; accepts it only when it is a real
// directory of this user that nobody else can write.
APIRET EnsurePrivateDir(const std::string &dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return ERROR_PATH_NOT_FOUND;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
        return ERROR_ACCESS_DENIED;
    }
    return NO_ERROR;
}

// Creates the folders above the private ones as the user's own tools would.
APIRET EnsureDir(const std::string &dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return ERROR_PATH_NOT_FOUND;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ERROR_PATH_NOT_FOUND;
    }
    return NO_ERROR;
}

constexpr ULONG kDefaultCapacityWaitMs = 5000;
std::atomic<ULONG> g_capacityWaitMs{0};
std::once_flag g_capacityWaitOnce;

// VELTPLAT_CAPACITY_WAIT_MS: decimal milliseconds, at most a day.
void ReadCapacityWait() {
    ULONG ms = kDefaultCapacityWaitMs;
    if (const char *env = std::getenv("VELTPLAT_CAPACITY_WAIT_MS")) {
        char *end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(env, &end, 10);
        if (env[0] >= '0' && env[0] <= '9' && end && *end == '\0' && errno == 0 && v <= 86400000ul) {
            ms = static_cast<ULONG>(v);
        } else {
            std::fprintf(stderr,
                         "veltplat: VELTPLAT_CAPACITY_WAIT_MS is not a number of milliseconds up to 86400000; "
                         "waiting %u ms\n",
                         static_cast<unsigned>(ms));
        }
    }
    ULONG unset = 0;
    g_capacityWaitMs.compare_exchange_strong(unset, ms + 1);
}

} // namespace

ULONG CapacityWaitMs() {
    ULONG v = g_capacityWaitMs.load(std::memory_order_relaxed);
    if (v == 0) {
        std::call_once(g_capacityWaitOnce, ReadCapacityWait);
        v = g_capacityWaitMs.load(std::memory_order_relaxed);
    }
    return v - 1;
}

bool ValidNamespace(const char *psz) {
    if (!psz) {
        return false;
    }
    size_t n = std::strlen(psz);
    if (n == 0 || n > PLAT_NAMESPACE_MAX) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        char c = psz[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

APIRET Namespace(std::string &ns) {
    std::lock_guard<std::mutex> guard(g_lock);
    FixLocked();
    if (g_invalid) {
        return ERROR_INVALID_NAME;
    }
    ns = g_namespace;
    return NO_ERROR;
}

APIRET StateDirectory(std::string &dir) {
    std::string ns;
    if (APIRET rc = Namespace(ns); rc != NO_ERROR) {
        return rc;
    }
    std::string base;
    const char *xdg = std::getenv("XDG_STATE_HOME");
    const char *home = std::getenv("HOME");
    APIRET rc = NO_ERROR;
    if (xdg && xdg[0] == '/') {
        base = xdg;
        rc = EnsureDir(base);
    } else if (home && home[0] == '/') {
        base = std::string(home) + "/.local";
        rc = EnsureDir(base);
        if (rc == NO_ERROR) {
            base += "/state";
            rc = EnsureDir(base);
        }
    } else {
        // No home: a folder of our own under /tmp, checked like the others.
        base = "/tmp/veltplat-" + std::to_string(geteuid());
        rc = EnsurePrivateDir(base);
    }
    if (rc != NO_ERROR) {
        return rc;
    }
    std::string velt = LayerStateFolder(base);
    if ((rc = EnsurePrivateDir(velt)) != NO_ERROR) {
        return rc;
    }
    std::string full = NamespaceStateFolder(base, ns);
    if ((rc = EnsurePrivateDir(full)) != NO_ERROR) {
        return rc;
    }
    dir = full;
    return NO_ERROR;
}

} // namespace veltplat::lnx

extern "C" APIRET PlatSetNamespace(const char *pszNamespace) {
    using namespace veltplat::lnx;
    if (!ValidNamespace(pszNamespace)) {
        return ERROR_INVALID_NAME;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_fixed) {
        return !g_invalid && g_namespace == pszNamespace ? NO_ERROR : ERROR_SEM_BUSY;
    }
    g_namespace = pszNamespace;
    g_fixed = true;
    return NO_ERROR;
}

extern "C" void PlatSetCapacityWait(ULONG ulMs) {
    // Stored plus one, so that 0 can mean "not read yet".
    veltplat::lnx::g_capacityWaitMs.store((ulMs > 86400000u ? 86400000u : ulMs) + 1, std::memory_order_relaxed);
}
