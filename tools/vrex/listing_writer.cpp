#include "listing_writer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "listing.h"
#include "listing_line.h"
#include "relocation_text.h"
#include "vrex.h"
#include "vrex_full.h"

namespace vrextool {
namespace {

using vrex::put_byte_column;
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

// Longest line part written without a check: offset field, byte column of
// the longest instruction on three lines, eight spaces and the longest text.
constexpr size_t kLineRoom = 12 + 3 * 30 + 8 + std::max<size_t>(VREX_TEXT_SIZE, VREX_FULL_TEXT_SIZE) + 16;
static_assert(kLineRoom <= OutputBuffer::kMinSize);

// The pieces of the full listing's lines, written without loops over
// digits or calls for a few spaces: the listing writes one per instruction.
constexpr char kSpaces[33] = "                                ";

// n spaces, n <= 32; up to 32 characters are written, the rest overwritten later.
inline char *Spaces(char *p, unsigned n) {
    std::memcpy(p, kSpaces, 32);
    return p + n;
}

// " %04x  ", with as many more digits as the offset needs. The digits are
// made eight at once, in a word; the characters past the field that its
// store leaves are overwritten by the rest of the line or left uncommitted.
inline char *OffsetField(char *p, uint32_t v) {
    const unsigned digits = std::max(4u, (static_cast<unsigned>(std::bit_width(v)) + 3) / 4);
    // The field's digits as the top nibbles, one nibble to a byte, the first in the lowest byte.
    uint64_t x = static_cast<uint32_t>(v << (4 * (8 - digits)));
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    x = __builtin_bswap64(x);
    x += 0x3030303030303030ull + (((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull) * ('a' - '0' - 10);
    *p = ' ';
    std::memcpy(p + 1, &x, 8);
    p[digits + 1] = ' ';
    p[digits + 2] = ' ';
    return p + digits + 3;
}

// The byte column of the full listing: every byte. Up to six bytes take the
// twenty characters of the line; a longer instruction puts six on the
// offset's line and the rest on lines of their own, six to a line, the
// text after the last, at the column where the classic listing puts it.
char *PutAllBytes(char *p, const uint8_t *b, unsigned n) {
    if (n <= 6) {
        p = vrex::put_bytes(p, b, static_cast<int>(n));
        return Spaces(p, 20 - 3 * n);
    }
    unsigned done = 0;
    while (n - done > 6) {
        p = vrex::put_bytes(p, b + done, 6);
        p[-1] = '\n';
        p = Spaces(p, 7);
        done += 6;
    }
    p = vrex::put_bytes(p, b + done, static_cast<int>(n - done));
    return Spaces(p, 23 - 3 * (n - done));
}

// Marks in a text where a name too long for the decoder's room goes:
// kMark, the name's index as one character, kMark.
constexpr char kMark = '\x01';

// The names a branch target is looked up in: every function and stub of a
// linked file by address, or this section's functions and stubs by offset.
// The keys stand apart, so that the search touches them alone.
class TargetIndex {
public:
    TargetIndex(const SectionListing &s, uint32_t base) : s_(s), base_(base) {
        linked_ = s.targets != nullptr;
        if (linked_) {
            Add(*s.targets);
        } else {
            Add(s.functions);
            Add(s.stubs);
        }
    }

    // The function or stub at a branch target, in the numbers of the offset column.
    const std::string *TargetName(uint32_t value) const {
        const uint32_t key = linked_ ? value - base_ + s_.address : value - base_;
        const auto it = std::lower_bound(keys_.begin(), keys_.end(), key);
        return it != keys_.end() && *it == key ? names_[static_cast<size_t>(it - keys_.begin())] : nullptr;
    }

private:
    void Add(const std::vector<ListedFunction> &list) {
        for (const ListedFunction &f : list) {
            keys_.push_back(f.off);
            names_.push_back(&f.name);
        }
        // Stable: a function's first name wins over its aliases and stubs.
        std::vector<size_t> order(keys_.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys_[a] < keys_[b]; });
        std::vector<uint32_t> keys(order.size());
        std::vector<const std::string *> names(order.size());
        for (size_t i = 0; i < order.size(); ++i) {
            keys[i] = keys_[order[i]];
            names[i] = names_[order[i]];
        }
        keys_ = std::move(keys);
        names_ = std::move(names);
    }

    const SectionListing &s_;
    uint32_t base_;
    bool linked_ = false;
    std::vector<uint32_t> keys_; // ascending
    std::vector<const std::string *> names_;
};

// The symbolizer of the full listing: a field with a relocation shows it, a
// branch without one the function at its target, of this section or, in a
// linked file, of any other.
class Namer {
public:
    Namer(const SectionListing &s, uint32_t base, const TargetIndex &targets)
        : s_(s), base_(base), targets_(targets) {}

    static int Call(void *self, uint32_t address, unsigned offset, unsigned size, uint32_t value, int is_target,
                    char *name, size_t name_size) {
        return static_cast<Namer *>(self)->Name(address, offset, size, value, is_target != 0, name, name_size);
    }

    void StartLine() {
        long_.clear();
        claimed_count_ = 0;
    }
    bool AnyLong() const { return !long_.empty(); }
    bool Claimed(uint32_t off) const {
        return std::find(claimed_.begin(), claimed_.begin() + claimed_count_, off) != claimed_.begin() + claimed_count_;
    }
    const std::string &Long(size_t i) const { return long_.at(i); }

    const ListedRelocation *RelocationAt(uint64_t off) const {
        const std::vector<ListedRelocation> &r = s_.relocations;
        const auto it = std::lower_bound(r.begin(), r.end(), off,
                                         [](const ListedRelocation &x, uint64_t o) { return x.off < o; });
        return it != r.end() && it->off == off ? &*it : nullptr;
    }

    const std::string *TargetName(uint32_t value) const { return targets_.TargetName(value); }

private:
    int Name(uint32_t address, unsigned offset, unsigned size, uint32_t value, bool is_target, char *name,
             size_t name_size) {
        if (!is_target && s_.relocations.empty()) {
            return 0; // the common case of a linked file: a number stays a number
        }
        const uint64_t field = static_cast<uint32_t>(address - base_) + uint64_t{offset};
        std::string text;
        const std::string *found = nullptr;
        if (const ListedRelocation *r = RelocationAt(field)) {
            if (claimed_count_ < claimed_.size()) {
                claimed_[claimed_count_++] = r->off;
            }
            // A branch counts from its end, where its field ends; any other
            // PC-relative field from the instruction's start.
            text = RelocationText(*r, is_target ? int64_t{size} : -int64_t{offset});
        }
        if (text.empty() && is_target) {
            found = TargetName(value);
        }
        const std::string &shown = found != nullptr ? *found : text;
        if (shown.empty()) {
            return 0;
        }
        if (shown.size() < name_size) {
            std::memcpy(name, shown.data(), shown.size() + 1);
        } else {
            // Too long for the decoder's room: a mark, replaced when the line is written.
            if (long_.size() >= 9 || name_size < 4) {
                return 0;
            }
            name[0] = kMark;
            name[1] = static_cast<char>('0' + long_.size());
            name[2] = kMark;
            name[3] = 0;
            long_.push_back(shown);
        }
        return 1;
    }

    const SectionListing &s_;
    uint32_t base_; // what the offset column adds to a section offset
    const TargetIndex &targets_;
    std::vector<std::string> long_;
    std::array<uint32_t, 4> claimed_{};
    size_t claimed_count_ = 0;
};

// Copies the text of a vrex_insn to p, sixteen bytes at a time: short
// copies of unknown length cost more than the few bytes copied past the end
// (the line's room and the text's array both hold them).
char *CopyText(char *p, const vrex_insn &insn) {
    static_assert(VREX_FULL_TEXT_SIZE % 16 == 0);
    const size_t n = insn.text_length;
    for (size_t i = 0; i < n; i += 16) {
        std::memcpy(p + i, insn.text + i, 16);
    }
    return p + n;
}

// Writes a text of the full decoder, its marks replaced by their names.
void PutText(OutputBuffer &out, char *p, const vrex_insn &insn, bool marked, const Namer &namer) {
    if (!marked) {
        out.Commit(CopyText(p, insn));
        return;
    }
    out.Commit(p);
    for (const char *t = insn.text; *t != 0;) {
        if (t[0] == kMark && t[1] != 0 && t[2] == kMark) {
            out.Put(namer.Long(static_cast<size_t>(t[1] - '0')));
            t += 3;
        } else {
            const char *e = std::strchr(t + 1, kMark);
            const size_t n = e != nullptr ? static_cast<size_t>(e - t) : std::strlen(t);
            out.Put(std::string_view(t, n));
            t += n;
        }
    }
}

// What every line of one listing is written from, shared by the threads
// that write parts of it.
struct ListingParts {
    const SectionListing &s;
    const WriteOptions &o;
    const uint8_t *code; // padded for the classic decoder
    size_t size;
    bool tables;
    const std::vector<uint32_t> &fixups; // by offset: a relocation's number + 1, when tables
    uint32_t base;                        // what the offset column adds to an offset
    const TargetIndex &targets;
};

// The lines from offset from up to to, which is the end or a label: every
// line starts with its line break, so that parts written one after another
// give the whole listing.
void WriteLines(const ListingParts &l, uint64_t from, uint64_t to, OutputBuffer &out) {
    const SectionListing &s = l.s;
    const WriteOptions &o = l.o;
    const uint8_t *const code = l.code;
    const size_t size = l.size;
    const bool tables = l.tables;
    const std::vector<uint32_t> &fixups = l.fixups;
    const uint32_t base = l.base;
    const uint64_t end = to;
    const std::vector<ListedFunction> &labels = s.functions;
    Namer namer(s, base, l.targets);
    vrex_options full{};
    full.mode = o.opsize16 ? VREX_MODE_16 : VREX_MODE_32;
    // Without relocations only branch targets take names, and those are put
    // in after decoding: the decoder need not call back for every field.
    full.symbolizer = s.relocations.empty() ? nullptr : &Namer::Call;
    full.context = &namer;
    vrex_insn insn;
    size_t next = static_cast<size_t>(
        std::lower_bound(labels.begin(), labels.end(), from,
                         [](const ListedFunction &f, uint64_t v) { return f.off < v; }) -
        labels.begin());

    uint64_t off = from;
    while (off < end) {
        const auto shown = static_cast<uint32_t>(base + off);
        char *p = out.Reserve(kLineRoom);
        *p++ = '\n';
        p = OffsetField(p, shown);
        while (next < labels.size() && labels[next].off < off) {
            ++next;
        }
        for (; next < labels.size() && labels[next].off == off; ++next) {
            out.Commit(p);
            out.Put(labels[next].name);
            p = out.Reserve(kLineRoom);
            *p++ = '\n';
            p = OffsetField(p, shown);
        }
        uint64_t step;
        if (tables && fixups[off] != 0 && o.classic) {
            // A fixup where an instruction would start: an address stored in
            // the code, shown as data.
            p = put_spaces(p, 34);
            std::memcpy(p, "DD ", 3);
            p += 3;
            p = vrex::put_hex8(p, Le32(&code[off]));
            *p++ = '\n';
            out.Commit(p);
            step = 4;
        } else if (tables && fixups[off] != 0 && off + 4 <= size) {
            // The same in the full listing, with its bytes and the symbol.
            const ListedRelocation &r = s.relocations[fixups[off] - 1];
            p = PutAllBytes(p, &code[off], 4);
            p = Spaces(p, 8);
            std::memcpy(p, "DD     ", 7);
            p += 7;
            std::string name = RelocationText(r, 0);
            if (name.empty()) {
                // No symbol (a linked file's relative relocation): the stored
                // address, or the function there.
                const uint32_t v = Le32(&code[off]);
                const std::string *fn = s.targets ? FindAt(*s.targets, v) : nullptr;
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%x", v);
                name = fn != nullptr ? *fn : hex;
            }
            out.Commit(p);
            out.Put(name);
            step = 4;
        } else if (o.classic) {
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
        } else {
            namer.StartLine();
            const unsigned n = vrex_decode(&code[off], size - off, shown, &full, &insn);
            p = PutAllBytes(p, &code[off], n);
            p = Spaces(p, 8);
            const std::string *target = nullptr;
            const char *number = nullptr;
            if (full.symbolizer == nullptr && insn.relative != 0 && (target = namer.TargetName(insn.target)) != nullptr) {
                // The target is the text's last word, "0x..."; the name stands in its place.
                number = std::strrchr(insn.text, ' ');
                if (number == nullptr || number[1] != '0' || number[2] != 'x') {
                    target = nullptr;
                }
            }
            if (target != nullptr) {
                const size_t keep = static_cast<size_t>(number + 1 - insn.text);
                std::memcpy(p, insn.text, keep);
                out.Commit(p + keep);
                out.Put(*target);
            } else {
                PutText(out, p, insn, namer.AnyLong(), namer);
            }
            // A relocation that no field of the text took (a marker type, or
            // one inside an opcode) is still named, after the text.
            if (!s.relocations.empty()) {
                const auto inside = std::lower_bound(
                    s.relocations.begin(), s.relocations.end(), off + 1,
                    [](const ListedRelocation &x, uint64_t o2) { return x.off < o2; });
                for (auto it = inside; it != s.relocations.end() && it->off < off + n; ++it) {
                    if (!namer.Claimed(it->off)) {
                        const std::string name = RelocationText(*it, 0);
                        out.Put("    ; ");
                        out.Put(name.empty() ? std::string("relocation") : name);
                    }
                }
                // A marker at the instruction's first byte (R_386_TLS_DESC_CALL).
                if (const ListedRelocation *r = namer.RelocationAt(off); r != nullptr && fixups[off] == 0) {
                    out.Put("    ; ");
                    out.Put(RelocationText(*r, 0));
                }
            }
            step = n;
        }
        // Decoding starts again at the next function, whatever the length of
        // the line before it: a placeholder's length is no real one.
        off = std::min(off + step, next < labels.size() ? static_cast<uint64_t>(labels[next].off)
                                                        : std::numeric_limits<uint64_t>::max());
    }
}

// Large listings are written in parts by several threads: decoding starts
// again at every label, so a part that begins at one reads the same whoever
// lists it. The parts go out in order, and only a few are kept ahead of the
// one being written.
void WriteInParts(const ListingParts &l, uint64_t first, uint64_t end, OutputBuffer &out) {
    constexpr uint64_t kPartBytes = 32 * 1024;
    const unsigned threads =
        l.o.threads != 0 ? l.o.threads : std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    const uint64_t part = l.o.part_bytes != 0 ? l.o.part_bytes : kPartBytes;
    const std::vector<ListedFunction> &labels = l.s.functions;
    std::vector<uint64_t> bounds{first};
    for (auto it = labels.begin();;) {
        const uint64_t want = bounds.back() + part;
        if (want >= end) {
            break;
        }
        it = std::lower_bound(it, labels.end(), want, [](const ListedFunction &f, uint64_t v) { return f.off < v; });
        if (it == labels.end() || it->off >= end) {
            break;
        }
        bounds.push_back(it->off);
    }
    bounds.push_back(end);
    const size_t n = bounds.size() - 1;
    if (threads <= 1 || n == 1) {
        WriteLines(l, first, end, out);
        return;
    }

    struct Shared {
        std::mutex m;
        std::condition_variable cv;
        size_t next = 0;    // the next part to take
        size_t written = 0; // parts written out
        // Part k is written into slot k % slots, which keeps its memory from
        // part to part: fresh memory for each would cost more than the copy.
        std::vector<std::string> slot;
        std::vector<char> done;
        std::exception_ptr error;
        bool stop = false;
    } sh;
    const size_t ahead = 2 * size_t{threads};
    sh.slot.resize(ahead);
    sh.done.assign(n, 0);
    auto work = [&] {
        for (;;) {
            size_t k = 0;
            {
                std::unique_lock<std::mutex> lock(sh.m);
                sh.cv.wait(lock, [&] { return sh.stop || sh.next >= n || sh.next < sh.written + ahead; });
                if (sh.stop || sh.next >= n) {
                    return;
                }
                k = sh.next++;
            }
            // The slot's last part is written out: k < written + ahead.
            std::string &text = sh.slot[k % ahead];
            // About 16 characters of listing for every byte of code.
            text.reserve(static_cast<size_t>(bounds[k + 1] - bounds[k]) * 20);
            try {
                OutputBuffer memory(&text);
                WriteLines(l, bounds[k], bounds[k + 1], memory);
                memory.Flush();
            } catch (...) {
                const std::lock_guard<std::mutex> lock(sh.m);
                if (!sh.error) {
                    sh.error = std::current_exception();
                }
                sh.stop = true;
                sh.cv.notify_all();
                return;
            }
            {
                const std::lock_guard<std::mutex> lock(sh.m);
                sh.done[k] = 1;
            }
            sh.cv.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            break; // fewer threads, or none: the listing is written all the same
        }
    }
    if (pool.empty()) {
        WriteLines(l, first, end, out);
        return;
    }
    auto stop = [&] {
        {
            const std::lock_guard<std::mutex> lock(sh.m);
            sh.stop = true;
        }
        sh.cv.notify_all();
        for (std::thread &t : pool) {
            t.join();
        }
    };
    try {
        for (size_t k = 0; k < n; ++k) {
            {
                std::unique_lock<std::mutex> lock(sh.m);
                sh.cv.wait(lock, [&] { return sh.done[k] != 0 || sh.stop; });
                if (sh.done[k] == 0) {
                    break;
                }
            }
            std::string &text = sh.slot[k % ahead];
            out.Put(text);
            text.clear();
            if (out.Error() != 0) {
                break; // nobody reads the rest
            }
            {
                const std::lock_guard<std::mutex> lock(sh.m);
                sh.written = k + 1;
            }
            sh.cv.notify_all();
        }
    } catch (...) {
        stop();
        throw;
    }
    stop();
    if (sh.error) {
        std::rethrow_exception(sh.error);
    }
}

} // namespace

void WriteListing(const SectionListing &s, const WriteOptions &o, OutputBuffer &out) {
    VREX_CONFIG(o.opsize16 ? opsize_16 : opsize_32);
    // Calls are named here, not by the library: its tables stay off.
    EXTDEFS = nullptr;
    FIXUPS = nullptr;
    FUNCTIONS = nullptr;

    const size_t size = s.code.size();
    // The classic decoder reads past the last instruction; the full one
    // never past the bytes it is given.
    std::vector<uint8_t> padded;
    if (o.classic) {
        padded.assign(size + kCodePadding, 0);
        std::copy(s.code.begin(), s.code.end(), padded.begin());
    }
    const uint8_t *const code = o.classic ? padded.data() : s.code.data();
    // The library's listing shows fixups whenever external names are on:
    // always in the 32-bit mode, with relocations only in the 16-bit mode.
    // The full listing shows a data line for every 4-byte relocation where an
    // instruction would start.
    const bool tables = o.classic ? !o.opsize16 || !s.fixups.empty() : !s.relocations.empty();
    std::vector<uint32_t> fixups;
    if (tables) {
        fixups.assign(size + kCodePadding, 0);
        if (o.classic) {
            for (const ListedFixup &f : s.fixups) {
                fixups[f.off] = f.number;
            }
        } else {
            for (size_t i = 0; i < s.relocations.size(); ++i) {
                if (RelocationFieldSize(s.relocations[i].type) == 4) {
                    fixups[s.relocations[i].off] = static_cast<uint32_t>(i + 1);
                }
            }
        }
    }
    const uint32_t base = o.addresses ? s.address : 0;
    const TargetIndex targets(s, base);
    const ListingParts parts{s, o, code, size, tables, fixups, base, targets};
    // The window of --start-address and --stop-address, in offsets.
    const uint64_t first = std::min<uint64_t>(o.start > base ? o.start - base : 0, size);
    const uint64_t end = o.stop > base ? std::min<uint64_t>(o.stop - base, size) : 0;
    if (!o.classic && first < end) {
        WriteInParts(parts, first, end, out);
    } else if (first < end) {
        WriteLines(parts, first, end, out);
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
