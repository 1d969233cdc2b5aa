// The block rules of the scratch arena and the growth rules of the buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kerv/demangle.h"
#include "kerv/names.hpp"

using namespace kerv;

namespace {

// Sizes are gathered along the next links, so a comparison shows both how many blocks exist and
// where a new one was linked, not when it was allocated.
std::vector<std::size_t> Chain(const Space &s) {
    std::vector<std::size_t> sizes;
    for (const Space::Block *b = s.FirstBlock(); b != nullptr; b = b->next) sizes.push_back(b->size);
    return sizes;
}

TEST(Space, ResetOfAFreshArenaInitialisesOneNormalBlock) {
    Space s;
    EXPECT_FALSE(s.Initialized());
    s.Reset();
    EXPECT_TRUE(s.Initialized());
    EXPECT_EQ(Chain(s), std::vector<std::size_t>{Space::ElementSize});
    EXPECT_EQ(Space::ElementSize, 256u);
    EXPECT_EQ(s.BytesLeft(), 256u);
    EXPECT_EQ(s.CurrentBlock(), s.FirstBlock());
}

TEST(Space, BytesAreHandedOutInOrderWithoutPadding) {
    Space s;
    s.Reset();
    char *a = static_cast<char *>(s.Allocate(3));
    char *b = static_cast<char *>(s.Allocate(5));
    EXPECT_EQ(b, a + 3);
    EXPECT_EQ(s.BytesLeft(), 248u);
    EXPECT_EQ(a, s.FirstBlock()->data);
}

TEST(Space, AnOversizedRequestTakesTwiceItsSize) {
    Space s;
    s.Reset();
    s.Allocate(200);
    // With 200 of 256 bytes used, 300 does not fit in the remaining 56. It is also more than a
    // normal block holds, so the new block gets 2 * 300 = 600 bytes and keeps 300 free.
    s.Allocate(300);
    EXPECT_EQ(Chain(s), (std::vector<std::size_t>{256, 600}));
    EXPECT_EQ(s.CurrentBlock(), s.FirstBlock()->next);
    EXPECT_EQ(s.BytesLeft(), 300u);
}

TEST(Space, ASmallRequestThatDoesNotFitTakesANormalBlock) {
    Space s;
    s.Reset();
    s.Allocate(200);
    // 100 exceeds the 56 bytes left but not a normal block, so there is no doubling and 256 - 100
    // = 156 remain.
    s.Allocate(100);
    EXPECT_EQ(Chain(s), (std::vector<std::size_t>{256, 256}));
    EXPECT_EQ(s.BytesLeft(), 156u);
}

TEST(Space, AfterResetTheFollowingBlockIsReusedWhenLargeEnough) {
    Space s;
    s.Reset();
    s.Allocate(200);
    s.Allocate(300); // chain 256, 600
    // Reset returns to the first block but keeps the chain, which is what lets the 600-byte block
    // be used again below.
    s.Reset();
    EXPECT_EQ(s.CurrentBlock(), s.FirstBlock());
    EXPECT_EQ(s.BytesLeft(), 256u);
    s.Allocate(200);
    void *p = s.Allocate(500);
    EXPECT_EQ(Chain(s), (std::vector<std::size_t>{256, 600})) << "no new block";
    EXPECT_EQ(p, s.FirstBlock()->next->data);
    EXPECT_EQ(s.BytesLeft(), 100u);
}

TEST(Space, ANewBlockGoesInFrontOfATooSmallFollower) {
    Space s;
    s.Reset();
    s.Allocate(200);
    s.Allocate(300); // chain 256, 600
    s.Reset();
    s.Allocate(200);
    // Neither the 56 bytes left nor the 600-byte follower can hold 700, so a block of 1400 is
    // linked between the two.
    s.Allocate(700);
    EXPECT_EQ(Chain(s), (std::vector<std::size_t>{256, 1400, 600}));
    // The old follower stays in the chain and serves the next request that
    // does not fit.
    s.Allocate(650);
    // The 650 bytes left only 50 of the 1400-byte block, so this request moves on to the 600-byte
    // follower.
    s.Allocate(60);
    EXPECT_EQ(Chain(s), (std::vector<std::size_t>{256, 1400, 600}));
    EXPECT_EQ(s.CurrentBlock()->size, 600u);
}

TEST(Space, RecordsAreAligned) {
    Space s;
    s.Reset();
    s.Allocate(3);
    auto p = reinterpret_cast<std::uintptr_t>(s.Allocate(16, 8));
    EXPECT_EQ(p % 8, 0u);
    s.Allocate(250); // the padding would not fit: a fresh block
    // The 250 bytes leave six of their 256-byte block, fewer than this record needs, so alignment
    // is checked at a block's start as well as after an odd offset.
    auto q = reinterpret_cast<std::uintptr_t>(s.Allocate(8, 8));
    EXPECT_EQ(q % 8, 0u);
}

// A fresh process starts with an uninitialised arena; its first parse
// initialises it with one 256-byte block.
TEST(SpaceDeathTest, FirstDemangleOfAProcessInitialisesTheArena) {
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // a freshly started child
    // A failed expectation inside the child would not reach the parent, so the three conditions
    // travel in the exit status. The empty pattern accepts whatever the child prints.
    EXPECT_EXIT(
        {
            bool fresh = !ScratchSpace().Initialized();
            KervName *n = demangle("f__Fi", nullptr, RegularNames);
            bool one = ScratchSpace().Initialized() && ScratchSpace().FirstBlock()->size == 256;
            erase(n);
            std::exit(fresh && one && n != nullptr ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(Buffer, StartsEmptyInA32ByteBlock) {
    Space s;
    // Nothing resets the arena first: using the buffer initialises it, and the 32 bytes come out
    // of its first block.
    Buffer b(s);
    EXPECT_EQ(b.Capacity(), 32u);
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_STREQ(b.Text(), "");
    EXPECT_EQ(s.BytesLeft(), 256u - 32u);
}

TEST(Buffer, OneCharacterAtATimeDoublesAtThe32ndCharacter) {
    Space s;
    Buffer b(s);
    std::string expected;
    const char *first = b.Text();
    for (int i = 0; i < 31; ++i) {
        char c = static_cast<char>('a' + i % 26);
        b.Append(c);
        expected += c;
    }
    EXPECT_EQ(b.Capacity(), 32u);
    // Both sides are character pointers, so this compares addresses: 31 characters and the
    // terminator fill the 32 bytes without a move.
    EXPECT_EQ(b.Text(), first);
    b.Append('!');
    expected += '!';
    EXPECT_EQ(b.Capacity(), 64u);
    // Growth moves the text, so a pointer taken from Text() earlier must not be used after an
    // Append.
    EXPECT_NE(b.Text(), first);
    EXPECT_EQ(b.Text(), expected);
    EXPECT_EQ(b.Length(), 32u);
}

TEST(Buffer, TextAppendGrowsToTwiceOrToWhatIsNeeded) {
    Space s;
    Buffer b(s);
    b.Append("");
    EXPECT_EQ(b.Capacity(), 32u);
    std::string forty(40, 'x');
    b.Append(forty.c_str());
    EXPECT_EQ(b.Capacity(), 64u); // twice the old capacity is larger than 41
    std::string hundred(100, 'y');
    b.Append(hundred.c_str());
    EXPECT_EQ(b.Capacity(), 141u); // 140 characters and the terminator exceed 128
    b.Append("z");
    // One more character needs 142 bytes, and twice 141 is larger.
    EXPECT_EQ(b.Capacity(), 282u);
    EXPECT_EQ(b.Text(), forty + hundred + "z");
    EXPECT_EQ(b.Length(), 141u);
    std::string exact(31, 'q');
    Buffer c(s);
    c.Append(exact.c_str());
    EXPECT_EQ(c.Capacity(), 32u); // 31 characters and the terminator fit
}

} // namespace
