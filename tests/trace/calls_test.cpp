// The trace calls over the test platform: what each sends to which views, and
// the guard that turns a bad pointer from the application into a return.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "calls_fixture.h"
#include "velt.h"

namespace {

using calls::Message;
using calls::TracedProcess;
using veltplat::fake::Entry;

// The header takes 32 bytes, so a text of 2015 characters and its terminator fill this room
// exactly.
constexpr ULONG kPayloadRoom = VELT_TEXT_BLOCK_SIZE - VELT_HEADER_SIZE; // 2016

// Stops at the first zero byte, which drops the terminator that cbPayload counts. Bytes after an
// embedded zero would be lost too, so the tests of cut texts and hex dumps compare payload itself.
std::string Text(const Message &m) { return std::string(m.payload.c_str()); }

class TraceCalls : public TracedProcess {};

// Attaching in SetUp may already have used these entry points, so the test compares counts from
// before and after the calls instead of expecting zero. Equal counts show that without a view no
// guard is set, no lock is requested and no block is allocated.
TEST_F(TraceCalls, WithoutAViewerEveryCallReturnsAtOnce) {
    int32_t (*handler)(VELT_ERROR_INFO *) = [](VELT_ERROR_INFO *) -> int32_t { return 0; };
    unsigned guards = fake.Calls(Entry::DosSetExceptionHandler);
    unsigned requests = fake.Calls(Entry::DosRequestMutexSem);
    unsigned allocs = fake.Calls(Entry::DosAllocSharedMem);

    Tracef(1, "%s", "nobody watches");
    HexTrace(1, "abc", 3);
    EXPECT_EQ(VELT_Ser("Book", "ledger.c", 12, 1), 0u);
    SetErrorInfo(handler);

    // The handler is stored all the same.
    EXPECT_EQ(velt::Proc().pfnErrorHandler, handler);
    EXPECT_EQ(fake.Calls(Entry::DosSetExceptionHandler), guards);
    EXPECT_EQ(fake.Calls(Entry::DosRequestMutexSem), requests);
    EXPECT_EQ(fake.Calls(Entry::DosAllocSharedMem), allocs);
    SetErrorInfo(nullptr);
    EXPECT_EQ(velt::Proc().pfnErrorHandler, nullptr);
}

TEST_F(TraceCalls, TracefSendsTheFormattedLineOnlyWithinTheLevels) {
    // Both ends of the range belong to it: 10 and 20 are sent, while 9 and 21, one step outside,
    // must not even cost an allocation.
    calls::View &view = AddView(10, 20);
    unsigned allocs = fake.Calls(Entry::DosAllocSharedMem);
    Tracef(9, "below");
    Tracef(21, "above");
    EXPECT_EQ(Sent(), 0u);
    EXPECT_EQ(fake.Calls(Entry::DosAllocSharedMem), allocs);

    Tracef(10, "order %d of %s: %5.2f", 17, "ledger", 2.5);
    Tracef(20, "last");
    std::vector<Message> got = Take(view);
    ASSERT_EQ(got.size(), 2u);
    // %5.2f pads 2.50 to five characters, hence the two spaces. The line has 25 characters, so
    // cbPayload is 26 and the queue element is 58 bytes long.
    EXPECT_EQ(Text(got[0]), "order 17 of ledger:  2.50");
    EXPECT_EQ(got[0].header.ucType, VELT_MSG_TEXT);
    EXPECT_EQ(got[0].header.ulLevel, 10u);
    EXPECT_EQ(got[0].header.ulSerial, 0u);
    EXPECT_EQ(got[0].header.cbPayload, std::strlen("order 17 of ledger:  2.50") + 1);
    EXPECT_EQ(got[0].cbElement, got[0].header.cbPayload + VELT_HEADER_SIZE);
    EXPECT_EQ(got[0].payload.back(), '\0');
    EXPECT_EQ(Text(got[1]), "last");
    EXPECT_EQ(got[1].header.ulLevel, 20u);
}

TEST_F(TraceCalls, ThreeViewsGetThreeBlocksWithConsecutiveSequenceNumbers) {
    calls::View &a = AddView(0, 9);
    calls::View &b = AddView(5, 5);
    // This view names the program by its path where the others use "<"; both patterns have to
    // match the traced process.
    calls::View &c = AddView(0, 100, calls::kProgram);
    AddView(6, 100); // not at level 5
    Tracef(5, "%s-%d", "line", 7);
    std::vector<ULONG> seqs;
    for (auto *v : {&a, &b, &c}) {
        std::vector<Message> got = Take(*v);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Text(got[0]), "line-7");
        seqs.push_back(got[0].header.ulSequence);
    }
    EXPECT_EQ(Sent(), 3u);
    // Sorted first because the order in which the views are served is not part of the test; only
    // three numbers without a gap are required.
    std::sort(seqs.begin(), seqs.end());
    EXPECT_EQ(seqs[1], seqs[0] + 1);
    EXPECT_EQ(seqs[2], seqs[1] + 1);
}

