// The heap blocks of one checked call: the error info block, the report text
// and the dialog's data block. Each lives for one call.
#pragma once

#include <cstddef>

namespace velt {

// A zeroed block of cb bytes, or null.
void *CheckAlloc(size_t cb);

#if defined(VELT_TEST_HOOKS)
// Test hook: the nth CheckAlloc from now (1: the next) gives null; 0 clears
// it. Never called by the library itself.
void FailCheckAllocForTest(unsigned nth);
#endif

} // namespace velt
