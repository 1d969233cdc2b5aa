// The word splitter fed in blocks of every size: the output must not depend
// on where the blocks end.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "stream.hpp"

namespace {

using kervfilt::Output;
using kervfilt::WordFilter;
using namespace std::string_literals;

// Takes the words that begin with "n" and writes them in brackets; records
// every word offered, as the library would see it.
class BracketReplacer final : public kervfilt::Replacer {
public:
    bool Replace(const char *word, std::size_t length, Output &out) override {
        offered.emplace_back(word, length);
        terminated = terminated && word[length] == '\0';
        if (length == 0 || word[0] != 'n') return false;
        out.Put('[');
        out.Put(word, length);
        out.Put(']');
        return true;
    }
    std::vector<std::string> offered;
    bool terminated = true;
};

// The bytes that can stand in a name, written out plainly.
bool NameByte(unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '$'; }

// The rule written out plainly: words are runs of name bytes, long ones left alone.
std::string Expected(const std::string &in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        if (!NameByte(static_cast<unsigned char>(in[i]))) {
            out += in[i++];
            continue;
        }
        std::size_t j = i;
        while (j < in.size() && NameByte(static_cast<unsigned char>(in[j]))) ++j;
        std::string word = in.substr(i, j - i);
        if (word[0] == 'n' && word.size() <= WordFilter::kMaxWord)
            out += "[" + word + "]";
        else
            out += word;
        i = j;
    }
    return out;
}

// Runs the filter over input in blocks of the given size, into a temporary file;
// with writable, on blocks that it may write to, each checked unchanged after.
std::string Filter(const std::string &input, std::size_t block, BracketReplacer &r, bool writable = false) {
    FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    {
        Output out(fileno(f), 4096);
        WordFilter filter(r, out);
        for (std::size_t at = 0; at < input.size(); at += block) {
            const std::size_t n = std::min(block, input.size() - at);
            if (!writable) {
                filter.Feed(input.data() + at, n);
                continue;
            }
            std::vector<char> copy(input.begin() + static_cast<std::ptrdiff_t>(at),
                                   input.begin() + static_cast<std::ptrdiff_t>(at + n));
            filter.Feed(copy.data(), n);
            EXPECT_EQ(std::string(copy.data(), n), input.substr(at, n)) << "the block was left changed";
        }
        filter.Finish();
        EXPECT_TRUE(out.Flush());
    }
    std::string result;
    std::rewind(f);
    char buf[65536];
    for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, f)) > 0;) result.append(buf, got);
    std::fclose(f);
    return result;
}

// before, n bytes c, after: built by appending, which optimisers follow
// without false alarms about overlapping copies.
std::string Run(const char *before, std::size_t n, char c, const char *after) {
    std::string s(before);
    s.append(n, c);
    s.append(after);
    return s;
}

std::vector<std::string> Inputs() {
    const std::size_t max = WordFilter::kMaxWord;
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    // Bytes next to the ranges of name bytes, each at every place of a long run.
    std::string edges;
    for (char c : "/:@[`{^.-\x7f\x80\xc1\xe1\xff"s)
        for (int at = 0; at < 40; ++at) { // both halves of a 32-byte scan and the 16-byte one
            edges += 'n';
            edges.append(static_cast<std::size_t>(at), 'z');
            edges += c;
            edges.append("n_$Z09az");
            edges.append(20, 'q');
            edges += ' ';
        }
    return {
        every,
        every + every,
        edges,
        "(nfoo__3BarFv) nfoo+0x12, <n> a.nb$c n\xc3\xa9n",
        "",
        "name",
        "  name other\tnext\r\n",
        "n1 n2\0n3\v\fn4\r"s,
        "a\x01n\x08 n\x0e\x1f nine_bytes n\xff\xfe\x80",
        "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn xxxxxxxxxxxxxxxxxxxxxxxx\n",
        Run("n", max - 1, 'x', " n"),     // the longest word taken
        Run("n", max, 'x', " n"),         // one byte too long
        Run("n", 3 * max, 'y', "\nnext"), // far too long, across blocks
        Run("x ", max + 5, 'n', ""),      // too long at the very end
    };
}

class BlockSize : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockSize, OutputDoesNotDependOnBlocks) {
    for (const std::string &input : Inputs()) {
        BracketReplacer writableReplacer;
        EXPECT_EQ(Filter(input, GetParam(), writableReplacer, true), Expected(input))
            << "writable blocks, input of " << input.size() << " bytes";
        EXPECT_TRUE(writableReplacer.terminated);
        BracketReplacer r;
        std::string got = Filter(input, GetParam(), r);
        EXPECT_EQ(got, Expected(input)) << "input of " << input.size() << " bytes";
        EXPECT_TRUE(r.terminated);
        for (const std::string &w : r.offered) {
            EXPECT_FALSE(w.empty());
            EXPECT_LE(w.size(), WordFilter::kMaxWord);
            for (char c : w) EXPECT_TRUE(NameByte(static_cast<unsigned char>(c))) << w;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stream, BlockSize,
                         ::testing::Values(1, 2, 3, 7, 8, 9, 15, 16, 17, 4095, 65536, 65537, 1u << 20),
                         [](const ::testing::TestParamInfo<std::size_t> &c) {
                             return "blocks_of_" + std::to_string(c.param);
                         });

TEST(Stream, OutputReportsTheFailedWrite) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    {
        Output out(fd, 16);
        out.Put(std::string(100, 'x').data(), 100);
        EXPECT_FALSE(out.Flush());
        EXPECT_EQ(out.Error(), ENOSPC);
    }
    close(fd);
}

TEST(Stream, ReserveGrowsForLargeResults) {
    FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        Output out(fileno(f), 8);
        out.Put("ab", 2);
        char *p = out.Reserve(100);
        std::memset(p, 'z', 100);
        out.Commit(100);
        out.Put('!');
        ASSERT_TRUE(out.Flush());
    }
    std::rewind(f);
    std::string got(200, '\0');
    got.resize(std::fread(got.data(), 1, got.size(), f));
    std::fclose(f);
    EXPECT_EQ(got, "ab" + std::string(100, 'z') + "!");
}

} // namespace