TEST_F(TraceCalls, TheTextIsFormattedOnceForEveryView) {
    calls::View &a = AddView(0, 9);
    calls::View &b = AddView(0, 9);
    // The caller's text changes once the first view has its message: the
    // second view gets a copy of the line as it was formatted before.
    char text[] = "first";
    // The copy is six bytes, five letters and the terminator, just the size of text. The hook
    // refers to this local array, so it is taken out again before the test body ends.
    fake.OnQueueWrite([&](const veltplat::fake::QueueWrite &) { std::memcpy(text, "later", 6); });
    Tracef(1, "%s", text);
    fake.OnQueueWrite(nullptr);
    std::vector<Message> first = Take(a);
    std::vector<Message> second = Take(b);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(Text(first[0]), "first");
    EXPECT_EQ(Text(second[0]), "first");
    EXPECT_EQ(second[0].header.cbPayload, first[0].header.cbPayload);
    EXPECT_NE(second[0].header.ulSequence, first[0].header.ulSequence);
}

TEST_F(TraceCalls, ALongTextIsCutToEndWithinItsBlock) {
    calls::View &view = AddView(0, 0);
    struct Row {
        size_t length;   // characters formatted
        // The terminator is not counted here. At 2015 the text just fits; at 2016 one character is
        // given up so that the payload still ends in a zero byte.
        size_t expected; // characters sent
    } rows[] = {{0, 0}, {2014, 2014}, {2015, 2015}, {2016, 2015}, {100000, 2015}};
    for (const Row &r : rows) {
        std::string text(r.length, 'x');
        // The last character differs from the rest, so a cut shows in the content as well as in
        // the length: E arrives at 2015 and is missing at 2016. An empty string has no back() to
        // write to.
        if (r.length > 0) {
            text.back() = 'E';
        }
        Tracef(0, "%s", text.c_str());
        std::vector<Message> got = Take(view);
        ASSERT_EQ(got.size(), 1u) << r.length;
        EXPECT_EQ(got[0].header.cbPayload, r.expected + 1) << r.length;
        EXPECT_LE(got[0].header.cbPayload, kPayloadRoom);
        EXPECT_EQ(got[0].payload, text.substr(0, r.expected) + std::string(1, '\0')) << r.length;
    }
}

TEST_F(TraceCalls, SerialNumbersGoToEveryViewAndRiseByOne) {
    calls::View &a = AddView(3, 3);
    calls::View &b = AddView(0, 4);
    // Level 3 lies in both ranges, so one call makes two messages, and both must carry the number
    // that was returned.
    ULONG first = VELT_Ser("BookOrder", "ledger.c", 421, 3);
    EXPECT_NE(first, 0u);
    for (auto *v : {&a, &b}) {
        std::vector<Message> got = Take(*v);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].header.ucType, VELT_MSG_CHECK);
        EXPECT_EQ(got[0].header.ulSerial, first);
        EXPECT_EQ(got[0].header.ulLevel, 3u);
        EXPECT_EQ(Text(got[0]), "BookOrder (ledger.c[421]) - check");
        EXPECT_EQ(got[0].header.cbPayload, std::strlen("BookOrder (ledger.c[421]) - check") + 1);
    }
    // No view at level 7: no number is taken.
    EXPECT_EQ(VELT_Ser("Other", "x.c", 1, 7), 0u);
    EXPECT_EQ(velt::Seg().ulSerial, first);
    // Level 4 reaches only view b. Getting first + 1 shows that the refused call at level 7 left
    // no gap, and the line number -5 must be printed with its sign.
    EXPECT_EQ(VELT_Ser("Next", "ledger.c", -5, 4), first + 1);
    std::vector<Message> got = Take(b);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(Text(got[0]), "Next (ledger.c[-5]) - check");
}

