// Reading all views at once: one thread per view takes its messages, many
// at a time, and puts them into the message buffer at once, together with
// the losses that the library counted for the view.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "output/message_buffer.h"
#include "output/program_names.h"
#include "views/viewer.h"

namespace veltview {

class Readers {
public:
    // `programs` learns the sender of each message as it is read. `onEnd`
    // runs once, on a reader thread, when a reader failed; `onRelinked` (may
    // be empty) with the old and new index of a view that was linked again,
    // or the reason it could not be.
    Readers(Viewer &viewer, MessageBuffer &buffer, ProgramNames &programs, std::function<void()> onEnd,
            std::function<void(uint32_t, uint32_t, const std::string &)> onRelinked = {})
        : viewer_(viewer), buffer_(buffer), programs_(programs), onEnd_(std::move(onEnd)),
          onRelinked_(std::move(onRelinked)), relink_(viewer.Count()) {}
    ~Readers() { Stop(); }

    void Start();
    // From now on messages are only acknowledged and freed, not kept: the
    // views are about to go, and no tracer may wait for them meanwhile.
    void Quiet() { quiet_.store(true); }
    // Ends the threads (each at once, through its own queue).
    void Stop();
    // Has the reader of the view link it again (a tracer removed it).
    void Relink(size_t view);

    bool Failed() const { return failed_.load(); }
    const std::string &Error() const { return error_; }

private:
    void Run(size_t view);
    void End(const std::string &error);
    void NoteSenders(const std::vector<HeldMessage> &batch, uint32_t &lastPid);
    void PutLost(std::vector<HeldMessage> &batch, uint32_t view, uint64_t count);

    Viewer &viewer_;
    MessageBuffer &buffer_;
    ProgramNames &programs_;
    std::function<void()> onEnd_;
    std::function<void(uint32_t, uint32_t, const std::string &)> onRelinked_;
    std::vector<std::atomic<bool>> relink_;
    std::vector<std::thread> threads_;
    std::atomic<bool> quiet_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::atomic<bool> failed_{false};
    std::string error_;
};

} // namespace veltview
