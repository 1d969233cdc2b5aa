/*
 * Passes messages from the threads that add them to one writer thread, which inserts them in
 * batches. Add, Run and Finish share the waiting list and the counts under lock_, which Run
 * releases while the database works. A failed insert ends the writer for good, and from then on
 * Add only counts what it drops.
 */
#include "record/recorder.h"

#include <chrono>

namespace veltview {
namespace {

// So many waiting messages wake the writer before its 200 ms are up.
constexpr size_t kBatchMessages = 4096;

} // namespace

void Recorder::Start() {
    thread_ = std::thread([this] { Run(); });
}

void Recorder::Add(const RecordedMessage &r) {
    std::lock_guard<std::mutex> guard(lock_);
    if (failed_ || waiting_.size() >= kMaxWaiting) {
        ++dropped_;
        return;
    }
    waiting_.push_back(r);
    if (waiting_.size() == kBatchMessages) wake_.notify_one();
}

void Recorder::Run() {
    std::vector<RecordedMessage> batch;
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        // A batch every 200 ms, or sooner when many wait.
        wake_.wait_for(guard, std::chrono::milliseconds(200),
                       [this] { return stop_ || waiting_.size() >= kBatchMessages; });
        bool last = stop_;
        // The swap empties the waiting list in one step, so Add is held up only briefly.
        batch.swap(waiting_);
        guard.unlock();
        std::string error;
        bool ok = batch.empty() || db_.Insert(batch, error);
        size_t n = batch.size();
        batch.clear();
        guard.lock();
        if (ok) {
            written_ += n;
        } else {
            dropped_ += n;
            failed_ = true;
            error_ = error;
        }
        // Messages added during the last insert are still waiting here and get another round.
        if (last && waiting_.empty()) return;
        if (failed_) return;
    }
}

bool Recorder::Finish() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    // After a failed write the thread leaves its queue behind, which is counted here.
    dropped_ += waiting_.size();
    waiting_.clear();
    return !failed_;
}

uint64_t Recorder::Dropped() const {
    std::lock_guard<std::mutex> guard(lock_);
    return dropped_;
}

uint64_t Recorder::Written() const {
    std::lock_guard<std::mutex> guard(lock_);
    return written_;
}

std::string Recorder::Error() const {
    std::lock_guard<std::mutex> guard(lock_);
    return error_;
}

} // namespace veltview
