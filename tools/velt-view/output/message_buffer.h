// The messages between velt-view's readers and its outputs: the readers put
// what they took from the queues here at once, whatever the outputs do, and
// each output (the local one, the forwarder, the page) takes them at its own
// pace.
//
// It holds at most a number of bytes. When it is full the oldest messages
// go; an output that had not taken them is told as a loss of their view.
// With several views, messages wait a few milliseconds so that those of
// all views go out in sequence order; the order within a view stays.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "output/message.h"

namespace veltview {

class MessageBuffer {
public:
    // `sources`: the number of views that put messages (each its own, in
    // order); `outputs`: the number of outputs that take them; `limit`:
    // messages to let through in all (0: no limit), after which the buffer
    // closes; `windowMs`: how long a message of one view waits for the
    // others' earlier ones.
    MessageBuffer(size_t maxBytes, size_t sources, size_t outputs, uint64_t limit = 0, uint64_t windowMs = 100);

    // Adds the messages that a view's reader took, oldest first. Never waits
    // for an output. `messages` is empty afterwards.
    void Put(size_t source, std::vector<HeldMessage> &messages);
    // Adds one message of velt-view's own (a loss of view 0), at once, ahead
    // of no view's waiting messages.
    void PutNow(HeldMessage m);
    // Messages to decode into: ones that outputs gave back, or new ones,
    // until `out` holds n.
    void Spares(std::vector<HeldMessage> &out, size_t n);
    // An output is done with these; `done` is empty afterwards.
    void Recycle(std::vector<HeldMessage> &done);
    // A report of `count` messages lost for view `view`.
    static HeldMessage LostReport(uint32_t view, uint64_t count);

    // Takes up to `max` messages for an output, waiting up to ms for one.
    // Losses of the output come first, as reports. False once the buffer is
    // closed and the output has taken everything, or the output was left.
    bool Take(size_t output, size_t max, uint64_t ms, std::vector<HeldMessage> &out);
    // The output takes nothing more (it failed): the buffer no longer holds
    // messages for it.
    void Leave(size_t output);
    // Nothing more comes in; outputs take what is left.
    void Close();
    // True once Close was called or the limit was reached.
    bool Closed();

    // Messages of traced programs held or waiting (reports not counted).
    size_t Messages();
    // Messages an output lost because the buffer was full.
    uint64_t Dropped(size_t output);

    // Bytes a message takes here, near enough.
    static size_t BytesOf(const DecodedMessage &m);

private:
    struct Entry {
        HeldMessage m;
        size_t bytes = 0;
        uint64_t arrivalMs = 0;
        uint32_t seq = 0; // the view's last sequence number for a report
    };
    struct Output {
        uint64_t next = 0; // absolute index of the next entry to take
        bool active = true;
        std::map<uint32_t, uint64_t> lost; // by view index, not yet told
        uint64_t dropped = 0;
    };

    void Append(Entry e);
    void Spare(HeldMessage m);
    void Release(uint64_t nowMs, bool all);
    void DropOldest();
    void Trim();
    uint64_t WaitingMs(uint64_t nowMs) const;

    const size_t maxBytes_;
    const uint64_t limit_;
    const uint64_t windowMs_;
    std::mutex lock_;
    std::condition_variable ready_;
    size_t waiting_ = 0; // outputs waiting for messages
    std::vector<HeldMessage> spares_;
    std::vector<std::deque<Entry>> staged_; // by source, waiting for the merge
    std::vector<uint32_t> lastSeq_;         // by source
    size_t stagedCount_ = 0;
    std::deque<Entry> entries_; // in the order the outputs take them
    uint64_t base_ = 0;         // absolute index of entries_.front()
    size_t bytes_ = 0;          // staged and entries
    size_t messages_ = 0;       // staged and entries, reports not counted
    uint64_t released_ = 0;     // messages let through
    bool closed_ = false;
    std::vector<Output> outputs_;
};

} // namespace veltview
