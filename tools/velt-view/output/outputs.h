// The outputs of velt-view, each a thread that drains the message buffer
// at its own pace: the local output (standard output) and the forwarder.
// Neither makes the readers wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "output/message_buffer.h"
#include "output/stream_sink.h"

namespace veltview {

class Outputs {
public:
    // `local` writes to standard output (may be null); `forward` takes each
    // message at once (may be null). Output 0 of the buffer is the local
    // one when there is one, the forwarder the next. `onEnd` runs once, on
    // an output thread, when an output failed or all have taken everything
    // after the buffer closed by itself (its message limit).
    Outputs(MessageBuffer &buffer, StreamSink *local, MessageSink *forward, std::function<void()> onEnd);
    ~Outputs();

    static size_t CountOf(StreamSink *local, MessageSink *forward) {
        return (local != nullptr ? 1 : 0) + (forward != nullptr ? 1 : 0);
    }

    void Start();
    // Closes the buffer and lets the outputs write what it holds, until they
    // are done, `interrupted` (called with the ms to wait) says true, or the
    // local output has taken nothing for stallMs. False when an output
    // thread is still stuck in its write: the process must end without it.
    bool Finish(uint64_t stallMs, const std::function<bool(uint64_t)> &interrupted);

    bool Failed() const { return failed_.load(); }
    // Messages of the local output not written when Finish gave up.
    size_t Unwritten() const { return unwritten_; }

private:
    void RunLocal(size_t slot);
    void RunForward(size_t slot);
    void Done(bool failed);

    MessageBuffer &buffer_;
    StreamSink *local_;
    MessageSink *forward_;
    std::function<void()> onEnd_;
    std::vector<std::thread> threads_;
    std::atomic<size_t> done_{0};
    std::atomic<bool> closing_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    std::atomic<uint64_t> lastWriteMs_{0};
    std::atomic<size_t> writing_{0}; // messages of the write under way
    size_t unwritten_ = 0;
};

} // namespace veltview
