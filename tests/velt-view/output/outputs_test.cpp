// The outputs that drain the message buffer: each on its own thread, so that
// an output stuck in its write holds up neither the others nor the end, and
// one that fails ends the run without taking the others down.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "output/message_buffer.h"
#include "output/outputs.h"

namespace veltview {
namespace {

// Never waits: keeps the sequence numbers (and reports as 0) it was given.
class KeepingSink final : public MessageSink {
public:
    bool PutAll(const std::vector<HeldMessage> &messages) override {
        std::lock_guard<std::mutex> guard(lock_);
        for (const HeldMessage &m : messages) seqs_.push_back(m->report == Report::None ? m->seq : 0);
        return true;
    }
    std::vector<uint32_t> Seqs() {
        std::lock_guard<std::mutex> guard(lock_);
        return seqs_;
    }

private:
    std::mutex lock_;
    std::vector<uint32_t> seqs_;
};

// A terminal that does not take: its first write waits until Release.
class StuckSink final : public MessageSink {
public:
    bool PutAll(const std::vector<HeldMessage> &) override {
        std::unique_lock<std::mutex> guard(lock_);
        entered_ = true;
        entry_.notify_all();
        wake_.wait(guard, [this] { return released_; });
        return true;
    }
    bool MayWait() const override { return true; }
    void WaitUntilWriting() {
        std::unique_lock<std::mutex> guard(lock_);
        entry_.wait(guard, [this] { return entered_; });
    }
    void Release() {
        std::lock_guard<std::mutex> guard(lock_);
        released_ = true;
        wake_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable entry_, wake_;
    bool entered_ = false, released_ = false;
};

class FailingSink final : public MessageSink {
public:
    bool PutAll(const std::vector<HeldMessage> &) override { return false; }
    bool MayWait() const override { return true; }
};

void PutLines(MessageBuffer &b, uint32_t first, uint32_t last) {
    std::vector<HeldMessage> held;
    for (uint32_t seq = first; seq <= last; ++seq) {
        auto m = std::make_unique<DecodedMessage>();
        m->kind = MessageKind::Text;
        m->view = 1;
        m->seq = seq;
        m->text = "line";
        held.push_back(std::move(m));
    }
    b.Put(0, held);
}

std::vector<uint32_t> Range(uint32_t first, uint32_t last) {
    std::vector<uint32_t> v;
    for (uint32_t seq = first; seq <= last; ++seq) v.push_back(seq);
    return v;
}

TEST(Outputs, AnOutputStuckInItsWriteIsGivenUpAtTheEndWhileTheOthersGetEverything) {
    MessageBuffer buffer(64u << 20, 1, 2);
    StuckSink stuck;
    KeepingSink keeping;
    std::atomic<int> ends{0};
    Outputs outputs(buffer, {&stuck, &keeping}, [&ends] { ++ends; });
    outputs.Start();
    PutLines(buffer, 1, 10);
    stuck.WaitUntilWriting();
    PutLines(buffer, 11, 20); // the stuck output never takes these
    bool ended = outputs.Finish(200, nullptr);
    EXPECT_FALSE(ended); // its thread is still in the write
    EXPECT_EQ(keeping.Seqs(), Range(1, 20));
    EXPECT_EQ(outputs.Unwritten(), 20u); // the ten of its write and the ten it never took
    EXPECT_FALSE(outputs.Failed());
    EXPECT_EQ(ends.load(), 0); // an end that velt-view began is not an end of the outputs'
    stuck.Release();
}

TEST(Outputs, AFailedOutputEndsTheRunOnceAndTheOthersGoOn) {
    MessageBuffer buffer(64u << 20, 1, 2);
    FailingSink failing;
    KeepingSink keeping;
    std::atomic<int> ends{0};
    Outputs outputs(buffer, {&failing, &keeping}, [&ends] { ++ends; });
    outputs.Start();
    PutLines(buffer, 1, 5);
    for (int i = 0; i < 500 && !outputs.Failed(); ++i) usleep(10000);
    EXPECT_TRUE(outputs.Failed());
    PutLines(buffer, 6, 8); // no longer held for the failed one
    EXPECT_TRUE(outputs.Finish(200, nullptr));
    EXPECT_EQ(keeping.Seqs(), Range(1, 8));
    EXPECT_EQ(outputs.Unwritten(), 0u);
    EXPECT_EQ(ends.load(), 1);
}

TEST(Outputs, WithOnlyOutputsThatNeverWaitTheEndWaitsForAllOfThem) {
    MessageBuffer buffer(64u << 20, 1, 2);
    KeepingSink a, b;
    Outputs outputs(buffer, {&a, &b}, {});
    outputs.Start();
    PutLines(buffer, 1, 3000);
    EXPECT_TRUE(outputs.Finish(0, nullptr)); // no stall bound applies to them
    EXPECT_EQ(a.Seqs(), Range(1, 3000));
    EXPECT_EQ(b.Seqs(), Range(1, 3000));
    EXPECT_EQ(outputs.Unwritten(), 0u);
}

} // namespace
} // namespace veltview
