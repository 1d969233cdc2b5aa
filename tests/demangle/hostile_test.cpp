// Texts built to make a parser recurse without end or work without end.
// Each must complete and give its documented result; none is timed here.
#include <gtest/gtest.h>

#include <pthread.h>

#include <string>

#include "kerv/demangle.h"
#include "kerv/names.hpp"
#include "parser.hpp"

using namespace kerv;

namespace {

std::string Repeat(const std::string &s, std::size_t n) {
    std::string r;
    r.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) r += s;
    return r;
}

std::string TextOf(const std::string &mangled, uint32_t options = RegularNames) {
    KervName *name = demangle(mangled.c_str(), nullptr, options);
    std::string t = name == nullptr ? "(none)" : text(name);
    erase(name);
    return t;
}

std::size_t ArenaBytes() {
    std::size_t n = 0;
    for (const Space::Block *b = ScratchSpace().FirstBlock(); b != nullptr; b = b->next) n += b->size;
    return n;
}

// Chains of declarators are no nesting: they decode at any length, in time
// and text linear in it.  Function types nest, and stop at the depth bound.
TEST(Hostile, PointerChainsDecodeAtAnyLengthFunctionTypesStopAtTheBound) {
    EXPECT_EQ(TextOf("f__F" + Repeat("P", 200) + "c"), "f(char" + Repeat("*", 200) + ")");
    const std::string chain = TextOf("f__F" + Repeat("PCRP", 50000) + "Cc");
    EXPECT_TRUE(chain == "f(const char" + Repeat("*& const*", 50000) + ")") << chain.substr(0, 100);
    EXPECT_EQ(TextOf("f__F" + Repeat("PF", 100000) + "c"), "(none)");
}

TEST(Hostile, TemplateNestingParsesUpToTheDepthBoundAndNoFurther) {
    EXPECT_EQ(TextOf("f__F" + Repeat("3FooXT", 20) + "i" + Repeat("_", 20)),
              "f(" + Repeat("Foo<", 20) + "int>" + Repeat(" >", 19) + ")");
    const std::size_t deep = 100000;
    EXPECT_EQ(TextOf("f__F" + Repeat("3FooXT", deep) + "i" + Repeat("_", deep)), "(none)");
}

TEST(Hostile, NestedAddressArgumentsParseUpToTheDepthBound) {
    std::string inner = "g__Fi";
    std::string expected = "g(int)";
    for (int level = 0; level < 20; ++level) {
        inner = "h__3FooXA" + std::to_string(inner.size()) + inner + "_Fv";
        expected = "Foo<&" + expected + ">::h()";
    }
    EXPECT_EQ(TextOf(inner), expected);
    for (int level = 20; level < 400; ++level) inner = "h__3FooXA" + std::to_string(inner.size()) + inner + "_Fv";
    EXPECT_EQ(TextOf(inner), "(none)");
}

// d levels of template nesting, each a member pointer of a template class with
// a long local prefix: the prefix is skipped and not shown, so the texts stay
// short and the allowance is no limit; only the depth bound is.
std::string MemberTemplates(uint32_t d) {
    return "f__F" + Repeat("ML" + std::string(200, 'f') + "_1aXT", d) + "i" + Repeat("_i", d);
}

// The top-level name is one level, each template argument list one more.
TEST(Hostile, DepthBoundCountsNestingExactly) {
    EXPECT_NE(TextOf(MemberTemplates(Parser::MaxDepth - 1)), "(none)");
    EXPECT_EQ(TextOf(MemberTemplates(Parser::MaxDepth)), "(none)");
    // A chain inside the deepest level takes nothing from the bound.
    std::string deepest = MemberTemplates(Parser::MaxDepth - 1);
    deepest.insert(deepest.find("XTi") + 2, Repeat("P", 300));
    EXPECT_NE(TextOf(deepest), "(none)");
}

struct StackRun {
    std::string mangled;
    bool parsed = false;
};

