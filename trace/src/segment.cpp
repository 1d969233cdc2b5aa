// Where the shared data segment and this process's state live.
//
// The exported running flag names a whole page: an executable that reads it
// directly may get a copy of the symbol in its own data (a copy relocation),
// and that copy is then a page of its own too, which the attach can map the
// shared bytes over without touching anything else.
#include <cstring>

#include "state.h"

extern "C" {
// The segment page; the first field is the running flag. Applications declare
// only that first word.
__attribute__((visibility("default"), aligned(PLAT_SHARED_SEGMENT_SIZE), section(".bss.velt_segment")))
ULONG _fVeltRunning[PLAT_SHARED_SEGMENT_SIZE / sizeof(ULONG)];
}

namespace velt {

ProcessState g_process;
void *g_pvSegment = _fVeltRunning;

void *SegmentPage() { return _fVeltRunning; }

} // namespace velt
