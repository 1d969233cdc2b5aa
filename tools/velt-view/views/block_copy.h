// The copy of a message block that a tracer gave: a queue element can carry
// any address, so a block that cannot be read is said to be so instead of
// ending the viewer.
#pragma once

#include <cstdint>
#include <vector>

#include "velt_viewer.h"

namespace veltview {

// Copies the block at p into `image`: its header, then as much payload as
// the header and the element length allow. False when it cannot be read.
bool CopyBlock(const void *p, ULONG elementBytes, std::vector<uint8_t> &image);

} // namespace veltview