TEST_F(TraceCalls, HexTraceSendsTheBytesUnchanged) {
    calls::View &view = AddView(0, 9);
    // The zero bytes at the start and inside would end the data early if it were handled as a
    // string, so the expected value is built with an explicit length.
    const unsigned char bytes[] = {0x00, 0xff, 0x25, 0x73, 0x0a, 0x80, 0x00, 0x41};
    HexTrace(2, bytes, sizeof bytes);
    HexTrace(2, nullptr, 0);
    std::vector<Message> got = Take(view);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.ucType, VELT_MSG_HEX);
    EXPECT_EQ(got[0].header.ulLevel, 2u);
    EXPECT_EQ(got[0].payload, std::string(reinterpret_cast<const char *>(bytes), sizeof bytes));
    EXPECT_EQ(got[0].cbElement, sizeof bytes + VELT_HEADER_SIZE);
    // No bytes: a 32-byte block, payload length 0.
    EXPECT_EQ(got[1].header.cbPayload, 0u);
    EXPECT_EQ(got[1].cbElement, VELT_HEADER_SIZE);
}

TEST_F(TraceCalls, AHexTraceLargerThanTheLargestBlockSendsWhatFits) {
    calls::View &view = AddView(0, 9);
    constexpr ULONG kLargest = 0x100000;
    std::vector<unsigned char> bytes(3 * kLargest);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Adding i / 256 keeps the pattern from repeating every 256 bytes, so a copy displaced by
        // one such step would not compare equal.
        bytes[i] = static_cast<unsigned char>(i * 7 + i / 256);
    }
    HexTrace(1, bytes.data(), static_cast<ULONG>(bytes.size()));
    // A count near 2^32 must not wrap the block size round to a small block.
    HexTrace(1, bytes.data(), 0xFFFFFFF0u);
    std::vector<Message> got = Take(view);
    ASSERT_EQ(got.size(), 2u);
    for (const Message &m : got) {
        // 1048576 - 32 = 1048544 bytes of data; the header counts towards the largest block.
        EXPECT_EQ(m.header.cbPayload, kLargest - VELT_HEADER_SIZE);
        EXPECT_EQ(m.cbElement, kLargest);
        EXPECT_EQ(std::memcmp(m.payload.data(), bytes.data(), m.payload.size()), 0);
    }
}

TEST_F(TraceCalls, SetErrorInfoTellsTheViewsOfLevelZero) {
    // The two ranges meet between 0 and 1, so the empty result for the second view shows that the
    // notice goes out at level 0 and no higher.
    calls::View &zero = AddView(0, 0);
    calls::View &other = AddView(1, 9);
    int32_t (*handler)(VELT_ERROR_INFO *) = [](VELT_ERROR_INFO *) -> int32_t { return 1; };
    SetErrorInfo(handler);
    SetErrorInfo(nullptr);
    EXPECT_EQ(velt::Proc().pfnErrorHandler, nullptr);
    EXPECT_TRUE(Take(other).empty());
    std::vector<Message> got = Take(zero);
    ASSERT_EQ(got.size(), 2u);
    char expected[128];
    // The address differs from run to run, so the expected line is built with the same %p
    // conversion. For a null pointer glibc prints (nil), which the second message relies on.
    std::snprintf(expected, sizeof expected, "SetExceptionInfo, critical error handler [%p]",
                  reinterpret_cast<void *>(handler));
    EXPECT_EQ(Text(got[0]), expected);
    EXPECT_EQ(Text(got[1]), "SetExceptionInfo, critical error handler [(nil)]");
    for (const Message &m : got) {
        EXPECT_EQ(m.header.ucType, VELT_MSG_TEXT);
        EXPECT_EQ(m.header.ulLevel, 0u);
        EXPECT_EQ(m.header.ulSerial, 0u);
    }
}

TEST_F(TraceCalls, CallerTextsAreNeverFormats) {
    calls::View &view = AddView(0, 9);
    // Both caller strings hold conversions, among them %n, which would write through an argument
    // nobody passed if the text were used as a format. They must come out character for character.
    EXPECT_NE(VELT_Ser("%s%s%n%s", "%x%n", 1, 0), 0u);
    Tracef(0, "%s", "%s%n%p");
    std::vector<Message> got = Take(view);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Text(got[0]), "%s%s%n%s (%x%n[1]) - check");
    EXPECT_EQ(Text(got[1]), "%s%n%p");
}

} // namespace
