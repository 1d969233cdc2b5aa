// The buffer between the readers and the sender: the oldest go when it is
// full, every message received is sent, dropped or held, and what was
// dropped is told once.
#include <gtest/gtest.h>

#include "forward/buffer.h"

namespace veltview {
namespace {

std::string Batch(ForwardBuffer &b, uint64_t offset = 0, uint64_t now = 0) {
    std::vector<ForwardBuffer::Frame> frames;
    size_t bytes = b.TakeBatch(frames, 1 << 20, offset, now);
    std::string out;
    for (const auto &f : frames) out += *f;
    EXPECT_EQ(bytes, out.size());
    return out;
}

// received, sent, dropped, held; and they add up.
void ExpectCounts(ForwardBuffer &b, uint64_t received, uint64_t sent, uint64_t dropped, uint64_t held) {
    ForwardCounts c = b.Count();
    EXPECT_EQ(c.received, received);
    EXPECT_EQ(c.sent, sent);
    EXPECT_EQ(c.dropped, dropped);
    EXPECT_EQ(c.held, held);
    EXPECT_EQ(c.sent + c.dropped + c.held, c.received);
}

std::string Report(uint64_t dropped, const ForwardCounts &c) {
    return "[" + std::to_string(dropped) + "/" + std::to_string(c.dropped) + "]";
}

TEST(ForwardBuffer, TheOldestWaitingMessagesAreDroppedAndCounted) {
    ForwardBuffer b(3, 1 << 20);
    for (const char *f : {"a", "b", "c", "d", "e"}) b.Push(f);
    ExpectCounts(b, 5, 0, 2, 3);
    EXPECT_EQ(b.Waiting(), 3u);
    EXPECT_EQ(Batch(b), "cde");
    EXPECT_EQ(b.Waiting(), 0u);
    ExpectCounts(b, 5, 0, 2, 3); // sent, not yet sure
}

TEST(ForwardBuffer, TheByteLimitDropsToo) {
    ForwardBuffer b(100, 10);
    b.Push("aaaa");
    b.Push("bbbb");
    b.Push("cccc");
    ExpectCounts(b, 3, 0, 1, 2);
    EXPECT_EQ(Batch(b), "bbbbcccc");
}

TEST(ForwardBuffer, SentMessagesAreHeldUntilAcknowledgedAndSettled) {
    ForwardBuffer b(10, 1 << 20);
    b.Push("aa");
    b.Push("bbb");
    Batch(b, 100, 1000); // ends at 102 and 105
    b.Acknowledged(104, 5000, 1000);
    ExpectCounts(b, 2, 1, 0, 1); // "bbb" not yet acknowledged
    b.Acknowledged(105, 1500, 1000);
    ExpectCounts(b, 2, 1, 0, 1); // acknowledged, not yet settled
    b.Acknowledged(105, 2000, 1000);
    ExpectCounts(b, 2, 2, 0, 0);
    EXPECT_TRUE(b.Empty());
}

TEST(ForwardBuffer, ALostConnectionSendsTheUnsureAgainInOrderAndCountsThemOnce) {
    ForwardBuffer b(10, 1 << 20);
    b.Push("a");
    b.Push("b");
    EXPECT_EQ(Batch(b), "ab");
    b.Push("c");
    b.ConnectionLost();
    EXPECT_EQ(b.Waiting(), 3u);
    EXPECT_EQ(Batch(b), "abc");
    b.AllSure();
    ExpectCounts(b, 3, 3, 0, 0);
}

TEST(ForwardBuffer, ASentMessagePushedOutWaitsForItsConnection) {
    struct Case {
        const char *what;
        bool lost;
        uint64_t sent, dropped;
    } cases[] = {{"the connection stays up past it", false, 4, 0}, {"the connection is lost", true, 2, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ForwardBuffer b(2, 1 << 20);
        b.Push("aa");
        b.Push("bb");
        EXPECT_EQ(Batch(b, 0, 0), "aabb"); // ends at 2 and 4
        b.Push("cc");                      // pushes "aa" out, its fate open
        b.Push("dd");                      // and "bb"
        ExpectCounts(b, 4, 0, 0, 4);
        if (c.lost) {
            b.ConnectionLost(); // their frames are gone: dropped
            EXPECT_EQ(Batch(b, 0, 10), "ccdd");
        } else {
            EXPECT_EQ(Batch(b, 4, 10), "ccdd"); // ends at 6 and 8
        }
        b.Acknowledged(8, 2000, 1000);
        ExpectCounts(b, 4, c.sent, c.dropped, 0);
    }
}

TEST(ForwardBuffer, TheMessagesBehindAnUnsureOneWaitForIt) {
    ForwardBuffer b(1, 1 << 20);
    b.Push("aa");
    Batch(b, 0, 0); // ends at 2, sent at 0
    b.Push("bb");   // "aa" pushed out
    Batch(b, 2, 500);
    b.Acknowledged(4, 1200, 1000); // "aa" sure, "bb" not yet settled
    ExpectCounts(b, 2, 1, 0, 1);
    b.Acknowledged(4, 1500, 1000);
    ExpectCounts(b, 2, 2, 0, 0);
}

TEST(ForwardBuffer, OverTlsMessagesAreSureOnceTheBytesOfTheirBatchAreTaken) {
    const uint64_t placeholder = uint64_t{1} << 62;
    ForwardBuffer b(2, 1 << 20);
    b.Push("aa");
    b.Push("bb");
    Batch(b, placeholder, 0); // written as TLS records of unknown length
    b.Push("cc");             // pushes "aa" out while its batch is written
    b.Acknowledged(1000, 5000, 1000);
    ExpectCounts(b, 3, 0, 0, 3); // not on the wire yet: nothing is sure
    b.PlaceOnTheWire(placeholder, 700);
    b.Acknowledged(699, 5000, 1000);
    ExpectCounts(b, 3, 0, 0, 3);
    b.Acknowledged(700, 5000, 1000);
    ExpectCounts(b, 3, 2, 0, 1); // "aa" and "bb"; "cc" waits
    EXPECT_EQ(Batch(b, placeholder, 6000), "cc");
}

TEST(ForwardBuffer, ADatagramThatDidNotGoWaitsAgain) {
    ForwardBuffer b(4, 1 << 20);
    b.Push("x");
    b.Push("y");
    std::string d;
    ASSERT_TRUE(b.TakeOne(d, 1, 0));
    EXPECT_EQ(d, "x");
    b.ReturnLast();
    ASSERT_TRUE(b.TakeOne(d, 1, 0));
    EXPECT_EQ(d, "x");
    ASSERT_TRUE(b.TakeOne(d, 2, 0));
    EXPECT_EQ(d, "y");
    EXPECT_FALSE(b.TakeOne(d, 3, 0));
    b.Acknowledged(2, 1000, 1000);
    ExpectCounts(b, 2, 2, 0, 0);
}

TEST(ForwardBuffer, EachReportTellsTheDropsSinceTheLastAndTheTotal) {
    ForwardBuffer b(2, 1 << 20);
    for (const char *f : {"a", "b", "c", "d"}) b.Push(f);
    ASSERT_TRUE(b.Unreported());
    EXPECT_TRUE(b.InsertReport(Report));
    EXPECT_FALSE(b.Unreported());
    EXPECT_FALSE(b.InsertReport(Report)); // nothing new
    ExpectCounts(b, 4, 0, 2, 2);          // the report is no message of a tracer
    EXPECT_EQ(Batch(b), "[2/2]cd");
    b.AllSure();
    for (const char *f : {"e", "f", "g"}) b.Push(f);
    EXPECT_TRUE(b.InsertReport(Report));
    EXPECT_EQ(Batch(b), "[1/3]fg");
    ExpectCounts(b, 7, 2, 3, 2);
}

TEST(ForwardBuffer, AReportPushedOutBeforeItWentIsToldByTheNext) {
    ForwardBuffer b(2, 1 << 20);
    for (const char *f : {"a", "b", "c"}) b.Push(f);
    EXPECT_TRUE(b.InsertReport(Report)); // [1/1] b c
    b.Push("d");                         // pushes the report and "b" out
    EXPECT_TRUE(b.Unreported());
    b.Push("e"); // and "c"
    EXPECT_TRUE(b.InsertReport(Report));
    EXPECT_EQ(Batch(b), "[3/3]de");
    ExpectCounts(b, 5, 0, 3, 2);
}

TEST(ForwardBuffer, WaitEndsWithAMessageOrAWakeUp) {
    ForwardBuffer b(4, 1 << 20);
    EXPECT_FALSE(b.WaitPending(1));
    b.Wake();
    EXPECT_FALSE(b.WaitPending(10000)); // returns at once, nothing waits
    b.Push("x");
    EXPECT_TRUE(b.WaitPending(10000));
}

} // namespace
} // namespace veltview
