// The command line of velt-view.
#include <gtest/gtest.h>

#include "options.h"

namespace veltview {
namespace {

// Checks ParseViewSpec and ParseOptions on their own, with no viewer started. Good input is judged
// by the fields it fills, and most wrong input by a telling part of the error, so the wording
// around it may change. A view is an optional "ack,", a range LOW-HIGH and a PATTERN, which is the
// rest of the text, commas and dashes included. One Options is parsed into several times, so each
// successful call has to give the result of its own arguments alone.
TEST(ViewSpec, GoodSpecs) {
    struct Case {
        const char *text;
        bool ack;
        uint32_t lo, hi;
        const char *pattern;
    } cases[] = {
        {"0-4294967295,<", false, 0, 4294967295u, "<"},
        {"5-5,/usr/bin/app", false, 5, 5, "/usr/bin/app"},
        {"ack,1-10,<all", true, 1, 10, "<all"},
        {"0-0,/odd,path-with,commas", false, 0, 0, "/odd,path-with,commas"},
    };
    for (const Case &c : cases) {
        ViewSpec s;
        std::string error;
        ASSERT_TRUE(ParseViewSpec(c.text, s, error)) << c.text << ": " << error;
        EXPECT_EQ(s.acknowledge, c.ack) << c.text;
        EXPECT_EQ(s.lowest, c.lo) << c.text;
        EXPECT_EQ(s.highest, c.hi) << c.text;
        EXPECT_EQ(s.pattern, c.pattern) << c.text;
    }
}

TEST(ViewSpec, BadSpecsSayWhatIsWrong) {
    // The levels are plain digits within 32 bits: 4294967296 is one too many, and a sign or a
    // missing bound is refused. The word ack counts only in lower case and in front of the range;
    // "ACK" is read as levels, and an ack after the range becomes part of the PATTERN.
    struct Case {
        std::string text;
        const char *reason;
    } cases[] = {
        {"0-10", "no PATTERN"},
        {"0-10,", "PATTERN is empty"},
        {"10-0,<", "lowest level is above"},
        {"0-4294967296,<", "levels must be"},
        {"-5,<", "levels must be"},
        {"5,<", "levels must be"},
        {"a-b,<", "levels must be"},
        {"+1-2,<", "levels must be"},
        {"ack,<", "no PATTERN"},
        {"ACK,0-1,<", "levels must be"},
        {"0-1,/" + std::string(259, 'p'), "longer than 259"},
        // Patterns are whole paths: a name, a relative path or a misplaced
        // ack would never match, and are refused with the form that would.
        {"0-9,basic", "no full path; give the program's whole path (such as /usr/bin/basic) or <"},
        {"3-7,ack,x", "the PATTERN \"ack,x\" is no full path; give the program's whole path, from /, or <"},
        {"0-9,bin/app", "no full path; give the program's whole path, from /, or <"},
        {"0-9, /usr/bin/app", "no full path"},
    };
    for (const Case &c : cases) {
        ViewSpec s;
        std::string error;
        EXPECT_FALSE(ParseViewSpec(c.text, s, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " gave: " << error;
    }
    // The longest PATTERN that passes: the slash and 258 characters make 259. The table above has
    // one character more, 260, and is refused.
    ViewSpec s;
    std::string error;
    EXPECT_TRUE(ParseViewSpec("0-1,/" + std::string(258, 'p'), s, error)) << error;
}

TEST(Options, DefaultsAndEveryOption) {
    Options o;
    std::string error;
    ASSERT_TRUE(ParseOptions({}, o, error)) << error;
    ASSERT_EQ(o.views.size(), 1u);
    EXPECT_EQ(o.views[0].lowest, 0u);
    EXPECT_EQ(o.views[0].highest, 4294967295u);
    EXPECT_EQ(o.views[0].pattern, "<");
    EXPECT_FALSE(o.views[0].acknowledge);
    EXPECT_FALSE(o.json);
    EXPECT_EQ(o.count, 0u);
    EXPECT_EQ(o.bufferBytes, 256u << 20);

    struct Size {
        // The suffixes are powers of 1024: 64K is 65536 and 2G is 2147483648, which no longer fits
        // a signed 32-bit number.
        const char *text;
        uint64_t bytes;
    } sizes[] = {{"65536", 65536}, {"64K", 65536}, {"64k", 65536}, {"300M", 300ull << 20}, {"2G", 2ull << 30}};
    for (const Size &z : sizes) {
        ASSERT_TRUE(ParseOptions({"--buffer", z.text}, o, error)) << z.text << ": " << error;
        EXPECT_EQ(o.bufferBytes, z.bytes) << z.text;
    }

    ASSERT_TRUE(ParseOptions({"--view", "1-2,<", "--json", "--view=ack,3-4,/bin/x", "--count", "7"}, o, error))
        << error;
    // Two views and not three: the default view stands only when none is given, and those of the
    // earlier parses are gone. Both spellings, "--view X" and "--view=X", add to the same list in
    // order.
    ASSERT_EQ(o.views.size(), 2u);
    EXPECT_EQ(o.views[0].highest, 2u);
    EXPECT_TRUE(o.views[1].acknowledge);
    EXPECT_EQ(o.views[1].pattern, "/bin/x");
    EXPECT_TRUE(o.json);
    EXPECT_EQ(o.count, 7u);

    // The largest 64-bit count, 2^64 - 1, must be taken exactly; the twenty nines in the next test
    // overflow and are refused.
    ASSERT_TRUE(ParseOptions({"--count=18446744073709551615"}, o, error)) << error;
    EXPECT_EQ(o.count, 18446744073709551615u);
    ASSERT_TRUE(ParseOptions({"-h"}, o, error));
    EXPECT_TRUE(o.help);
}

TEST(Options, WrongCommandLines) {
    // 63K is 64512 bytes, just below the least size of 65536. 99999999999G is about 1.07e20 bytes,
    // more than 64 bits hold, so the multiplication by the suffix has to be checked for overflow
    // as well as the digits.
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{"--count", "0"}, "at least 1"},
        {{"--count", "-1"}, "at least 1"},
        {{"--count", "99999999999999999999"}, "at least 1"},
        {{"--count"}, "needs a value"},
        {{"--buffer", "63K"}, "at least 64K"},
        {{"--buffer", "1T"}, "at least 64K"},
        {{"--buffer", "K"}, "at least 64K"},
        {{"--buffer", "99999999999G"}, "at least 64K"},
        {{"--buffer"}, "needs a value"},
        {{"--view"}, "needs a value"},
        {{"--view", "1-0,<"}, "above"},
        {{"--json=1"}, "takes no value"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"stray"}, "unexpected argument"},
    };
    for (const Case &c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(ParseOptions(c.args, o, error)) << c.args[0];
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.args[0] << " gave: " << error;
    }
    std::vector<std::string> many;
    for (int i = 0; i < 33; ++i) {
        many.push_back("--view");
        many.push_back("0-1,<");
    }
    Options o;
    std::string error;
    EXPECT_FALSE(ParseOptions(many, o, error));
    EXPECT_EQ(error, "at most 32 views");
    // Each view takes two arguments, so 64 of them are 32 views, exactly the limit, where the 33
    // above were one too many.
    many.resize(64);
    EXPECT_TRUE(ParseOptions(many, o, error)) << error;
    EXPECT_EQ(o.views.size(), 32u);
}

} // namespace
} // namespace veltview
