// The message buffer between velt-view's readers and its outputs: a full
// buffer lets its oldest go and tells each output exactly what it lost, and
// several views come out in sequence order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output/message_buffer.h"

namespace veltview {
namespace {

DecodedMessage Line(uint32_t view, uint32_t seq) {
    DecodedMessage m;
    m.kind = MessageKind::Text;
    m.view = view;
    m.seq = seq;
    m.text = "line " + std::to_string(seq);
    return m;
}

void Put(MessageBuffer &b, size_t source, std::vector<DecodedMessage> v) {
    std::vector<HeldMessage> held;
    for (DecodedMessage &m : v) held.push_back(std::make_unique<DecodedMessage>(std::move(m)));
    b.Put(source, held);
    EXPECT_TRUE(held.empty());
}

// What an output gets in one go: "v<view>:<seq>" per line, "lost v<view> <n>" per report.
std::vector<std::string> TakeAll(MessageBuffer &b, size_t output, uint64_t ms = 0) {
    std::vector<HeldMessage> got;
    b.Take(output, 100000, ms, got);
    std::vector<std::string> out;
    for (const HeldMessage &m : got) {
        out.push_back(m->report == Report::Lost ? "lost v" + std::to_string(m->view) + " " + std::to_string(m->lost)
                                                : "v" + std::to_string(m->view) + ":" + std::to_string(m->seq));
    }
    b.Recycle(got);
    return out;
}

TEST(MessageBuffer, AFullBufferLetsTheOldestGoAndEachOutputLearnsExactlyWhatItLost) {
    size_t one = MessageBuffer::BytesOf(Line(1, 1));
    // Room for four lines; two outputs, of which the second takes nothing.
    MessageBuffer b(4 * one + one / 2, 1, 2);
    Put(b, 0, {Line(1, 1), Line(1, 2)});
    EXPECT_EQ(TakeAll(b, 0), (std::vector<std::string>{"v1:1", "v1:2"}));
    Put(b, 0, {Line(1, 3), Line(1, 4), Line(1, 5)});
    // Five held for the second output: the first went, which the first output had taken.
    EXPECT_EQ(b.Dropped(0), 0u);
    EXPECT_EQ(b.Dropped(1), 1u);
    // The room is shared: once the second holds it all, the first loses too.
    Put(b, 0, {Line(1, 6), Line(1, 7)});
    EXPECT_EQ(TakeAll(b, 0), (std::vector<std::string>{"lost v1 1", "v1:4", "v1:5", "v1:6", "v1:7"}));
    // A loss report of the library that goes too is told as a loss of its view.
    b.PutNow(MessageBuffer::LostReport(2, 40));
    Put(b, 0, {Line(1, 8), Line(1, 9), Line(1, 10), Line(1, 11)});
    std::vector<std::string> second = TakeAll(b, 1);
    EXPECT_EQ(second, (std::vector<std::string>{"lost v1 7", "lost v2 40", "v1:8", "v1:9", "v1:10", "v1:11"}));
    EXPECT_EQ(TakeAll(b, 0), (std::vector<std::string>{"lost v2 40", "v1:8", "v1:9", "v1:10", "v1:11"}));
    EXPECT_EQ(b.Messages(), 0u) << "all taken by both";
}

TEST(MessageBuffer, AnOutputThatLeftHoldsNothing) {
    size_t one = MessageBuffer::BytesOf(Line(1, 1));
    MessageBuffer b(3 * one, 1, 2);
    b.Leave(1);
    for (uint32_t s = 1; s <= 100; ++s) Put(b, 0, {Line(1, s)});
    EXPECT_EQ(b.Dropped(0), 97u);
    std::vector<std::string> got = TakeAll(b, 0);
    EXPECT_EQ(got, (std::vector<std::string>{"lost v1 97", "v1:98", "v1:99", "v1:100"}));
    std::vector<HeldMessage> none;
    EXPECT_FALSE(b.Take(1, 10, 0, none)) << "a left output takes nothing";
}

TEST(MessageBuffer, SeveralViewsComeOutInSequenceOrderAndEachViewInItsOwn) {
    MessageBuffer b(1 << 20, 2, 1, 0, 30);
    // Each view's reader puts its batch when it wakes: the second view's
    // lines come first although they were sent after.
    Put(b, 1, {Line(2, 11), Line(2, 13), Line(2, 16)});
    Put(b, 0, {Line(1, 10), Line(1, 12), Line(1, 14), Line(1, 15)});
    EXPECT_TRUE(TakeAll(b, 0, 0).empty()) << "within the window nothing goes";
    EXPECT_EQ(TakeAll(b, 0, 2000),
              (std::vector<std::string>{"v1:10", "v2:11", "v1:12", "v2:13", "v1:14", "v1:15", "v2:16"}));
    // Across the wrap of the numbers too.
    Put(b, 0, {Line(1, 0xFFFFFFFEu), Line(1, 1)});
    Put(b, 1, {Line(2, 0xFFFFFFFFu), Line(2, 0)});
    EXPECT_EQ(TakeAll(b, 0, 2000), (std::vector<std::string>{"v1:4294967294", "v2:4294967295", "v2:0", "v1:1"}));
}

TEST(MessageBuffer, TheLimitClosesItAndTheOutputsFinishWithWhatCameBefore) {
    MessageBuffer b(1 << 20, 1, 1, 3);
    Put(b, 0, {Line(1, 1), Line(1, 2), Line(1, 3), Line(1, 4)});
    EXPECT_TRUE(b.Closed());
    Put(b, 0, {Line(1, 5)});
    EXPECT_EQ(TakeAll(b, 0), (std::vector<std::string>{"v1:1", "v1:2", "v1:3"}));
    std::vector<HeldMessage> none;
    EXPECT_FALSE(b.Take(0, 10, 1000, none));
}

} // namespace
} // namespace veltview
