// The exported calls of the full decoder.
#include "decoded.h"
#include "fast_decode.h"
#include "vrex_full.h"

namespace {

bool mode16_of(const vrex_options *options) { return options != nullptr && options->mode == VREX_MODE_16; }

// The fast path knows 32-bit code without names; it wants more than the
// longest instruction's bytes behind the first, so that it need not check.
bool fast_options(const vrex_options *options) {
    return options == nullptr || (options->mode != VREX_MODE_16 && options->symbolizer == nullptr);
}

// Everything the fast path leaves; kept out of line so that the fast
// path's callers stay small.
[[gnu::noinline]] unsigned decode_general(const unsigned char *code, size_t size, uint32_t address,
                                          const vrex_options *options, vrex_insn &out) {
    vrex::full::decoded d;
    vrex::full::decode_one(code, size, address, mode16_of(options), d, out);
    vrex::full::format_one(d, options);
    return out.length;
}

} // namespace

extern "C" {

unsigned vrex_decode(const unsigned char *code, size_t size, uint32_t address, const vrex_options *options,
                     vrex_insn *out) {
    if (size == 0) {
        *out = vrex_insn{};
        out->address = address;
        return 0;
    }
    if (size > VREX_MAX_LENGTH && fast_options(options) && vrex::full::fast_decode(code, address, *out)) {
        return out->length;
    }
    return decode_general(code, size, address, options, *out);
}

size_t vrex_decode_all(const unsigned char *code, size_t size, uint32_t address, const vrex_options *options,
                       vrex_insn_sink sink, void *sink_context) {
    vrex_insn in;
    const bool fast = fast_options(options);
    size_t pos = 0;
    while (pos < size) {
        const uint32_t at = address + static_cast<uint32_t>(pos);
        if (!(fast && size - pos > VREX_MAX_LENGTH && vrex::full::fast_decode(code + pos, at, in))) {
            decode_general(code + pos, size - pos, at, options, in);
        }
        pos += in.length;
        if (sink(sink_context, &in) != 0) {
            break;
        }
    }
    return pos;
}

} // extern "C"
