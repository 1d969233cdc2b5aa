/*
 * Passes messages from several sources to several outputs within a byte limit. Put stages entries
 * per source, Release merges them by sequence number into one queue, and each output reads that
 * queue at its own position, counted from base_. An entry leaves when every active output has
 * passed it, or when the limit pushes the oldest out, which outputs that had not read it get as a
 * lost count. One mutex guards all this state; Append, Release, DropOldest, Trim and Spare expect
 * it to be held.
 */
#include "output/message_buffer.h"

#include <limits>

#include "output/clock.h"

namespace veltview {
namespace {

// Messages kept for later decoding, and the largest one kept: a spare
// that once held a long dump is let go.
constexpr size_t kMaxSpares = 16384;
constexpr size_t kMaxSpareBytes = 16384;

// Sequence numbers wrap: a is before b when b lies less than half the range ahead.
bool SeqBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

} // namespace

// A single source leaves nothing to merge, so its window becomes 0 and Put appends directly.
MessageBuffer::MessageBuffer(size_t maxBytes, size_t sources, size_t outputs, uint64_t limit, uint64_t windowMs)
    : maxBytes_(maxBytes), limit_(limit), windowMs_(sources > 1 ? windowMs : 0), staged_(sources), lastSeq_(sources, 0),
      outputs_(outputs) {}

// Counts capacities, as reused messages keep their large buffers. The sum is stored in the entry,
// so exactly what was added to bytes_ is later taken off.
size_t MessageBuffer::BytesOf(const DecodedMessage &m) {
    size_t n = sizeof(Entry) + sizeof(DecodedMessage) + m.text.capacity() + m.bytes.capacity() + m.problem.capacity();
    if (m.kind == MessageKind::ErrorInfo) {
        ForEachField(
            m.errorInfo, [&n](const char *, const std::string &text) { n += text.capacity(); },
            [](const char *, int64_t) {});
    }
    return n;
}

void MessageBuffer::Put(size_t source, std::vector<HeldMessage> &messages) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_ || source >= staged_.size()) {
        for (HeldMessage &m : messages) Spare(std::move(m));
        messages.clear();
        return;
    }
    uint64_t now = NowMs();
    for (HeldMessage &m : messages) {
        Entry e;
        e.bytes = BytesOf(*m);
        e.arrivalMs = now;
        if (m->report == Report::None) {
            lastSeq_[source] = m->seq;
            ++messages_;
        }
        // A report has no sequence number and borrows the last one of its source, which keeps its
        // place in the merge.
        e.seq = lastSeq_[source];
        e.m = std::move(m);
        bytes_ += e.bytes;
        if (windowMs_ == 0) {
            Append(std::move(e));
        } else {
            staged_[source].push_back(std::move(e));
            ++stagedCount_;
        }
        // With a limit of 100, an entry of 60 followed by one of 50 makes 110: the first goes and
        // 50 stay. Append may close the buffer on the way, which ends the loop.
        while (bytes_ > maxBytes_ && !closed_) {
            if (entries_.empty()) {
                // Nothing older is left to go: the waiting ones move on first.
                if (stagedCount_ == 0) break;
                Release(now, true);
                continue;
            }
            DropOldest();
        }
    }
    messages.clear();
    Release(now, false);
    if (waiting_ != 0) ready_.notify_all();
}

// Skips both the merge and the byte limit; the next Put brings the total down again.
void MessageBuffer::PutNow(HeldMessage m) {
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    Entry e;
    e.bytes = BytesOf(*m);
    e.m = std::move(m);
    bytes_ += e.bytes;
    if (e.m->report == Report::None) ++messages_;
    Append(std::move(e));
    if (waiting_ != 0) ready_.notify_all();
}

void MessageBuffer::Spare(HeldMessage m) {
    if (m == nullptr || spares_.size() >= kMaxSpares || BytesOf(*m) > kMaxSpareBytes) return;
    // Decoding sets what a block says, not velt-view's own fields.
    m->report = Report::None;
    m->lost = 0;
    spares_.push_back(std::move(m));
}

void MessageBuffer::Spares(std::vector<HeldMessage> &out, size_t n) {
    {
        // The lock covers only the reuse; new messages are allocated after it is released.
        std::lock_guard<std::mutex> guard(lock_);
        while (out.size() < n && !spares_.empty()) {
            out.push_back(std::move(spares_.back()));
            spares_.pop_back();
        }
    }
    while (out.size() < n) out.push_back(std::make_unique<DecodedMessage>());
}

void MessageBuffer::Recycle(std::vector<HeldMessage> &done) {
    std::lock_guard<std::mutex> guard(lock_);
    for (HeldMessage &m : done) Spare(std::move(m));
    done.clear();
}

HeldMessage MessageBuffer::LostReport(uint32_t view, uint64_t count) {
    auto r = std::make_unique<DecodedMessage>();
    r->report = Report::Lost;
    r->view = view;
    r->lost = count;
    return r;
}

void MessageBuffer::Append(Entry e) {
    if (e.m->report == Report::None && limit_ != 0) {
        // Takes back what was counted for the entry on its arrival, or the totals would stay too
        // high.
        if (released_ >= limit_) {
            bytes_ -= e.bytes;
            --messages_;
            Spare(std::move(e.m));
            return;
        }
        // With a limit of 3 the third message closes the buffer but is still queued. Reports do
        // not count.
        if (++released_ == limit_) closed_ = true;
    }
    entries_.push_back(std::move(e));
    if (closed_) {
        // The limit is reached: what still waits for the merge goes unshown.
        for (std::deque<Entry> &q : staged_) {
            for (Entry &s : q) {
                bytes_ -= s.bytes;
                if (s.m->report == Report::None) --messages_;
                Spare(std::move(s.m));
            }
            q.clear();
        }
        // This also ends the loop in Release when that is the caller.
        stagedCount_ = 0;
    }
}

