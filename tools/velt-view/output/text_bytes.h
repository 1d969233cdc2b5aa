// Pieces that both output formats and the forwarder write with: numbers by
// hand (velt-view keeps up with its tracers only when a message costs little
// more than its write) and the test for a valid UTF-8 sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltview {

void AppendDecimal(std::string &out, uint64_t v);
void AppendSignedDecimal(std::string &out, int64_t v);

// Length of the valid UTF-8 sequence at s[i]: 1 for a byte below 0x80, 0 where
// no valid sequence starts (overlong forms, surrogates and numbers beyond
// Unicode are not UTF-8).
size_t Utf8Length(const std::string &s, size_t i);

} // namespace veltview
