#include "listing_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "listing.h"
#include "vrex.h"

namespace vrextool {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

char *PutHex2(char *p, uint32_t v) {
    *p++ = kHexDigits[(v >> 4) & 15];
    *p++ = kHexDigits[v & 15];
    return p;
}

// " %04x  ": at least four digits, more when the value needs them.
char *PutOffset(char *p, uint32_t v) {
    *p++ = ' ';
    int n = 4;
    while (n < 8 && (v >> (4 * n)) != 0) {
        ++n;
    }
    for (int i = n - 1; i >= 0; --i) {
        *p++ = kHexDigits[(v >> (4 * i)) & 15];
    }
    *p++ = ' ';
    *p++ = ' ';
    return p;
}

char *PutSpaces(char *p, int n) {
    std::memset(p, ' ', static_cast<size_t>(n));
    return p + n;
}

char *PutBytes(char *p, const uint8_t *b, int n) {
    for (int i = 0; i < n; ++i) {
        p = PutHex2(p, b[i]);
        *p++ = ' ';
    }
    return p;
}

// The byte column: twenty characters for up to six bytes; seven, eight and
// ten bytes go on two lines; any other length is only counted.
char *PutByteColumn(char *p, const uint8_t *b, int n) {
    switch (n) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: p = PutBytes(p, b, n); return PutSpaces(p, 20 - 3 * n);
        case 7:
        case 8:
        case 10:
            p = PutBytes(p, b, 6);
            p[-1] = '\n';
            p = PutSpaces(p, 7);
            p = PutBytes(p, b + 6, n - 6);
            return PutSpaces(p, n == 7 ? 20 : n == 8 ? 17 : 11);
        default: {
            std::memcpy(p, "????? ", 6);
            p += 6;
            char digits[12];
            int k = 0;
            auto v = static_cast<unsigned>(n);
            do {
                digits[k++] = static_cast<char>('0' + v % 10);
                v /= 10;
            } while (v != 0);
            while (k > 0) {
                *p++ = digits[--k];
            }
            return p;
        }
    }
}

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
    size_t next = 0; // next label

    uint64_t off = 0;
    while (off < size) {
        const auto shown = static_cast<uint32_t>(base + off);
        char *p = out.Reserve(kLineRoom);
        *p++ = '\n';
        p = PutOffset(p, shown);
        while (next < labels.size() && labels[next].off < off) {
            ++next;
        }
        for (; next < labels.size() && labels[next].off == off; ++next) {
            out.Commit(p);
            out.Put(labels[next].name);
            p = out.Reserve(kLineRoom);
            *p++ = '\n';
            p = PutOffset(p, shown);
        }
        uint64_t step;
        if (tables && fixups[off] != 0) {
            // A fixup where an instruction would start: an address stored in
            // the code, shown as data.
            p = PutSpaces(p, 34);
            std::memcpy(p, "DD ", 3);
            p += 3;
            const uint32_t v = Le32(&code[off]);
            for (int i = 28; i >= 0; i -= 4) {
                *p++ = kHexDigits[(v >> i) & 15];
            }
            *p++ = '\n';
            out.Commit(p);
            step = 4;
        } else {
            int32_t n = 0;
            const char *text = VREXWORK(&code[off], &n, static_cast<int32_t>(shown));
            p = PutByteColumn(p, &code[off], n);
            p = PutSpaces(p, 8);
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
