// The messages between the readers and the sender: a bounded buffer that
// drops its oldest message when it is full, and keeps the one count of
// every message received: sent, dropped or still held.
//
// It holds two runs, oldest first: messages sent on the current connection
// whose arrival is not yet sure (held, so that a lost connection can send
// them again), then messages waiting to be sent. A sent message pushed out
// by a full buffer leaves its frame behind but stays held until its
// connection has stayed up past it (then it is sent) or is lost (then it is
// dropped). The readers only ever add at the end, and never wait for the
// sender beyond a short lock.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "forward/syslog.h"

namespace veltview {

class ForwardBuffer {
public:
    ForwardBuffer(size_t maxMessages, size_t maxBytes) : maxMessages_(maxMessages), maxBytes_(maxBytes) {}

    // Adds a message at the end. When the buffer is full the oldest goes.
    void Push(std::string frame);

    // Waits up to ms until a message waits to be sent or Wake is called;
    // true when one waits.
    bool WaitPending(uint64_t ms);
    void Wake();

    using Frame = std::shared_ptr<const std::string>;
    // Adds waiting messages to `out` (whole messages, up to maxBytes unless
    // the first alone is longer) and marks them sent on the current
    // connection, each ending at `endOffset` of its stream, at time nowMs.
    // Only their references are taken under the lock, so a reader never
    // waits for a copy. Returns how many bytes they are.
    size_t TakeBatch(std::vector<Frame> &out, size_t maxBytes, uint64_t offset, uint64_t nowMs);
    // Like TakeBatch for one message, for a datagram: it ends at `offset`
    // (the datagram's number).
    bool TakeOne(std::string &out, uint64_t offset, uint64_t nowMs);
    // The message taken last did not go after all: it waits again.
    void ReturnLast();
    // Over a stream whose bytes are not the messages' own (TLS): messages
    // taken at offsets from `placeholder` on, pushed out since or not, all
    // end at `endOffset`.
    void PlaceOnTheWire(uint64_t placeholder, uint64_t endOffset);

    // The collector's host has taken the stream up to `acked`. Sent
    // messages it has taken at least settleMs before nowMs are sure: sent.
    void Acknowledged(uint64_t acked, uint64_t nowMs, uint64_t settleMs);
    // All sent messages are sure (the collector closed the connection after
    // it read them).
    void AllSure();
    // The connection was lost: every sent message that is not sure waits to
    // be sent again; those whose frame was pushed out are dropped.
    void ConnectionLost();

    // When dropped messages have not been told yet: calls make(dropped
    // since the last report, the counts) and puts the report it makes first
    // among the waiting messages. A report that is pushed out before it was
    // sent has its count told by the next.
    bool InsertReport(const std::function<std::string(uint64_t, const ForwardCounts &)> &make);
    bool Unreported();

    // sent + dropped + held == received, at any time.
    ForwardCounts Count();
    size_t Waiting(); // not yet sent
    bool Empty();     // nothing held, no report waits

private:
    struct Item {
        Frame frame;
        uint64_t endOffset = 0; // in the stream of the connection it went on
        uint64_t sentMs = 0;
        uint64_t reportCount = 0; // a report of dropped messages
    };
    // A sent message whose frame was pushed out, and whose fate waits for
    // its connection.
    struct Fate {
        uint64_t endOffset = 0;
        uint64_t sentMs = 0;
    };
    void DropOldest();
    ForwardCounts CountLocked() const;
    void Settle(const Item &item);

    const size_t maxMessages_;
    const size_t maxBytes_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool woken_ = false;
    std::deque<Item> items_;
    std::deque<Fate> fates_; // all sent before any of items_
    size_t inFlight_ = 0;    // the first inFlight_ items are sent and not sure
    size_t bytes_ = 0;
    size_t reports_ = 0; // reports among items_
    uint64_t received_ = 0;
    uint64_t sent_ = 0;
    uint64_t dropped_ = 0;
    uint64_t reported_ = 0; // dropped messages covered by reports
};

} // namespace veltview
