/*
 * Queues message frames between the threads that Push them and the sender that takes them. The
 * first sent_ entries of items_ are handed out but not yet known to have arrived; the rest wait.
 * TakeBatch and TakeOne move that border forward, Acknowledged and AllSure remove entries in front
 * of it, and ConnectionLost sets it back to zero so that everything held is sent again. When space
 * runs out the oldest entries go, and Unreported counts the losses that still need an
 * InsertReport.
 */
#include "forward_buffer.h"

#include <chrono>

namespace veltview {

// The caller holds lock_ and items_ is not empty. A sent message counts as lost only while its end
// lies beyond acked_; one from TakeOne has endOffset 0, so it does not count once sent.
void ForwardBuffer::DropOldest() {
    Item &front = items_.front();
    if (front.reportCount != 0) {
        reported_ -= front.reportCount; // told again in the next report
    } else if (sent_ == 0 || front.endOffset > acked_) {
        ++dropped_;
    }
    if (sent_ != 0) --sent_;
    bytes_ -= front.frame->size();
    items_.pop_front();
}

void ForwardBuffer::Push(std::string text) {
    // Made outside the lock.
    Frame frame = std::make_shared<const std::string>(std::move(text));
    bool wasIdle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        while (!items_.empty() && (items_.size() >= maxMessages_ || bytes_ + frame->size() > maxBytes_)) DropOldest();
        // The loop above stops at an empty queue, so a frame larger than maxBytes_ is still held,
        // alone. The size is added before the move empties frame.
        bytes_ += frame->size();
        items_.push_back(Item{std::move(frame), 0, 0, 0});
        wasIdle = items_.size() - sent_ == 1;
    }
    if (wasIdle) wake_.notify_one();
}

bool ForwardBuffer::WaitPending(uint64_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    // woken_ is kept under the lock, so a Wake that comes before the wait still ends it.
    wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return woken_ || items_.size() > sent_; });
    woken_ = false;
    return items_.size() > sent_;
}

void ForwardBuffer::Wake() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        woken_ = true;
    }
    wake_.notify_all();
}

size_t ForwardBuffer::TakeBatch(std::vector<Frame> &out, size_t maxBytes, uint64_t offset, uint64_t nowMs) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t bytes = 0;
    while (sent_ < items_.size()) {
        Item &item = items_[sent_];
        // The first frame goes whatever its size. With maxBytes 100, frames of 60 and 50 bytes
        // make a batch of 60.
        if (bytes != 0 && bytes + item.frame->size() > maxBytes) break;
        out.push_back(item.frame);
        bytes += item.frame->size();
        // With offset 1000, frames of 60 and 30 bytes end at 1060 and 1090.
        item.endOffset = offset + bytes;
        item.sentMs = nowMs;
        ++sent_;
    }
    return bytes;
}

bool ForwardBuffer::TakeOne(std::string &out, uint64_t nowMs) {
    std::lock_guard<std::mutex> guard(lock_);
    if (sent_ == items_.size()) return false;
    Item &item = items_[sent_];
    out = *item.frame;
    item.endOffset = 0;
    item.sentMs = nowMs;
    ++sent_;
    return true;
}

void ForwardBuffer::Acknowledged(uint64_t acked, uint64_t nowMs, uint64_t settleMs) {
    std::vector<Frame> gone; // freed behind the lock, where no reader waits for it
    std::lock_guard<std::mutex> guard(lock_);
    acked_ = acked;
    while (sent_ != 0 && items_.front().endOffset <= acked && items_.front().sentMs + settleMs <= nowMs) {
        bytes_ -= items_.front().frame->size();
        gone.push_back(std::move(items_.front().frame));
        items_.pop_front();
        --sent_;
    }
}

void ForwardBuffer::AllSure() {
    std::vector<Frame> gone;
    std::lock_guard<std::mutex> guard(lock_);
    while (sent_ != 0) {
        bytes_ -= items_.front().frame->size();
        gone.push_back(std::move(items_.front().frame));
        items_.pop_front();
        --sent_;
    }
}

void ForwardBuffer::ConnectionLost() {
    std::lock_guard<std::mutex> guard(lock_);
    // Old endOffset values may stay: DropOldest ignores them while sent_ is 0, and taking an entry
    // again sets a new one.
    sent_ = 0;
    acked_ = 0;
}

uint64_t ForwardBuffer::Unreported() {
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_ - reported_;
}

void ForwardBuffer::InsertReport(std::string frame, uint64_t count) {
    std::lock_guard<std::mutex> guard(lock_);
    reported_ += count;
    bytes_ += frame.size();
    // Goes behind the sent entries, so sent_ still marks the border, and ahead of all that wait.
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(sent_),
                  Item{std::make_shared<const std::string>(std::move(frame)), 0, 0, count});
}

uint64_t ForwardBuffer::Dropped() {
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
}

size_t ForwardBuffer::Waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size() - sent_;
}

size_t ForwardBuffer::Messages() {
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    // Loss reports take a place in the queue but are not messages.
    for (const Item &item : items_) n += item.reportCount == 0 ? 1 : 0;
    return n;
}

size_t ForwardBuffer::Held() {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size();
}

} // namespace veltview
