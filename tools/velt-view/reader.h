// Reading all views at once: one thread per view takes its messages and
// hands them to the sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sink.h"
#include "viewer.h"

namespace veltview {

class Readers {
public:
    // `count`: messages to hand on before ending (0: no limit). `onEnd` runs
    // once, on a reader thread, when the count is reached or a reader failed.
    Readers(Viewer &viewer, MessageSink &sink, uint64_t count, std::function<void()> onEnd)
        : viewer_(viewer), sink_(sink), count_(count), onEnd_(std::move(onEnd)) {}
    ~Readers() { Stop(); }

    void Start();
    // From now on messages are only acknowledged and freed, not handed on:
    // the views are about to go, and no tracer may wait for them meanwhile.
    void Quiet() { quiet_.store(true); }
    // Ends the threads (each at once, through its own queue).
    void Stop();

    bool Failed() const { return failed_.load(); }
    const std::string &Error() const { return error_; }
    uint64_t Handed() const { return handed_.load(); }

private:
    void Run(size_t view);
    void End(const std::string &error);

    Viewer &viewer_;
    MessageSink &sink_;
    uint64_t count_;
    std::function<void()> onEnd_;
    std::vector<std::thread> threads_;
    std::atomic<bool> quiet_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    std::atomic<uint64_t> taken_{0};
    std::atomic<uint64_t> handed_{0};
    std::string error_;
};

} // namespace veltview
