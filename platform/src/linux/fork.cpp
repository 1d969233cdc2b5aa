// One fork handler for the whole layer, so that its steps run in a known
// order: the child is a process of its own before any hook of a user runs.
#include "linux/entries.h"

#include <atomic>
#include <mutex>
#include <pthread.h>

#include "linux/process.h"
#include "linux/region.h"

namespace veltplat::lnx {
namespace {

constexpr unsigned kMaxHooks = 8;

std::mutex g_hookLock; // registration; held across fork
std::atomic<PFNAFTERFORK> g_hooks[kMaxHooks];
std::atomic<unsigned> g_hookCount{0};

void Prepare() {
    g_hookLock.lock();
    ForkPrepareProcess();
    ForkPrepareRegion();
}

void Parent() {
    ForkParentRegion();
    ForkParentProcess();
    g_hookLock.unlock();
}

void Child() {
    ForkChildRegion();
    ForkChildProcess();
    g_hookLock.unlock();
    unsigned n = g_hookCount.load(std::memory_order_acquire);
    for (unsigned i = 0; i < n && i < kMaxHooks; ++i) {
        if (PFNAFTERFORK pfn = g_hooks[i].load(std::memory_order_acquire)) {
            pfn();
        }
    }
}

// From load on, so that no child ever keeps the parent's identity.
[[maybe_unused]] const int g_forkHandlers = pthread_atfork(Prepare, Parent, Child);

} // namespace

APIRET SetAfterForkHook(PFNAFTERFORK pfn) {
    if (!pfn) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> guard(g_hookLock);
    unsigned n = g_hookCount.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < n; ++i) {
        if (g_hooks[i].load(std::memory_order_relaxed) == pfn) {
            return NO_ERROR;
        }
    }
    if (n == kMaxHooks) {
        return ERROR_TOO_MANY_HANDLES;
    }
    g_hooks[n].store(pfn, std::memory_order_release);
    g_hookCount.store(n + 1, std::memory_order_release);
    return NO_ERROR;
}

APIRET UnsetAfterForkHook(PFNAFTERFORK pfn) {
    if (!pfn) {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> guard(g_hookLock);
    unsigned n = g_hookCount.load(std::memory_order_relaxed);
    for (unsigned i = 0; i < n; ++i) {
        if (g_hooks[i].load(std::memory_order_relaxed) == pfn) {
            // Registration order stays: the later hooks move up one.
            for (unsigned k = i + 1; k < n; ++k) {
                g_hooks[k - 1].store(g_hooks[k].load(std::memory_order_relaxed), std::memory_order_release);
            }
            g_hooks[n - 1].store(nullptr, std::memory_order_release);
            g_hookCount.store(n - 1, std::memory_order_release);
            break;
        }
    }
    return NO_ERROR;
}

} // namespace veltplat::lnx
