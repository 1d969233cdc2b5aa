// From a message block, as the trace library wrote it, to a decoded message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "output/message.h"

namespace veltview {

// Largest element velt-view reads: the platform's largest giveable block
// (1 MiB), which its header gives in words only.
constexpr uint32_t kMaxElementBytes = 1u << 20;

// Decodes a copy of a block: `image` holds `imageBytes` bytes from the start
// of the block (header and payload); `elementBytes` is the length that the
// queue element gave. Whatever the bytes say, the result is a message; one
// that cannot be read is Undecodable with the reason.
DecodedMessage DecodeBlock(const uint8_t *image, size_t imageBytes, uint32_t elementBytes, uint32_t view);
// The same into `m`, whose buffers are used again.
void DecodeBlockInto(const uint8_t *image, size_t imageBytes, uint32_t elementBytes, uint32_t view, DecodedMessage &m);

// How many bytes of a block with this header a reader copies: the header,
// plus the payload when its length is sound for the element.
size_t BytesToCopy(uint32_t payloadLength, uint32_t elementBytes);

} // namespace veltview
