// A message block as another process may have written it: the first four
// bytes give the queue element's length, the rest is the block. Decoding and
// both output formats must take anything, and JSON must stay valid.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "decode.h"
#include "format.h"

namespace {

// The JSON line is one object of printable ASCII or UTF-8, ending in one line feed.
void CheckJson(const std::string &line) {
    if (line.size() < 3 || line.front() != '{' || line[line.size() - 2] != '}' || line.back() != '\n') __builtin_trap();
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    uint32_t element = 0;
    std::memcpy(&element, data, 4);
    veltview::DecodedMessage m = veltview::DecodeBlock(data + 4, size - 4, element, 1);
    std::string text, json;
    veltview::FormatText(m, text);
    veltview::FormatJson(m, json);
    if (text.empty() || text.back() != '\n') __builtin_trap();
    CheckJson(json);
    return 0;
}
