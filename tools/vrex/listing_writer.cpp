#include "listing_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "listing.h"
#include "listing_line.h"
#include "vrex.h"

namespace vrextool {
namespace {

using vrex::put_byte_column;
using vrex::put_offset;
using vrex::put_spaces;

uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

const std::string *FindAt(const std::vector<ListedFunction> &list, uint32_t off) {
    const auto it =
        std::lower_bound(list.begin(), list.end(), off, [](const ListedFunction &f, uint32_t t) { return f.off < t; });
    return it != list.end() && it->off == off ? &it->name : nullptr;
}

// Longest line part written without a check: offset field, byte column,
// eight spaces and the library's longest text.
constexpr size_t kLineRoom = 12 + 64 + 8 + VREX_TEXT_SIZE;

} // namespace

void WriteListing(const SectionListing &s, const WriteOptions &o, OutputBuffer &out) {
    VREX_CONFIG(o.opsize16 ? opsize_16 : opsize_32);
    // Calls are named here, not by the library: its tables stay off.
    EXTDEFS = nullptr;
    FIXUPS = nullptr;
    FUNCTIONS = nullptr;

    const size_t size = s.code.size();
    std::vector<uint8_t> code(size + kCodePadding, 0);
    std::copy(s.code.begin(), s.code.end(), code.begin());
    // The library's listing shows fixups whenever external names are on:
    // always in the 32-bit mode, with relocations only in the 16-bit mode.
    const bool tables = !o.opsize16 || !s.fixups.empty();
    std::vector<uint32_t> fixups;
    if (tables) {
        fixups.assign(code.size(), 0);
        for (const ListedFixup &f : s.fixups) {
            fixups[f.off] = f.number;
        }
    }
    const uint32_t base = o.addresses ? s.address : 0;
    const std::vector<ListedFunction> &labels = s.functions;
    // The window of --start-address and --stop-address, in offsets.
    const uint64_t first = std::min<uint64_t>(o.start > base ? o.start - base : 0, size);
    const uint64_t end = o.stop > base ? std::min<uint64_t>(o.stop - base, size) : 0;
    size_t next = 0; // next label

    uint64_t off = first;
    while (off < end) {
        const auto shown = static_cast<uint32_t>(base + off);
        char *p = out.Reserve(kLineRoom);
        *p++ = '\n';
        p = put_offset(p, shown);
        while (next < labels.size() && labels[next].off < off) {
            ++next;
        }
        for (; next < labels.size() && labels[next].off == off; ++next) {
            out.Commit(p);
            out.Put(labels[next].name);
            p = out.Reserve(kLineRoom);
            *p++ = '\n';
            p = put_offset(p, shown);
        }
        uint64_t step;
        if (tables && fixups[off] != 0) {
            // A fixup where an instruction would start: an address stored in
            // the code, shown as data.
            p = put_spaces(p, 34);
            std::memcpy(p, "DD ", 3);
            p += 3;
            p = vrex::put_hex8(p, Le32(&code[off]));
            *p++ = '\n';
            out.Commit(p);
            step = 4;
        } else {
            int32_t n = 0;
            const char *text = VREXWORK(&code[off], &n, static_cast<int32_t>(shown));
            p = put_byte_column(p, &code[off], n);
            p = put_spaces(p, 8);
            const std::string *callee = nullptr;
            if (tables && code[off] == 0xe8) {
                static const std::string kNoFix = "??nofix";
                if (const uint32_t k = fixups[off + 1]; k != 0) {
                    callee = s.names[k].empty() ? &kNoFix : &s.names[k];
                } else if (!o.opsize16) {
                    // No relocation: the function or linkage stub at the
                    // target, or else the target as the library writes it.
                    const uint32_t target = static_cast<uint32_t>(off) + 5 + Le32(&code[off + 1]);
                    callee = FindAt(labels, target);
                    if (callee == nullptr) {
                        callee = FindAt(s.stubs, target);
                    }
                }
            }
            if (callee != nullptr) {
                std::memcpy(p, "call    ", 8);
                out.Commit(p + 8);
                out.Put(*callee);
            } else {
                const size_t len = std::strlen(text);
                std::memcpy(p, text, len);
                out.Commit(p + len);
            }
            step = static_cast<uint64_t>(n);
        }
        // Decoding starts again at the next function, whatever the length of
        // the line before it: a placeholder's length is no real one.
        off = std::min(off + step, next < labels.size() ? static_cast<uint64_t>(labels[next].off)
                                                        : std::numeric_limits<uint64_t>::max());
    }
    out.Put("\n");
    // An operand-size prefix at the end would flip the first immediate of
    // the next listing; two more decoding calls let it run out.
    static const uint8_t kNops[VREX_INPUT_REACH + 1] = {0x90, 0x90};
    int32_t n = 0;
    VREXWORK(kNops, &n, 0);
    VREXWORK(kNops, &n, 0);
}

} // namespace vrextool