void MessageBuffer::Release(uint64_t nowMs, bool all) {
    while (stagedCount_ != 0) {
        std::deque<Entry> *first = nullptr;
        uint64_t oldest = std::numeric_limits<uint64_t>::max();
        for (std::deque<Entry> &q : staged_) {
            if (q.empty()) continue;
            if (q.front().arrivalMs < oldest) oldest = q.front().arrivalMs;
            if (first == nullptr || SeqBefore(q.front().seq, first->front().seq)) first = &q;
        }
        // The wait gives other sources time to deliver earlier numbers. With a window of 50,
        // number 7 arrived at 100 and number 5 from another source at 120: at 150 both go, 5
        // first.
        if (!all && oldest + windowMs_ > nowMs) return;
        Entry e = std::move(first->front());
        first->pop_front();
        --stagedCount_;
        Append(std::move(e));
    }
}

void MessageBuffer::DropOldest() {
    Entry &e = entries_.front();
    // A dropped lost report hands its count on, so no loss is forgotten.
    uint64_t weight = e.m->report == Report::Lost ? e.m->lost : e.m->report == Report::None ? 1 : 0;
    for (Output &o : outputs_) {
        // An output further ahead has already read this entry and loses nothing.
        if (!o.active || o.next != base_) continue;
        ++o.next;
        if (weight != 0) o.lost[e.m->view] += weight;
        if (e.m->report == Report::None) ++o.dropped;
    }
    bytes_ -= e.bytes;
    if (e.m->report == Report::None) --messages_;
    Spare(std::move(e.m));
    entries_.pop_front();
    ++base_;
}

// With base_ at 10 and outputs at 12 and 14, entries 10 and 11 go. With no active output
// everything goes.
void MessageBuffer::Trim() {
    uint64_t low = base_ + entries_.size();
    for (const Output &o : outputs_) {
        if (o.active && o.next < low) low = o.next;
    }
    while (base_ < low) {
        Entry &e = entries_.front();
        bytes_ -= e.bytes;
        // Null when Take moved the message out to a sole output, which also lowered messages_.
        if (e.m != nullptr) {
            if (e.m->report == Report::None) --messages_;
            Spare(std::move(e.m));
        }
        entries_.pop_front();
        ++base_;
    }
}

uint64_t MessageBuffer::WaitingMs(uint64_t nowMs) const {
    uint64_t oldest = std::numeric_limits<uint64_t>::max();
    for (const std::deque<Entry> &q : staged_) {
        if (!q.empty() && q.front().arrivalMs < oldest) oldest = q.front().arrivalMs;
    }
    if (oldest == std::numeric_limits<uint64_t>::max()) return oldest;
    // At least 1, so that a wait never has zero length.
    return oldest + windowMs_ > nowMs ? oldest + windowMs_ - nowMs : 1;
}

// True with an empty `out` means that the time ran out; false means that nothing more will come
// for this output.
bool MessageBuffer::Take(size_t output, size_t max, uint64_t ms, std::vector<HeldMessage> &out) {
    std::unique_lock<std::mutex> guard(lock_);
    Output &o = outputs_[output];
    uint64_t deadline = NowMs() + ms;
    for (;;) {
        uint64_t now = NowMs();
        Release(now, closed_);
        if (!o.active) return false;
        while (!o.lost.empty() && out.size() < max) {
            out.push_back(LostReport(o.lost.begin()->first, o.lost.begin()->second));
            o.lost.erase(o.lost.begin());
        }
        uint64_t end = base_ + entries_.size();
        if (o.next < end && out.size() < max) {
            size_t sharers = 0;
            for (const Output &other : outputs_) sharers += other.active ? 1 : 0;
            while (o.next < end && out.size() < max) {
                Entry &e = entries_[o.next - base_];
                // A sole active output gets the message itself; with several, each gets a copy.
                if (sharers == 1) {
                    // Its messages count as held until the output gives them back.
                    if (e.m->report == Report::None) --messages_;
                    out.push_back(std::move(e.m));
                } else if (!spares_.empty()) {
                    HeldMessage copy = std::move(spares_.back());
                    spares_.pop_back();
                    *copy = *e.m;
                    out.push_back(std::move(copy));
                } else {
                    out.push_back(std::make_unique<DecodedMessage>(*e.m));
                }
                ++o.next;
            }
            // Must run before the lock is released: entries moved out above hold null, and
            // DropOldest reads them untested.
            Trim();
        }
        if (!out.empty()) return true;
        if (closed_ && stagedCount_ == 0) return false;
        if (now >= deadline) return true;
        uint64_t wait = deadline - now;
        uint64_t merge = WaitingMs(now);
        // Wakes when the merge window ends, even if no Put signals.
        if (merge < wait) wait = merge;
        ++waiting_;
        ready_.wait_for(guard, std::chrono::milliseconds(wait));
        --waiting_;
    }
}

void MessageBuffer::Leave(size_t output) {
    std::lock_guard<std::mutex> guard(lock_);
    outputs_[output].active = false;
    outputs_[output].lost.clear();
    Trim();
}

void MessageBuffer::Close() {
    std::lock_guard<std::mutex> guard(lock_);
    // Must come before closed_ is set: Append on a closed buffer discards everything still staged.
    Release(NowMs(), true);
    closed_ = true;
    ready_.notify_all();
}

bool MessageBuffer::Closed() {
    std::lock_guard<std::mutex> guard(lock_);
    return closed_;
}

size_t MessageBuffer::Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
}

uint64_t MessageBuffer::Dropped(size_t output) {
    std::lock_guard<std::mutex> guard(lock_);
    return outputs_[output].dropped;
}

} // namespace veltview
