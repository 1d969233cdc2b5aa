#include "views/reader.h"

#include <sys/prctl.h>

namespace veltview {

// A reader looks at the stop flag and the loss counts this often even when
// no message comes.
constexpr ULONG kReadSliceMs = 100;
// Most messages taken from a queue per wake.
constexpr size_t kBatch = 256;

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

void Readers::Relink(size_t view) {
    relink_[view].store(true);
    viewer_.WakeReader(view);
}

void Readers::End(const std::string &error) {
    if (ended_.exchange(true)) return;
    error_ = error;
    failed_.store(true);
    quiet_.store(true);
    if (onEnd_) onEnd_();
}

void Readers::PutLost(std::vector<HeldMessage> &batch, uint32_t view, uint64_t count) {
    if (count != 0) batch.push_back(MessageBuffer::LostReport(view, count));
}

void Readers::NoteSenders(const std::vector<HeldMessage> &batch, uint32_t &lastPid) {
    // The sender is looked up while it still runs; a reader sees the same
    // few senders again and again.
    for (const HeldMessage &m : batch) {
        if (m->report != Report::None || (m->pid == lastPid && !IsInitNotice(*m))) continue;
        programs_.Note(*m);
        lastPid = m->pid;
    }
}

void Readers::Run(size_t view) {
    // The pauses between looks at a busy queue are short: the default slack
    // of timers would double them, and tracers would find the queue full.
    prctl(PR_SET_TIMERSLACK, 1UL);
    std::vector<HeldMessage> batch;
    std::vector<HeldMessage> spare;
    std::string error;
    // The losses of calls that learned no views are the first reader's to
    // tell; what was counted before velt-view started is not its.
    ULONG seenNoView = VeltLostCount(0);
    uint32_t lastPid = 0;
    while (!stop_.load(std::memory_order_relaxed)) {
        batch.clear();
        buffer_.Spares(spare, kBatch);
        if (relink_[view].exchange(false)) {
            uint32_t old = viewer_.IndexOf(view);
            uint64_t lost = 0;
            std::string why;
            bool ok = viewer_.Relink(view, spare, batch, lost, why);
            NoteSenders(batch, lastPid);
            PutLost(batch, old, lost);
            if (ok) {
                auto r = std::make_unique<DecodedMessage>();
                r->report = Report::Relinked;
                r->view = viewer_.IndexOf(view);
                batch.push_back(std::move(r));
            }
            if (onRelinked_) onRelinked_(old, ok ? viewer_.IndexOf(view) : 0, why);
            if (quiet_.load()) {
                buffer_.Recycle(batch);
            } else {
                buffer_.Put(view, batch);
            }
            continue;
        }
        ReadResult r = viewer_.ReadBatch(view, kReadSliceMs, kBatch, spare, batch, error);
        if (r == ReadResult::Failed) {
            End(error);
            return;
        }
        NoteSenders(batch, lastPid);
        PutLost(batch, viewer_.IndexOf(view), viewer_.TakeLost(view));
        if (view == 0) {
            ULONG n = VeltTakeLost(0, &seenNoView);
            if (n != 0 && !quiet_.load()) buffer_.PutNow(MessageBuffer::LostReport(0, n));
        }
        if (!batch.empty()) {
            if (quiet_.load(std::memory_order_relaxed)) {
                buffer_.Recycle(batch);
            } else {
                buffer_.Put(view, batch);
            }
        }
        if (r == ReadResult::Stop && stop_.load()) return;
    }
}

} // namespace veltview
