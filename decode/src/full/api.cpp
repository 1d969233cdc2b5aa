// The exported calls of the full decoder.
#include <cstring>

#include "vrex_full.h"

extern "C" {

unsigned vrex_decode(const unsigned char *code, size_t size, uint32_t address, const vrex_options *options,
                     vrex_insn *out) {
    (void)code;
    (void)options;
    std::memset(out, 0, offsetof(vrex_insn, text));
    out->address = address;
    out->text[0] = 0;
    if (size == 0) {
        return 0;
    }
    out->length = 1;
    out->kind = VREX_KIND_BAD;
    std::memcpy(out->text, "(bad)", 6);
    out->mnemonic_length = 5;
    return 1;
}

size_t vrex_decode_all(const unsigned char *code, size_t size, uint32_t address, const vrex_options *options,
                       vrex_insn_sink sink, void *sink_context) {
    vrex_insn in;
    size_t pos = 0;
    while (pos < size) {
        const unsigned n = vrex_decode(code + pos, size - pos, address + static_cast<uint32_t>(pos), options, &in);
        if (sink(sink_context, &in) != 0) {
            return pos + n;
        }
        pos += n;
    }
    return pos;
}

} // extern "C"
