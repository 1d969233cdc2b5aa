// The page's token and the options of the page, the record and the replay.
#include <gtest/gtest.h>

#include <set>

#include "options.h"
#include "web/token.h"

namespace veltview {
namespace {

// Exercises the page's token and the web options in-process, through NewToken, TokenMatches and
// ParseOptions, with no server started. The token tests work on plain strings, while the option
// tests run tables of command lines through ParseOptions. Good rows are checked by the fields they
// fill, wrong rows by the whole error text. Table rows get a fresh Options each, so one row's
// settings cannot help the next to pass.
TEST(TokenTest, RandomHexOfItsFullLength) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string t = NewToken();
        ASSERT_EQ(t.size(), 64u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 50u);
}

TEST(TokenTest, OnlyTheWholeTokenMatches) {
    std::string t = NewToken();
    EXPECT_TRUE(TokenMatches(t, t));
    std::string last = t;
    // Picking 'b' when the character is already 'a' makes sure that the copy differs, while it
    // stays hex and 64 long.
    last.back() = last.back() == 'a' ? 'b' : 'a';
    std::string first = t;
    first.front() = first.front() == 'a' ? 'b' : 'a';
    // Near misses: empty, one digit off at either end, one short, one long, doubled, and the right
    // length filled with zero bytes. A comparison that stopped at the shorter length would let the
    // 63 and 65 character ones through.
    for (const std::string &wrong : {std::string(), last, first, t.substr(0, 63), t + "0", t + t, std::string(64, '\0')}) {
        EXPECT_FALSE(TokenMatches(t, wrong)) << wrong;
    }
    EXPECT_FALSE(TokenMatches("", "")) << "no token lets nobody in";
}

TEST(WebOptionsTest, ServeRecordAndReplay) {
    struct Case {
        std::vector<std::string> args;
        std::string address;
        uint16_t port;
    } cases[] = {
        {{"--serve", "8080"}, "127.0.0.1", 8080},
        {{"--serve=0"}, "127.0.0.1", 0},
        {{"--serve", "0.0.0.0:9"}, "0.0.0.0", 9},
        {{"--serve", "[::1]:65535"}, "::1", 65535},
        {{"--serve", "localhost:80", "--quiet"}, "localhost", 80},
    };
    for (const Case &c : cases) {
        Options o;
        std::string error;
        ASSERT_TRUE(ParseOptions(c.args, o, error)) << c.args[0] << ": " << error;
        EXPECT_TRUE(o.web.serve);
        EXPECT_EQ(o.web.address, c.address);
        EXPECT_EQ(o.web.port, c.port);
    }
    Options o;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--record", "a.db", "--json"}, o, error)) << error;
    EXPECT_EQ(o.web.record, "a.db");
    EXPECT_FALSE(o.web.serve);
    // This reuses o, whose record is still "a.db" from the parse before. --replay and --record
    // exclude each other, so the parse passes only if leftovers of an earlier call do not count.
    ASSERT_TRUE(ParseOptions({"--replay", "a.db", "--serve", "1234"}, o, error)) << error;
    EXPECT_EQ(o.web.replay, "a.db");
}

TEST(WebOptionsTest, WrongOnes) {
    struct Case {
        std::vector<std::string> args;
        const char *error;
    } cases[] = {
        {{"--serve", "65536"}, "--serve \"65536\": PORT must be a whole number from 0 to 65535"},
        {{"--serve", "host:"}, "--serve \"host:\": PORT must be a whole number from 0 to 65535"},
        {{"--serve", ":80"}, "--serve \":80\": the address before the colon is empty"},
        {{"--serve", "::1:80"}, "--serve \"::1:80\": an IPv6 address is written [ADDR]:PORT"},
        {{"--serve", "a b:80"}, "--serve \"a b:80\": the address holds a character that no host name or address has"},
        {{"--serve", "1", "--serve", "2"}, "only one --serve"},
        {{"--record", ""}, "--record: FILE is empty"},
        {{"--replay", "a", "--view", "1-2,<"},
         "--replay reads a recording: --view, --count, --forward and --record do not go with it"},
        {{"--replay", "a", "--record", "b"},
         "--replay reads a recording: --view, --count, --forward and --record do not go with it"},
        {{"--quiet"}, "--quiet, --facility, --forward-buffer, --drain-ms and the --tls- options need --forward"},
        {{"--serve"}, "option --serve needs a value"},
    };
    for (const Case &c : cases) {
        Options o;
        std::string error;
        EXPECT_FALSE(ParseOptions(c.args, o, error)) << c.args[0];
        EXPECT_EQ(error, c.error);
    }
}

} // namespace
} // namespace veltview
