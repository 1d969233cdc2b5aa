// The heap blocks of a checked call, with the failure a test can ask for.
#include "check_alloc.h"

#include <atomic>
#include <cstdlib>

namespace velt {
namespace {

std::atomic<unsigned> g_failIn{0};

} // namespace

void *CheckAlloc(size_t cb) {
    unsigned n = g_failIn.load(std::memory_order_relaxed);
    while (n != 0 && !g_failIn.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    if (n == 1) {
        return nullptr;
    }
    return std::calloc(1, cb);
}

void FailCheckAllocForTest(unsigned nth) { g_failIn.store(nth, std::memory_order_relaxed); }

} // namespace velt
