// A message block as another process may have written it: the first four
// bytes give the queue element's length, the rest is the block. Decoding and
// both output formats must take anything, JSON must stay valid, and the
// readable lines must never carry a control to the terminal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "views/decode.h"
#include "output/format.h"
#include "output/text_bytes.h"

namespace {

// The JSON line is one object of printable ASCII or UTF-8, ending in one line feed.
void CheckJson(const std::string &line) {
    if (line.size() < 3 || line.front() != '{' || line[line.size() - 2] != '}' || line.back() != '\n') __builtin_trap();
    for (size_t i = 0; i + 1 < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    }
}

// The readable lines go to a terminal: valid UTF-8 without a control
// character (C1 ones included) but the line feeds that end them, and a
// message of one text is one line.
void CheckText(const std::string &out, veltview::MessageKind kind) {
    size_t lines = 0;
    for (size_t i = 0; i < out.size();) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        size_t n = veltview::Utf8Length(out, i);
        if (n == 0 || (c < 0x20 && c != '\n') || c == 0x7F) __builtin_trap();
        if (n == 2 && c == 0xC2 && static_cast<unsigned char>(out[i + 1]) < 0xA0) __builtin_trap();
        lines += c == '\n';
        i += n;
    }
    bool oneText = kind == veltview::MessageKind::Text || kind == veltview::MessageKind::Check ||
                   kind == veltview::MessageKind::Undecodable;
    if (oneText && lines != 1) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    uint32_t element = 0;
    std::memcpy(&element, data, 4);
    veltview::DecodedMessage m = veltview::DecodeBlock(data + 4, size - 4, element, 1);
    std::string text, json;
    veltview::FormatReadable(m, text);
    veltview::FormatJson(m, json);
    if (text.empty() || text.back() != '\n') __builtin_trap();
    CheckText(text, m.kind);
    CheckJson(json);
    return 0;
}
