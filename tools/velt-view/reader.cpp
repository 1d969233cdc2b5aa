/*
 * Each thread loops on one view and passes its messages to the shared sink. Tickets from an atomic
 * counter decide which messages fall within the limit. The first end, by count or by failure,
 * silences the output, while threads still running keep reading until Stop joins them.
 */
#include "reader.h"

namespace veltview {

// A reader looks at the stop flag this often even when no wake-up comes.
constexpr ULONG kReadSliceMs = 500;

void Readers::Start() {
    for (size_t i = 0; i < viewer_.Count(); ++i) threads_.emplace_back([this, i] { Run(i); });
}

void Readers::Stop() {
    if (threads_.empty()) return;
    stop_.store(true);
    for (size_t i = 0; i < viewer_.Count(); ++i) viewer_.WakeReader(i);
    for (std::thread &t : threads_) t.join();
    threads_.clear();
}

void Readers::End(const std::string &error) {
    if (ended_.exchange(true)) return;
    if (!error.empty()) {
        // Set before failed_, so that a thread which sees Failed() return true can read error_
        // without a lock.
        error_ = error;
        failed_.store(true);
    }
    quiet_.store(true);
    if (onEnd_) onEnd_();
}

void Readers::Run(size_t view) {
    DecodedMessage m;
    std::string error;
    while (!stop_.load(std::memory_order_relaxed)) {
        ReadResult r = viewer_.Read(view, kReadSliceMs, m, error);
        if (r == ReadResult::Timeout) continue;
        if (r == ReadResult::Stop) {
            if (stop_.load()) return;
            continue;
        }
        if (r == ReadResult::Failed) {
            End(error);
            return;
        }
        if (quiet_.load(std::memory_order_relaxed)) continue;
        uint64_t n = taken_.fetch_add(1) + 1;
        // With count_ 3, a thread that draws ticket 4 drops its message, and the holder of ticket
        // 3 ends the run.
        if (count_ != 0 && n > count_) continue;
        if (!sink_.Put(m)) {
            End("cannot write the output");
            continue;
        }
        handed_.fetch_add(1);
        if (count_ != 0 && n == count_) End("");
    }
}

} // namespace veltview
