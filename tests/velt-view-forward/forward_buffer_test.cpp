// The buffer between the readers and the sender: the oldest go when it is
// full, and what was dropped is counted and told exactly once.
#include <gtest/gtest.h>

#include "forward_buffer.h"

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

TEST(ForwardBuffer, TheOldestWaitingMessagesAreDroppedAndCounted) {
    ForwardBuffer b(3, 1 << 20);
    for (const char *f : {"a", "b", "c", "d", "e"}) b.Push(f);
    EXPECT_EQ(b.Dropped(), 2u);
    EXPECT_EQ(b.Waiting(), 3u);
    EXPECT_EQ(Batch(b), "cde");
    EXPECT_EQ(b.Waiting(), 0u);
    EXPECT_EQ(b.Held(), 3u); // sent, not yet sure
}

TEST(ForwardBuffer, TheByteLimitDropsToo) {
    ForwardBuffer b(100, 10);
    b.Push("aaaa");
    b.Push("bbbb");
    b.Push("cccc");
    EXPECT_EQ(b.Dropped(), 1u);
    EXPECT_EQ(Batch(b), "bbbbcccc");
}

TEST(ForwardBuffer, SentMessagesAreHeldUntilAcknowledgedAndSettled) {
    ForwardBuffer b(10, 1 << 20);
    b.Push("aa");
    b.Push("bbb");
    Batch(b, 100, 1000); // ends at 102 and 105
    b.Acknowledged(104, 5000, 1000);
    EXPECT_EQ(b.Held(), 1u); // "bbb" not yet acknowledged
    b.Acknowledged(105, 1500, 1000);
    EXPECT_EQ(b.Held(), 1u); // acknowledged, not yet settled
    b.Acknowledged(105, 2000, 1000);
    EXPECT_EQ(b.Held(), 0u);
    EXPECT_EQ(b.Dropped(), 0u);
}

TEST(ForwardBuffer, ALostConnectionSendsTheUnsureAgainInOrder) {
    ForwardBuffer b(10, 1 << 20);
    b.Push("a");
    b.Push("b");
    EXPECT_EQ(Batch(b), "ab");
    b.Push("c");
    b.ConnectionLost();
    EXPECT_EQ(b.Waiting(), 3u);
    EXPECT_EQ(Batch(b), "abc");
    b.AllSure();
    EXPECT_EQ(b.Held(), 0u);
}

TEST(ForwardBuffer, AFullBufferCountsOnlyWhatTheCollectorsHostHasNotTaken) {
    ForwardBuffer b(2, 1 << 20);
    b.Push("aa");
    b.Push("bb");
    Batch(b);                   // ends at 2 and 4
    b.Acknowledged(2, 0, 1000); // "aa" taken by the host, not yet settled
    b.Push("cc");               // drops "aa": taken, so not counted
    EXPECT_EQ(b.Dropped(), 0u);
    b.Push("dd"); // drops "bb": sent, but not acknowledged
    EXPECT_EQ(b.Dropped(), 1u);
    EXPECT_EQ(Batch(b), "ccdd");
}

TEST(ForwardBuffer, DroppedCountsAreToldOnceAndAgainWhenTheReportIsDropped) {
    ForwardBuffer b(2, 1 << 20);
    for (const char *f : {"a", "b", "c", "d"}) b.Push(f);
    ASSERT_EQ(b.Unreported(), 2u);
    b.InsertReport("R", 2);
    EXPECT_EQ(b.Unreported(), 0u);
    EXPECT_EQ(b.Messages(), 2u); // the report is no message of a tracer
    EXPECT_EQ(Batch(b), "Rcd");
    b.ConnectionLost();
    // Sent again after a lost connection, the report first; then it is
    // pushed out by new messages and its count is owed again.
    b.Push("e");
    b.Push("f");
    EXPECT_EQ(b.Unreported(), 2u + 2u);
    EXPECT_EQ(Batch(b), "ef");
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