// The deepest name that parses, on a thread whose stack is what the bound was
// sized for: 256 KiB for the parse, and room for the thread itself.  Builds
// without optimisation or with sanitizers have larger frames.
TEST(Hostile, DeepestNameFitsTheStackTheBoundWasSizedFor) {
#if defined(__OPTIMIZE__) && !defined(__SANITIZE_ADDRESS__)
    const std::size_t stack = (256u + 32u) << 10;
#else
    const std::size_t stack = 8u << 20;
#endif
    StackRun run{MemberTemplates(Parser::MaxDepth - 1)};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        auto *r = static_cast<StackRun *>(arg);
        KervName *name = demangle(r->mangled.c_str(), nullptr, RegularNames);
        r->parsed = name != nullptr;
        erase(name);
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(run.parsed);
}

// Every level repeats the previous level's type 28 times through back-
// references, in a few characters: the text would grow as 28 to the power of
// the depth.  The parse runs out of its allowance and gives no name.
TEST(Hostile, BackReferencesCannotBlowUpTheText) {
    std::string type = "i";
    for (int level = 0; level < 40; ++level) type = "PF" + type + "N91N91N91_v";
    EXPECT_EQ(TextOf("f__F" + type + "N91N91N91"), "(none)");
    EXPECT_EQ(TextOf("f__F" + type, RegularNames | ParameterText), "(none)");
    EXPECT_LT(ArenaBytes(), 64u << 20) << "the arena stays near the allowance";

    // A few levels are ordinary and parse in full.
    std::string small = "i";
    for (int level = 0; level < 2; ++level) small = "PF" + small + "T1_v";
    EXPECT_EQ(TextOf("f__F" + small + "T1"),
              "f(void(*)(void(*)(int,int),void(*)(int,int)),void(*)(void(*)(int,int),void(*)(int,int)))");
}

// Every "__" starts a qualifier attempt that reads all the template
// arguments behind it before it fails: work quadratic in the length.
TEST(Hostile, SeparatorSearchCannotTurnQuadratic) {
    EXPECT_EQ(TextOf("x__Q2_1aX" + Repeat("A8__Q2_1aX", 10) + "Z"), "(none)");
    EXPECT_EQ(TextOf("x__Q2_1aX" + Repeat("A8__Q2_1aX", 30000) + "Z"), "(none)");
    // The same with a long run of digits in every unit, which each attempt
    // scans again.
    const std::string unit = "TA" + std::string(2000, '7') + "_iA8__Q2_1aX";
    EXPECT_EQ(TextOf("x__Q2_1aX" + Repeat(unit, 1000) + "Z"), "(none)");
}

// A class count is only a promise: nothing is set aside for it before the
// classes have been read.
TEST(Hostile, LargeClassCountsReserveNothing) {
    Space space; // an arena of its own, so that its size says what this parse took
    Draft d;
    uint32_t rest = 0;
    std::string text = Repeat("__Q99999_1a", 20000);
    text.insert(text.begin(), 'x');
    EXPECT_FALSE(Parser::Top(space, text.c_str(), RegularNames, d, rest, true));
    std::size_t bytes = 0;
    for (const Space::Block *b = space.FirstBlock(); b != nullptr; b = b->next) bytes += b->size;
    EXPECT_LT(bytes, 64u << 10);
}

TEST(Hostile, LongOrdinaryInputsStillParse) {
    const std::size_t n = 200000;
    KervName *name = demangle(("f__F" + Repeat("i", n)).c_str(), nullptr, RegularNames | ParameterText);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(nArguments(name), static_cast<int32_t>(n));
    EXPECT_STREQ(argumentText(name, n - 1), "int");
    EXPECT_EQ(std::string(text(name)).size(), 2 + 4 * n);
    erase(name);

    name = demangle(("f__FPc" + Repeat("T1", n)).c_str(), nullptr, RegularNames | ParameterText);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(nArguments(name), static_cast<int32_t>(n + 1));
    erase(name);

    EXPECT_EQ(TextOf(Repeat("a", 1 << 20)), "(none)");
    EXPECT_EQ(TextOf(Repeat("_", 1 << 20), RegularNames | ClassNames | SpecialNames), "(none)");
    EXPECT_EQ(TextOf("f__Q4294967295_" + Repeat("1a", 1000) + "Fv"), "(none)");
}

TEST(Hostile, TextsBeyondTheIndexableLengthAreNoNames) {
    std::string huge = "f__Fi" + std::string((1u << 26) - 5, 'i');
    const char *rest = nullptr;
    EXPECT_EQ(demangle(huge.c_str(), &rest, RegularNames), nullptr);
    EXPECT_EQ(rest, huge.c_str() + huge.size());
}

} // namespace
