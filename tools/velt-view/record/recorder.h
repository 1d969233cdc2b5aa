// Writes the messages into the recording on a thread of its own, in
// batches inside transactions: a reader only copies its message into the
// waiting batch. When the disk falls far behind, what no longer fits is
// counted and said at the end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record/record_db.h"

namespace veltview {

class Recorder {
public:
    // At most this many messages wait for the disk.
    static constexpr size_t kMaxWaiting = 1u << 18;

    explicit Recorder(RecordDb &db) : db_(db) {}
    ~Recorder() { Finish(); }

    void Start();
    void Add(const RecordedMessage &r);
    // Writes what waits and ends the thread; false when a write failed.
    bool Finish();

    uint64_t Dropped() const;
    uint64_t Written() const;
    std::string Error() const;

private:
    void Run();

    RecordDb &db_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<RecordedMessage> waiting_;
    bool stop_ = false;
    bool failed_ = false;
    uint64_t dropped_ = 0;
    uint64_t written_ = 0;
    std::string error_;
    std::thread thread_;
};

} // namespace veltview
