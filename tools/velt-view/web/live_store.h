// The newest messages as the page gets them: each one's JSON made once on
// arrival, kept in a ring that the event streams of every open page read
// from at their own pace.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "record/record_db.h"

namespace veltview {

class LiveStore {
public:
    explicit LiveStore(size_t capacity = 262144) : capacity_(capacity) {}

    void Add(const RecordedMessage &r);

    // The JSON objects after `after`, joined by commas, at most maxCount;
    // waits up to waitMs for the first. `skipped`: those that left the ring
    // before this reader came to them. Returns how many were appended.
    size_t Collect(uint64_t after, size_t maxCount, int waitMs, std::string &out, uint64_t &last, uint64_t &skipped);
    // Wakes every waiting Collect (the server is ending).
    void WakeAll();

    // The messages below beforeId (0: the newest) that match, newest first.
    // A query whose text is a wrong regular expression gives false.
    bool Find(const RecordQuery &q, std::vector<std::string> &json, std::string &error);
    uint64_t Oldest();
    uint64_t Newest();

private:
    struct Entry {
        uint64_t id;
        uint32_t view, pid, tid, level;
        std::string hay; // what a text search looks at
        std::string json;
    };

    size_t capacity_;
    std::mutex lock_;
    std::condition_variable added_;
    std::deque<Entry> ring_;
    uint64_t newest_ = 0;
    uint64_t wakes_ = 0;
};

} // namespace veltview
