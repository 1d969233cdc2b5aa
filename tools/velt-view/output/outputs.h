// The outputs of velt-view, each a thread that drains the message buffer at
// its own pace: the local output, the forwarder, the page and its recording.
// None of them makes the readers wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "output/message_buffer.h"
#include "output/sink.h"

namespace veltview {

class Outputs {
public:
    // Output i of the buffer is sinks[i]. `onEnd` runs once, on an output
    // thread, when an output failed or all have taken everything after the
    // buffer closed by itself (its message limit).
    Outputs(MessageBuffer &buffer, const std::vector<MessageSink *> &sinks, std::function<void()> onEnd);
    ~Outputs();

    void Start();
    // Closes the buffer and lets the outputs write what it holds, until they
    // are done, `interrupted` (called with the ms to wait) says true, or an
    // output that may wait has taken nothing for stallMs. False when an
    // output thread is still stuck in its write: the process must end
    // without it. The outputs that never wait have finished either way.
    bool Finish(uint64_t stallMs, const std::function<bool(uint64_t)> &interrupted);

    bool Failed() const { return failed_.load(); }
    // Messages of the outputs that may wait not written when Finish gave up.
    size_t Unwritten() const { return unwritten_; }

private:
    struct Output {
        MessageSink *sink = nullptr;
        std::atomic<uint64_t> lastWriteMs{0};
        std::atomic<size_t> writing{0}; // messages of the write under way
        std::atomic<bool> finished{false};
    };

    void Run(size_t output);
    void Done(bool failed);
    // An output that may wait and has not finished: the one the end may
    // have to give up.
    static bool MayHoldUp(const Output &o) { return o.sink->MayWait() && !o.finished.load(); }
    bool Stalled(uint64_t stallMs);
    bool OthersFinished() const;
    uint64_t LastWriteOfThoseThatMayHoldUp(uint64_t none) const;

    MessageBuffer &buffer_;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::function<void()> onEnd_;
    std::vector<std::thread> threads_;
    std::atomic<size_t> done_{0};
    std::atomic<bool> closing_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    size_t unwritten_ = 0;
};

} // namespace veltview
