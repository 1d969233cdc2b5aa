// The heap blocks of a checked call, with the failure a test can ask for.
#include "check_alloc.h"

#include <atomic>
#include <cstdlib>

namespace velt {
#if defined(VELT_TEST_HOOKS)
namespace {

std::atomic<unsigned> g_failIn{0};

} // namespace
#endif

void *CheckAlloc(size_t cb) {
#if defined(VELT_TEST_HOOKS)
    unsigned n = g_failIn.load(std::memory_order_relaxed);
    while (n != 0 && !g_failIn.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) {
    }
    if (n == 1) {
        return nullptr;
    }
#endif
    return std::calloc(1, cb);
}

#if defined(VELT_TEST_HOOKS)
void FailCheckAllocForTest(unsigned nth) { g_failIn.store(nth, std::memory_order_relaxed); }
#endif

} // namespace velt
