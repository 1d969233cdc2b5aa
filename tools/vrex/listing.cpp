#include "listing.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vrextool {
namespace {

uint32_t Le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> Padded(std::span<const uint8_t> code) {
    std::vector<uint8_t> out(code.size() + kCodePadding, 0);
    std::copy(code.begin(), code.end(), out.begin());
    return out;
}

} // namespace

Listing::Listing(std::span<const uint8_t> code, bool opsize16)
    : opsize16_(opsize16), length_(static_cast<int32_t>(code.size())), code_(Padded(code)) {}

Listing::Listing(const SectionListing &section, bool opsize16)
    : opsize16_(opsize16), length_(static_cast<int32_t>(section.code.size())), code_(Padded(section.code)) {
    // In the 32-bit mode the tables are always in place, so that calls
    // without a relocation can be given their targets' names (see
    // NameLocalCalls). The 16-bit call takes a 4-byte operand once external
    // names are in use, so there they stay off unless the file has relocations.
    if (!opsize16_ || !section.fixups.empty()) {
        fixups_.assign(code_.size(), 0);
        for (const ListedFixup &f : section.fixups) {
            fixups_[f.off] = f.number;
        }
        extdefs_.reserve(section.names.size());
        extdefs_.push_back(nullptr);
        for (size_t i = 1; i < section.names.size(); ++i) {
            extdefs_.push_back(section.names[i].empty() ? nullptr : text_.emplace_back(section.names[i]).c_str());
        }
    }
    Configure();
    Install();
    WalkLines();
    KeepReachableLabels(section.functions);
    if (!opsize16_) {
        NameLocalCalls(section.functions, section.stubs);
    }
}

std::span<const sFUNCTIONS> Listing::Functions() const {
    if (functions_.empty()) {
        return {};
    }
    return std::span<const sFUNCTIONS>(functions_.data(), functions_.size() - 1);
}

void Listing::Configure() { VREX_CONFIG(opsize16_ ? opsize_16 : opsize_32); }

void Listing::Install() {
    EXTDEFS = extdefs_.empty() ? nullptr : extdefs_.data();
    FIXUPS = fixups_.empty() ? nullptr : fixups_.data();
    FUNCTIONS = functions_.empty() ? nullptr : functions_.data();
}

// Finds the offsets at which the listing will start its lines: the same
// steps as the listing, data lines included, through the same decoder.
void Listing::WalkLines() {
    starts_.clear();
    int32_t left = length_;
    while (left > 0) {
        const int32_t off = length_ - left;
        starts_.push_back(static_cast<uint32_t>(off));
        if (!fixups_.empty() && fixups_[off] != 0) {
            left -= 4;
            continue;
        }
        int32_t n = 0;
        VREXWORK(code_.data() + off, &n, off);
        if (n <= 0) {
            break;
        }
        left -= n;
    }
    // An operand-size prefix at the end would flip the first immediate of
    // the listing; two more decoding calls let it run out.
    static const uint8_t kNops[VREX_INPUT_REACH + 1] = {0x90, 0x90};
    int32_t n = 0;
    VREXWORK(kNops, &n, 0);
    VREXWORK(kNops, &n, 0);
}

// The listing's label cursor stops for good at a label whose offset is not
// the start of a line (it lies inside an instruction or a data line), and
// every later label would be lost; such labels are left out.
void Listing::KeepReachableLabels(const std::vector<ListedFunction> &functions) {
    functions_.clear();
    for (const ListedFunction &f : functions) {
        if (std::binary_search(starts_.begin(), starts_.end(), f.off)) {
            functions_.push_back({f.off, text_.emplace_back(f.name).c_str()});
        }
    }
    if (!functions_.empty()) {
        functions_.push_back({0, nullptr});
    }
}

// With external names in use, a call shows the name of the fixup on its
// operand, and a call without one would show no target at all. Such calls
// get a name of their own: the function that starts at the target, the
// linkage stub there, or the target offset as the plain listing writes it.
void Listing::NameLocalCalls(const std::vector<ListedFunction> &functions, const std::vector<ListedFunction> &stubs) {
    auto find = [](const std::vector<ListedFunction> &list, uint32_t off) -> const std::string * {
        const auto it = std::lower_bound(list.begin(), list.end(), off,
                                         [](const ListedFunction &f, uint32_t t) { return f.off < t; });
        return it != list.end() && it->off == off ? &it->name : nullptr;
    };
    std::map<uint32_t, uint32_t> numbers;
    for (uint32_t off : starts_) {
        if (fixups_[off] != 0 || code_[off] != 0xe8 || fixups_[off + 1] != 0) {
            continue;
        }
        const uint32_t target = off + 5 + Le32(&code_[off + 1]);
        auto it = numbers.find(target);
        if (it == numbers.end()) {
            std::string name;
            if (const std::string *fn = find(functions, target)) {
                name = *fn;
            } else if (const std::string *stub = find(stubs, target)) {
                name = *stub;
            } else {
                char buf[16];
                std::snprintf(buf, sizeof buf, "%08xH", target);
                name = buf;
            }
            it = numbers.emplace(target, static_cast<uint32_t>(extdefs_.size())).first;
            extdefs_.push_back(text_.emplace_back(std::move(name)).c_str());
        }
        fixups_[off + 1] = it->second;
    }
}

void Listing::Print() {
    Configure();
    Install();
    VREX(code_.data(), length_);
    std::fflush(stdout);
    EXTDEFS = nullptr;
    FIXUPS = nullptr;
    FUNCTIONS = nullptr;
}

} // namespace vrextool
