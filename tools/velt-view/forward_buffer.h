// The messages between the readers and the sender: a bounded buffer that
// drops its oldest message when it is full and counts what it dropped.
//
// It holds two runs, oldest first: messages sent on the current connection
// whose arrival is not yet sure (held, so that a lost connection can send
// them again), then messages waiting to be sent. The readers only ever add
// at the end, and never wait for the sender beyond a short lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace veltview {

class ForwardBuffer {
public:
    ForwardBuffer(size_t maxMessages, size_t maxBytes) : maxMessages_(maxMessages), maxBytes_(maxBytes) {}

    // Adds a message at the end. When the buffer is full the oldest goes:
    // a sent message that the collector's host has taken goes uncounted,
    // any other is counted as dropped.
    void Push(std::string frame);

    // Waits up to ms until a message waits to be sent or Wake is called;
    // true when one waits.
    bool WaitPending(uint64_t ms);
    void Wake();

    using Frame = std::shared_ptr<const std::string>;
    // Adds waiting messages to `out` (whole messages, up to maxBytes unless
    // the first alone is longer) and marks them sent on the current
    // connection at stream offset `offset` onwards, at time nowMs. Only
    // their references are taken under the lock, so a reader never waits
    // for a copy. Returns how many bytes they are.
    size_t TakeBatch(std::vector<Frame> &out, size_t maxBytes, uint64_t offset, uint64_t nowMs);
    // Like TakeBatch for one message: its frame, for a datagram.
    bool TakeOne(std::string &out, uint64_t nowMs);

    // The collector's host has acknowledged the stream up to `acked`.
    // Sent messages acknowledged at least settleMs before nowMs are sure.
    void Acknowledged(uint64_t acked, uint64_t nowMs, uint64_t settleMs);
    // All sent messages are sure (the collector closed the connection after
    // it read them, or a datagram transport that tells nothing).
    void AllSure();
    // The connection was lost: every sent message that is not sure waits to
    // be sent again.
    void ConnectionLost();

    // Dropped messages not yet told to the collector.
    uint64_t Unreported();
    // Puts a report of `count` dropped messages first among the waiting
    // ones; if it is dropped itself, its count is told again.
    void InsertReport(std::string frame, uint64_t count);

    uint64_t Dropped();
    size_t Waiting();  // not yet sent
    size_t Held();     // sent and not sure, or waiting
    size_t Messages(); // held, reports of dropped messages not counted

private:
    struct Item {
        Frame frame;
        uint64_t endOffset = 0; // in the stream of the connection it went on
        uint64_t sentMs = 0;
        uint64_t reportCount = 0; // a report of dropped messages
    };
    void DropOldest();

    const size_t maxMessages_;
    const size_t maxBytes_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::deque<Item> items_;
    size_t sent_ = 0; // the first sent_ items are sent and not sure
    size_t bytes_ = 0;
    uint64_t acked_ = 0;
    uint64_t dropped_ = 0;
    uint64_t reported_ = 0; // dropped messages covered by reports
};

} // namespace veltview
