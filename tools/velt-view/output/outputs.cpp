#include "output/outputs.h"

#include <chrono>
#include <unistd.h>

namespace veltview {
namespace {

// Most messages an output takes at once.
constexpr size_t kTakeMax = 4096;
// How long an output waits for messages before it looks again.
constexpr uint64_t kTakeWaitMs = 200;

uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// velt-view's own reports go to the collector as messages of velt-view.
DecodedMessage AsForwarded(const DecodedMessage &m) {
    DecodedMessage f;
    f.kind = MessageKind::Text;
    f.view = m.view;
    f.pid = static_cast<uint32_t>(getpid());
    f.hours = 0xFF; // no time of a tracer: the forwarder stamps it now
    f.text = m.report == Report::Lost
                 ? "view " + std::to_string(m.view) + " lost " + std::to_string(m.lost) + " messages"
                 : "view " + std::to_string(m.view) + " was removed by a tracer and is linked again";
    return f;
}

} // namespace

Outputs::Outputs(MessageBuffer &buffer, StreamSink *local, MessageSink *forward, std::function<void()> onEnd)
    : buffer_(buffer), local_(local), forward_(forward), onEnd_(std::move(onEnd)) {}

Outputs::~Outputs() {
    for (std::thread &t : threads_) {
        if (t.joinable()) t.join();
    }
}

void Outputs::Start() {
    size_t slot = 0;
    lastWriteMs_.store(NowMs());
    if (local_ != nullptr) threads_.emplace_back([this, s = slot++] { RunLocal(s); });
    if (forward_ != nullptr) threads_.emplace_back([this, s = slot++] { RunForward(s); });
}

void Outputs::Done(bool failed) {
    if (failed) failed_.store(true);
    bool all = done_.fetch_add(1) + 1 == threads_.size();
    if ((failed || (all && !closing_.load())) && !ended_.exchange(true) && onEnd_) onEnd_();
}

void Outputs::RunLocal(size_t slot) {
    std::vector<HeldMessage> batch;
    for (;;) {
        if (!buffer_.Take(slot, kTakeMax, kTakeWaitMs, batch)) break;
        if (batch.empty()) continue;
        // Each batch is written whole: when the buffer runs empty, what it
        // held is out.
        writing_.store(batch.size());
        bool ok = local_->PutAll(batch);
        writing_.store(0);
        lastWriteMs_.store(NowMs());
        buffer_.Recycle(batch);
        if (!ok) {
            buffer_.Leave(slot);
            Done(true);
            return;
        }
    }
    Done(false);
}

void Outputs::RunForward(size_t slot) {
    std::vector<HeldMessage> batch;
    for (;;) {
        if (!buffer_.Take(slot, kTakeMax, kTakeWaitMs, batch)) break;
        for (const HeldMessage &m : batch) {
            if (m->report == Report::None) {
                forward_->Put(*m);
            } else {
                forward_->Put(AsForwarded(*m));
            }
        }
        buffer_.Recycle(batch);
    }
    Done(false);
}

bool Outputs::Finish(uint64_t stallMs, const std::function<bool(uint64_t)> &interrupted) {
    closing_.store(true);
    buffer_.Close();
    while (done_.load() < threads_.size()) {
        bool holding = buffer_.Messages() != 0 || writing_.load() != 0;
        if (holding && NowMs() - lastWriteMs_.load() >= stallMs) break;
        if (interrupted && interrupted(20)) break;
    }
    if (done_.load() < threads_.size()) {
        // The stuck output takes nothing more; the others end on their own.
        unwritten_ = buffer_.Messages() + writing_.load();
        if (local_ != nullptr) buffer_.Leave(0);
        for (;;) {
            if (done_.load() >= threads_.size()) break;
            usleep(20000);
            // A write that does not return keeps its thread for ever.
            if (NowMs() - lastWriteMs_.load() >= stallMs + 1000) return false;
        }
    }
    for (std::thread &t : threads_) t.join();
    threads_.clear();
    return true;
}

} // namespace veltview
