// The tables the tool hands to the library, built from hand-made sections.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "listing.h"

namespace {

using vrextool::Listing;
using vrextool::SectionListing;

SectionListing Make(std::vector<uint8_t> code, std::vector<vrextool::ListedFunction> functions = {},
                    std::vector<vrextool::ListedFixup> fixups = {}, std::vector<std::string> names = {""}) {
    SectionListing s;
    s.section = ".text";
    s.code = std::move(code);
    s.functions = std::move(functions);
    s.fixups = std::move(fixups);
    s.names = std::move(names);
    return s;
}

std::vector<std::string> LabelNames(const Listing &l) {
    std::vector<std::string> out;
    for (const sFUNCTIONS &f : l.Functions()) {
        out.push_back(std::to_string(f.off) + ":" + f.name);
    }
    return out;
}

// mov eax,[ebp-8] / data word / ret
const std::vector<uint8_t> kCode = {0x8b, 0x45, 0xf8, 0x00, 0x10, 0x40, 0x00, 0xc3};

TEST(ListingLabels, OnlyLabelsAtLineStartsAreKept) {
    // The listing would stop printing labels for good at "inside" and "word+1".
    const Listing l(Make(kCode, {{0, "first"}, {1, "inside"}, {3, "word"}, {4, "word+1"}, {7, "last"}, {8, "end"}},
                         {{3, 1}}, {"", "table"}),
                    false);
    EXPECT_EQ(l.LineStarts(), (std::vector<uint32_t>{0, 3, 7}));
    EXPECT_EQ(LabelNames(l), (std::vector<std::string>{"0:first", "3:word", "7:last"}));
}

TEST(ListingLabels, SeveralNamesAtOneOffsetStayInOrder) {
    const Listing l(Make({0x90, 0xc3}, {{1, "b"}, {1, "a"}}), false);
    EXPECT_EQ(LabelNames(l), (std::vector<std::string>{"1:b", "1:a"}));
}

TEST(ListingCalls, CallsWithoutRelocationAreNamedAfterTheirTarget) {
    // call +0 (to "next") / call -11 (to offset 0) / call +0x100 (no function) / call with a relocation
    const std::vector<uint8_t> code = {0xe8, 0x00, 0x00, 0x00, 0x00, 0xe8, 0xf6, 0xff, 0xff, 0xff, 0xe8,
                                       0x00, 0x01, 0x00, 0x00, 0xe8, 0xfc, 0xff, 0xff, 0xff, 0xc3};
    const Listing l(Make(code, {{0, "start"}, {5, "next"}}, {{16, 1}}, {"", "puts"}), false);
    ASSERT_NE(l.Fixups(), nullptr);
    ASSERT_NE(l.Extdefs(), nullptr);
    auto operand = [&](uint32_t call) -> std::string {
        const char *name = l.Extdefs()[l.Fixups()[call + 1]];
        return name ? name : "(null)";
    };
    EXPECT_EQ(operand(0), "next");
    EXPECT_EQ(operand(5), "start");
    EXPECT_EQ(operand(10), "0000010fH");
    EXPECT_EQ(operand(15), "puts");
    EXPECT_EQ(l.Extdefs()[0], nullptr);
    // Nothing is invented where a line starts: no data lines appear.
    for (uint32_t off : l.LineStarts()) {
        EXPECT_EQ(l.Fixups()[off], 0u) << off;
    }
}

TEST(ListingCalls, SixteenBitCodeWithoutRelocationsKeepsTheTablesOff) {
    // Once external names are on, the 16-bit call takes a 4-byte operand.
    const Listing l(Make({0xe8, 0x10, 0x00, 0xc3}, {{0, "f"}}), true);
    EXPECT_EQ(l.Fixups(), nullptr);
    EXPECT_EQ(l.Extdefs(), nullptr);
    EXPECT_EQ(l.LineStarts(), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(LabelNames(l), (std::vector<std::string>{"0:f"}));
}

TEST(ListingTables, RawCodeHasNone) {
    const std::vector<uint8_t> code = {0xe8, 0x00, 0x00, 0x00, 0x00};
    const Listing l(code, false);
    EXPECT_EQ(l.Length(), 5);
    EXPECT_EQ(l.Fixups(), nullptr);
    EXPECT_EQ(l.Extdefs(), nullptr);
    EXPECT_TRUE(l.Functions().empty());
}

} // namespace
