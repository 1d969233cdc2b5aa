#include "output/outputs.h"

#include <unistd.h>

#include "output/clock.h"

namespace veltview {
namespace {

// Most messages an output takes at once.
constexpr size_t kTakeMax = 4096;
// How long an output waits for messages before it looks again.
constexpr uint64_t kTakeWaitMs = 200;

} // namespace

Outputs::Outputs(MessageBuffer &buffer, const std::vector<MessageSink *> &sinks, std::function<void()> onEnd)
    : buffer_(buffer), onEnd_(std::move(onEnd)) {
    for (MessageSink *sink : sinks) {
        outputs_.push_back(std::make_unique<Output>());
        outputs_.back()->sink = sink;
    }
}

Outputs::~Outputs() {
    for (std::thread &t : threads_) {
        if (t.joinable()) t.join();
    }
}

void Outputs::Start() {
    uint64_t now = NowMs();
    for (size_t i = 0; i < outputs_.size(); ++i) {
        outputs_[i]->lastWriteMs.store(now);
        threads_.emplace_back([this, i] { Run(i); });
    }
}

void Outputs::Done(bool failed) {
    if (failed) failed_.store(true);
    bool all = done_.fetch_add(1) + 1 == threads_.size();
    if ((failed || (all && !closing_.load())) && !ended_.exchange(true) && onEnd_) onEnd_();
}

void Outputs::Run(size_t output) {
    Output &o = *outputs_[output];
    std::vector<HeldMessage> batch;
    for (;;) {
        if (!buffer_.Take(output, kTakeMax, kTakeWaitMs, batch)) break;
        if (batch.empty()) continue;
        // Each batch is written whole: when the buffer runs empty, what it
        // held is out.
        o.writing.store(batch.size());
        bool ok = o.sink->PutAll(batch);
        o.writing.store(0);
        o.lastWriteMs.store(NowMs());
        buffer_.Recycle(batch);
        if (!ok) {
            buffer_.Leave(output);
            o.finished.store(true);
            Done(true);
            return;
        }
    }
    o.finished.store(true);
    Done(false);
}

bool Outputs::Stalled(uint64_t stallMs) {
    size_t writing = 0;
    for (const std::unique_ptr<Output> &o : outputs_) writing += MayHoldUp(*o) ? o->writing.load() : 0;
    if (buffer_.Messages() == 0 && writing == 0) return false;
    uint64_t now = NowMs();
    for (const std::unique_ptr<Output> &o : outputs_) {
        if (MayHoldUp(*o) && now - o->lastWriteMs.load() >= stallMs) return true;
    }
    return false;
}

uint64_t Outputs::LastWriteOfThoseThatMayHoldUp(uint64_t none) const {
    uint64_t last = none;
    bool any = false;
    for (const std::unique_ptr<Output> &o : outputs_) {
        if (!MayHoldUp(*o)) continue;
        uint64_t ms = o->lastWriteMs.load();
        if (!any || ms < last) last = ms;
        any = true;
    }
    return last;
}

bool Outputs::OthersFinished() const {
    for (const std::unique_ptr<Output> &o : outputs_) {
        if (!o->sink->MayWait() && !o->finished.load()) return false;
    }
    return true;
}

bool Outputs::Finish(uint64_t stallMs, const std::function<bool(uint64_t)> &interrupted) {
    closing_.store(true);
    buffer_.Close();
    while (done_.load() < threads_.size()) {
        if (Stalled(stallMs)) break;
        if (interrupted && interrupted(20)) break;
    }
    if (done_.load() < threads_.size()) {
        // The stuck outputs take nothing more; the others end on their own.
        unwritten_ = buffer_.Messages();
        for (size_t i = 0; i < outputs_.size(); ++i) {
            if (!MayHoldUp(*outputs_[i])) continue;
            unwritten_ += outputs_[i]->writing.load();
            buffer_.Leave(i);
        }
        uint64_t left = NowMs();
        for (;;) {
            if (done_.load() >= threads_.size()) break;
            usleep(20000);
            // A write that does not return keeps its thread for ever. The
            // outputs that never wait are let finish: their stores go on
            // being used after this.
            if (OthersFinished() && NowMs() - LastWriteOfThoseThatMayHoldUp(left) >= stallMs + 1000) return false;
        }
    }
    for (std::thread &t : threads_) t.join();
    threads_.clear();
    return true;
}

} // namespace veltview
