#include "forward/buffer.h"

#include <chrono>

namespace veltview {

void ForwardBuffer::DropOldest() {
    Item &front = items_.front();
    bool wasSent = inFlight_ != 0;
    if (front.reportCount != 0) {
        --reports_;
        if (!wasSent) reported_ -= front.reportCount; // told again in the next report
    } else if (wasSent) {
        fates_.push_back(Fate{front.endOffset, front.sentMs});
    } else {
        ++dropped_;
    }
    if (wasSent) --inFlight_;
    bytes_ -= front.frame->size();
    items_.pop_front();
}

void ForwardBuffer::Push(std::string text) {
    // Made outside the lock.
    Frame frame = std::make_shared<const std::string>(std::move(text));
    bool wasIdle;
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++received_;
        while (!items_.empty() && (items_.size() >= maxMessages_ || bytes_ + frame->size() > maxBytes_)) DropOldest();
        bytes_ += frame->size();
        items_.push_back(Item{std::move(frame), 0, 0, 0});
        wasIdle = items_.size() - inFlight_ == 1;
    }
    if (wasIdle) wake_.notify_one();
}

bool ForwardBuffer::WaitPending(uint64_t ms) {
    std::unique_lock<std::mutex> guard(lock_);
    wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return woken_ || items_.size() > inFlight_; });
    woken_ = false;
    return items_.size() > inFlight_;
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
    while (inFlight_ < items_.size()) {
        Item &item = items_[inFlight_];
        if (bytes != 0 && bytes + item.frame->size() > maxBytes) break;
        out.push_back(item.frame);
        bytes += item.frame->size();
        item.endOffset = offset + bytes;
        item.sentMs = nowMs;
        ++inFlight_;
    }
    return bytes;
}

bool ForwardBuffer::TakeOne(std::string &out, uint64_t offset, uint64_t nowMs) {
    std::lock_guard<std::mutex> guard(lock_);
    if (inFlight_ == items_.size()) return false;
    Item &item = items_[inFlight_];
    out = *item.frame;
    item.endOffset = offset;
    item.sentMs = nowMs;
    ++inFlight_;
    return true;
}

void ForwardBuffer::ReturnLast() {
    std::lock_guard<std::mutex> guard(lock_);
    if (inFlight_ != 0) --inFlight_;
}

void ForwardBuffer::PlaceOnTheWire(uint64_t placeholder, uint64_t endOffset) {
    std::lock_guard<std::mutex> guard(lock_);
    // The placeholders are the last taken: at the end of each run.
    for (size_t i = inFlight_; i > 0 && items_[i - 1].endOffset >= placeholder; --i) items_[i - 1].endOffset = endOffset;
    for (auto f = fates_.rbegin(); f != fates_.rend() && f->endOffset >= placeholder; ++f) f->endOffset = endOffset;
}

void ForwardBuffer::Settle(const Item &item) {
    if (item.reportCount != 0) {
        --reports_;
    } else {
        ++sent_;
    }
}

void ForwardBuffer::Acknowledged(uint64_t acked, uint64_t nowMs, uint64_t settleMs) {
    std::vector<Frame> gone; // freed behind the lock, where no reader waits for it
    std::lock_guard<std::mutex> guard(lock_);
    auto sure = [&](uint64_t endOffset, uint64_t sentMs) { return endOffset <= acked && sentMs + settleMs <= nowMs; };
    while (!fates_.empty() && sure(fates_.front().endOffset, fates_.front().sentMs)) {
        fates_.pop_front();
        ++sent_;
    }
    if (!fates_.empty()) return; // the messages behind went later
    while (inFlight_ != 0 && sure(items_.front().endOffset, items_.front().sentMs)) {
        Settle(items_.front());
        bytes_ -= items_.front().frame->size();
        gone.push_back(std::move(items_.front().frame));
        items_.pop_front();
        --inFlight_;
    }
}

void ForwardBuffer::AllSure() {
    std::vector<Frame> gone;
    std::lock_guard<std::mutex> guard(lock_);
    sent_ += fates_.size();
    fates_.clear();
    while (inFlight_ != 0) {
        Settle(items_.front());
        bytes_ -= items_.front().frame->size();
        gone.push_back(std::move(items_.front().frame));
        items_.pop_front();
        --inFlight_;
    }
}

void ForwardBuffer::ConnectionLost() {
    std::lock_guard<std::mutex> guard(lock_);
    dropped_ += fates_.size();
    fates_.clear();
    inFlight_ = 0;
}

bool ForwardBuffer::Unreported() {
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_ != reported_;
}

ForwardCounts ForwardBuffer::CountLocked() const {
    ForwardCounts c;
    c.received = received_;
    c.sent = sent_;
    c.dropped = dropped_;
    c.held = items_.size() - reports_ + fates_.size();
    return c;
}

bool ForwardBuffer::InsertReport(const std::function<std::string(uint64_t, const ForwardCounts &)> &make) {
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t count = dropped_ - reported_;
    if (count == 0) return false;
    std::string frame = make(count, CountLocked());
    reported_ = dropped_;
    ++reports_;
    bytes_ += frame.size();
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(inFlight_),
                  Item{std::make_shared<const std::string>(std::move(frame)), 0, 0, count});
    return true;
}

ForwardCounts ForwardBuffer::Count() {
    std::lock_guard<std::mutex> guard(lock_);
    return CountLocked();
}

size_t ForwardBuffer::Waiting() {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size() - inFlight_;
}

bool ForwardBuffer::Empty() {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.empty() && fates_.empty() && dropped_ == reported_;
}

} // namespace veltview
