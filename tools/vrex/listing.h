// The tables that the disassembler library reads during its own listing
// (VREX), built from a raw code range or from one ELF section, and that
// listing. The tool lists through listing_writer.h; this one is the
// library's reference, against which the tests compare the tool's.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "sections.h"
#include "vrex.h"

namespace vrextool {

// Readable zero bytes behind the code: the decoder reads up to
// VREX_INPUT_REACH bytes from an instruction's first byte, a data line four,
// whatever is left of the range.
inline constexpr size_t kCodePadding = 16;

class Listing {
public:
    // Plain code bytes: no labels, no fixups, numeric call targets.
    Listing(std::span<const uint8_t> code, bool opsize16);
    // One ELF section with its function starts and relocations.
    Listing(const SectionListing &section, bool opsize16);

    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    // Writes the listing to standard output through VREX.
    void Print();

    int32_t Length() const { return length_; }
    // The label table without its ending element; empty when there is none.
    std::span<const sFUNCTIONS> Functions() const;
    // Null when the listing has no fixups.
    const uint32_t *Fixups() const { return fixups_.empty() ? nullptr : fixups_.data(); }
    const char *const *Extdefs() const { return extdefs_.empty() ? nullptr : extdefs_.data(); }
    // Offsets at which the listing starts a line, ascending.
    const std::vector<uint32_t> &LineStarts() const { return starts_; }

private:
    void Configure();
    void Install();
    void WalkLines();
    void KeepReachableLabels(const std::vector<ListedFunction> &functions);
    void NameLocalCalls(const std::vector<ListedFunction> &functions, const std::vector<ListedFunction> &stubs);

    bool opsize16_;
    int32_t length_ = 0;
    std::vector<uint8_t> code_;         // padded by kCodePadding
    std::vector<uint32_t> fixups_;      // one element per byte plus padding, or empty
    std::vector<const char *> extdefs_; // or empty
    std::vector<sFUNCTIONS> functions_; // ended by a null name, or empty
    std::deque<std::string> text_;      // the names the tables point into
    std::vector<uint32_t> starts_;
};

} // namespace vrextool
