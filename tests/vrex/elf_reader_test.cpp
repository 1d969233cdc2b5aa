// The ELF reader on objects that gcc -m32 made from data/calls.c at build
// time, and on damaged copies of them.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sections.h"
#include "elf_cases.h"

namespace {

using vrextool::ElfFile;
using vrextool::ExtractSection;
using vrextool::InputError;
using vrextool::SectionListing;

std::set<std::string> FunctionNames(const SectionListing &s) {
    std::set<std::string> out;
    for (const auto &f : s.functions) {
        out.insert(f.name);
    }
    return out;
}

void ExpectAscendingInside(const SectionListing &s) {
    for (size_t i = 0; i < s.functions.size(); ++i) {
        EXPECT_LT(s.functions[i].off, s.code.size()) << s.functions[i].name;
        if (i > 0) {
            EXPECT_LE(s.functions[i - 1].off, s.functions[i].off);
        }
    }
    for (size_t i = 0; i < s.fixups.size(); ++i) {
        EXPECT_LT(s.fixups[i].off, s.code.size());
        EXPECT_GT(s.fixups[i].number, 0u);
        EXPECT_LT(s.fixups[i].number, s.names.size());
        if (i > 0) {
            EXPECT_LT(s.fixups[i - 1].off, s.fixups[i].off);
        }
    }
}

class RealObject : public ::testing::Test {
protected:
    RealObject() : bytes_(vrextest::ReadBytes(VREX_TEST_OBJECT)), elf_(bytes_) {}
    std::vector<uint8_t> bytes_;
    ElfFile elf_;
};

TEST_F(RealObject, TextHasItsFunctionsInOffsetOrder) {
    const SectionListing s = ExtractSection(elf_, ".text");
    EXPECT_EQ(s.section, ".text");
    ASSERT_FALSE(s.code.empty());
    EXPECT_EQ(FunctionNames(s), (std::set<std::string>{"twice", "pick", "greet", "run"}));
    ExpectAscendingInside(s);
    // The section's first byte is the first byte of its first function.
    EXPECT_EQ(s.functions.front().off, 0u);
    // The cold part of pick lives in a section of its own.
    const SectionListing cold = ExtractSection(elf_, ".text.unlikely");
    ASSERT_EQ(cold.functions.size(), 1u);
    EXPECT_EQ(cold.functions[0].name, "pick.cold");
    EXPECT_EQ(cold.functions[0].off, 0u);
}

TEST_F(RealObject, ExternalCallsCarryTheirSymbolsOnTheOperand) {
    const SectionListing s = ExtractSection(elf_, ".text");
    ExpectAscendingInside(s);
    EXPECT_TRUE(s.names[0].empty());
    std::map<std::string, std::set<uint32_t>> numbers; // name -> numbers used
    std::map<std::string, int> calls;
    for (const auto &f : s.fixups) {
        const std::string &name = s.names[f.number];
        numbers[name].insert(f.number);
        if (f.off > 0 && s.code[f.off - 1] == 0xe8) {
            ++calls[name];
        }
    }
    // puts is called twice (greet, and greet inlined into run): one number.
    EXPECT_EQ(calls["puts"], 2);
    EXPECT_EQ(calls["strlen"], 1);
    EXPECT_EQ(numbers["puts"].size(), 1u);
    // Section symbols are named after their section.
    EXPECT_TRUE(numbers.count(".rodata")) << "jump through the table of pick";
    EXPECT_TRUE(numbers.count(".rodata.str1.1"));
    EXPECT_TRUE(numbers.count("handlers"));
    EXPECT_TRUE(numbers.count("printf"));
    // Numbers are dense: every name after entry 0 is used.
    std::set<uint32_t> used;
    for (const auto &f : s.fixups) {
        used.insert(f.number);
    }
    EXPECT_EQ(used.size(), s.names.size() - 1);
}

TEST_F(RealObject, FirstRelocationAtAnOffsetWins) {
    // Two relocations of symbols that occur once each; the later one is moved
    // onto the offset of the earlier.
    const vrextest::ObjectEditor e(bytes_);
    const size_t relsec = e.SectionIndex(".rel.text");
    const auto rels = elf_.Relocations(relsec);
    std::map<uint32_t, int> uses;
    for (const auto &r : rels) {
        ++uses[r.symbol];
    }
    std::vector<size_t> once;
    for (size_t k = 0; k < rels.size(); ++k) {
        if (uses[rels[k].symbol] == 1) {
            once.push_back(k);
        }
    }
    ASSERT_GE(once.size(), 2u);
    const size_t winner = once[0];
    const size_t loser = once[1];
    const size_t rel = e.Section(".rel.text").offset;
    const std::vector<uint8_t> moved = e.With({{rel + 8 * loser, rels[winner].offset}});
    const ElfFile elf(moved);
    const SectionListing s = ExtractSection(elf, ".text");
    ExpectAscendingInside(s);
    const auto syms = elf_.Symbols(elf_.Sections()[relsec].link);
    const std::string win = syms[rels[winner].symbol].name;
    const std::string lose = syms[rels[loser].symbol].name;
    ASSERT_EQ(s.fixups.size() + 1, rels.size());
    const auto at = std::find_if(s.fixups.begin(), s.fixups.end(),
                                 [&](const vrextool::ListedFixup &f) { return f.off == rels[winner].offset; });
    ASSERT_NE(at, s.fixups.end());
    EXPECT_EQ(s.names[at->number], win);
    // No number is handed out for the relocation that lost.
    EXPECT_EQ(std::count(s.names.begin(), s.names.end(), lose), 0) << lose;
}

TEST_F(RealObject, JumpTableIsStoredAddresses) {
    const SectionListing s = ExtractSection(elf_, ".rodata");
    EXPECT_TRUE(s.functions.empty());
    ASSERT_EQ(s.fixups.size() * 4, s.code.size()) << "seven cases and two handlers, one address each";
    int to_text = 0;
    int to_pick = 0;
    for (size_t i = 0; i < s.fixups.size(); ++i) {
        EXPECT_EQ(s.fixups[i].off, 4 * i);
        const std::string &name = s.names[s.fixups[i].number];
        to_text += name == ".text";
        to_pick += name == "pick";
    }
    EXPECT_EQ(to_text, 7);
    EXPECT_EQ(to_pick, 2);
}

TEST_F(RealObject, SectionsWithoutListableBytesAreErrors) {
    EXPECT_THROW(ExtractSection(elf_, ".bss"), InputError);
    EXPECT_THROW(ExtractSection(elf_, ".nothing"), InputError);
    EXPECT_THROW(ExtractSection(elf_, ""), InputError) << "section 0 is no section";
    EXPECT_THROW(elf_.Contents(elf_.Sections().size()), InputError);
    EXPECT_THROW(elf_.Symbols(*elf_.FindSection(".text")), InputError);
    EXPECT_THROW(elf_.Relocations(*elf_.FindSection(".symtab")), InputError);
}

TEST(LinkedFiles, ExecutableCountsOffsetsFromTheSectionAddress) {
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(VREX_TEST_EXECUTABLE);
    const ElfFile elf(bytes);
    EXPECT_EQ(elf.Type(), vrextool::elf::ET_EXEC);
    const SectionListing s = ExtractSection(elf, ".text");
    ExpectAscendingInside(s);
    const std::set<std::string> names = FunctionNames(s);
    for (const char *want : {"main", "run", "pick", "greet", "twice"}) {
        EXPECT_TRUE(names.count(want)) << want;
    }
    // Linked code keeps no relocations of its own.
    EXPECT_TRUE(s.fixups.empty());
    // The offset of main is its address less the section's.
    const auto text = *elf.FindSection(".text");
    const auto symtab = *elf.FindSection(".symtab");
    for (const auto &sym : elf.Symbols(symtab)) {
        if (sym.name == "main") {
            const auto it = std::find_if(s.functions.begin(), s.functions.end(),
                                         [](const vrextool::ListedFunction &f) { return f.name == "main"; });
            ASSERT_NE(it, s.functions.end());
            EXPECT_EQ(it->off, sym.value - elf.Sections()[text].addr);
        }
    }
}

// Every stub lies in a linkage table section and names an imported function.
void ExpectStubs(const ElfFile &elf, const SectionListing &s, std::set<std::string> want) {
    const uint32_t base = elf.Sections()[*elf.FindSection(".text")].addr;
    for (const auto &stub : s.stubs) {
        const uint32_t addr = stub.off + base;
        bool inside = false;
        for (const char *name : {".plt", ".plt.got", ".plt.sec"}) {
            if (const auto i = elf.FindSection(name)) {
                const auto &p = elf.Sections()[*i];
                inside |= addr >= p.addr && addr - p.addr < p.size;
            }
        }
        EXPECT_TRUE(inside) << stub.name;
        want.erase(stub.name);
    }
    EXPECT_TRUE(want.empty()) << "missing " << *want.begin();
}

TEST(LinkedFiles, CallsLeaveThroughNamedLinkageStubs) {
    const std::vector<uint8_t> exe = vrextest::ReadBytes(VREX_TEST_EXECUTABLE);
    const ElfFile elf(exe);
    ExpectStubs(elf, ExtractSection(elf, ".text"), {"puts@plt", "strlen@plt", "printf@plt"});
    // Position-independent stubs jump relative to the global offset table.
    const std::vector<uint8_t> so = vrextest::ReadBytes(VREX_TEST_STRIPPED_SO);
    const ElfFile pic(so);
    ExpectStubs(pic, ExtractSection(pic, ".text"), {"puts@plt", "strlen@plt", "printf@plt"});
    // An object has no stubs.
    const std::vector<uint8_t> obj = vrextest::ReadBytes(VREX_TEST_OBJECT);
    EXPECT_TRUE(ExtractSection(ElfFile(obj), ".text").stubs.empty());
}

TEST(LinkedFiles, StrippedSharedObjectFallsBackToDynamicSymbols) {
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(VREX_TEST_STRIPPED_SO);
    const ElfFile elf(bytes);
    EXPECT_EQ(elf.Type(), vrextool::elf::ET_DYN);
    EXPECT_FALSE(elf.FindSection(".symtab"));
    const SectionListing s = ExtractSection(elf, ".text");
    ExpectAscendingInside(s);
    const std::set<std::string> names = FunctionNames(s);
    for (const char *want : {"run", "pick", "greet"}) {
        EXPECT_TRUE(names.count(want)) << want;
    }
    EXPECT_FALSE(names.count("twice")) << "a static function has no dynamic symbol";
}

TEST(LinkedFiles, DynamicRelocationsInTheSectionBecomeFixups) {
    const std::vector<uint8_t> bytes = vrextest::ReadBytes(VREX_TEST_TEXTREL_SO);
    const ElfFile elf(bytes);
    const SectionListing s = ExtractSection(elf, ".text");
    ExpectAscendingInside(s);
    std::map<std::string, int> calls;
    for (const auto &f : s.fixups) {
        if (f.off > 0 && s.code[f.off - 1] == 0xe8) {
            ++calls[s.names[f.number]];
        }
    }
    EXPECT_EQ(calls["puts"], 2);
    EXPECT_EQ(calls["strlen"], 1);
    // The relocations of other sections stay out, and so do the ones
    // without a symbol (R_386_RELATIVE) that lie elsewhere.
    for (const auto &f : s.fixups) {
        EXPECT_LT(f.off, s.code.size());
    }
    // The jump table's entries are relative to the load address (no symbol,
    // no name); the handler table holds two addresses of pick.
    const SectionListing data = ExtractSection(elf, ".rodata");
    int to_pick = 0;
    int unnamed = 0;
    for (const auto &f : data.fixups) {
        to_pick += data.names[f.number] == "pick";
        unnamed += data.names[f.number].empty();
    }
    EXPECT_EQ(to_pick, 2);
    EXPECT_EQ(unnamed, 7);
}

class DamagedObject : public ::testing::TestWithParam<vrextest::CorruptCase> {};

TEST_P(DamagedObject, IsRejectedWithOneLine) {
    const vrextest::CorruptCase &c = GetParam();
    try {
        const ElfFile elf(c.bytes);
        (void)ExtractSection(elf, ".text");
        FAIL() << "accepted";
    } catch (const InputError &e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(c.message), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

std::vector<vrextest::CorruptCase> Cases() { return vrextest::CorruptCases(vrextest::ReadBytes(VREX_TEST_OBJECT)); }

INSTANTIATE_TEST_SUITE_P(Reader, DamagedObject, ::testing::ValuesIn(Cases()),
                         [](const auto &param_info) { return param_info.param.name; });

// Every prefix of a real object either parses or is rejected; none reads
// past what it was given (ASan watches the reads).
TEST_F(RealObject, EveryTruncationIsHandled) {
    for (size_t n = 0; n < bytes_.size(); n += 7) {
        const std::vector<uint8_t> part(bytes_.begin(), bytes_.begin() + n);
        try {
            const ElfFile elf(part);
            (void)ExtractSection(elf, ".text");
            ADD_FAILURE() << "a truncated object of " << n << " bytes was accepted";
        } catch (const InputError &) {
        }
    }
}

} // namespace
