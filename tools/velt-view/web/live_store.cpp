/*
 * Keeps the latest messages in a bounded ring, each as finished JSON beside the text that searches
 * look at. Add appends and wakes waiting callers, Collect returns what came after a given id, and
 * Find walks back from newer to older. Both compute a position as the id minus the front entry's
 * id, so ids must arrive rising by one. One mutex guards the ring, the newest id and the wake
 * count.
 */
#include "web/live_store.h"

#include <algorithm>
#include <chrono>
// GCC 12 sees std::regex's own states as maybe uninitialised once inlined
// under the sanitizers (a known false alarm of its own header).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

namespace veltview {
namespace {

std::string Lower(std::string s) {
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

std::string Haystack(const RecordedMessage &r) {
    switch (r.m.kind) {
        case MessageKind::Text:
        case MessageKind::Check: return r.m.text;
        case MessageKind::ErrorInfo: {
            // Its texts, a line each, so that ^ and $ mean the ends of one text.
            std::string hay;
            bool first = true;
            ForEachField(
                r.m.errorInfo,
                [&](const char *, const std::string &text) {
                    if (!first) hay += '\n';
                    hay += text;
                    first = false;
                },
                [](const char *, int64_t) {});
            return hay;
        }
        case MessageKind::Undecodable: return r.m.problem;
        case MessageKind::Hex: break;
    }
    return {};
}

} // namespace

void LiveStore::Add(const RecordedMessage &r) {
    // Search text and JSON are built before the lock is taken, so that it is held only to move the
    // entry in.
    Entry e{r.id, r.m.view, r.m.pid, r.m.tid, r.m.level, Haystack(r), {}};
    AppendPageJson(r, e.json);
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (ring_.size() == capacity_) ring_.pop_front();
        ring_.push_back(std::move(e));
        newest_ = r.id;
    }
    added_.notify_all();
}

void LiveStore::WakeAll() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        ++wakes_;
    }
    added_.notify_all();
}

size_t LiveStore::Collect(uint64_t after, size_t maxCount, int waitMs, std::string &out, uint64_t &last,
                          uint64_t &skipped) {
    std::unique_lock<std::mutex> guard(lock_);
    // The wait compares against the count at entry, so WakeAll ends it even without a new message;
    // the call then returns 0 and last equals after.
    uint64_t wakes = wakes_;
    added_.wait_for(guard, std::chrono::milliseconds(waitMs),
                    [&] { return newest_ > after || wakes_ != wakes; });
    skipped = 0;
    last = after;
    if (ring_.empty() || newest_ <= after) return 0;
    uint64_t first = ring_.front().id;
    // With after at 10 and a ring that starts at 15, ids 11 to 14 are gone: skipped becomes 4,
    // after becomes 14 and index 0.
    if (after + 1 < first) {
        skipped = first - after - 1;
        after = first - 1;
    }
    size_t index = static_cast<size_t>(after + 1 - first);
    size_t n = 0;
    for (; index < ring_.size() && n < maxCount; ++index, ++n) {
        if (n != 0) out += ',';
        out += ring_[index].json;
        last = ring_[index].id;
    }
    return n;
}

bool LiveStore::Find(const RecordQuery &q, std::vector<std::string> &json, std::string &error) {
    std::regex re;
    std::string needle = Lower(q.text);
    if (q.regex) {
        try {
            re = std::regex(q.text, std::regex::ECMAScript | std::regex::icase | std::regex::multiline);
        } catch (const std::regex_error &) {
            error = "not a regular expression: " + q.text;
            return false;
        }
    }
    // In slices, so that the readers, who add under the same lock, never
    // wait for a whole search.
    uint64_t next = q.beforeId == 0 ? UINT64_MAX : q.beforeId - 1;
    while (json.size() < q.limit) {
        std::lock_guard<std::mutex> guard(lock_);
        if (ring_.empty()) break;
        // Read again for each slice, because Add may have dropped entries from the front while the
        // lock was free.
        uint64_t first = ring_.front().id;
        if (next > newest_) next = newest_;
        if (next < first) break;
        for (size_t n = 0; n < 4096 && next >= first && json.size() < q.limit; ++n, --next) {
            const Entry &e = ring_[static_cast<size_t>(next - first)];
            bool match = (q.view < 0 || e.view == q.view) && (q.pid < 0 || e.pid == q.pid) &&
                         (q.tid < 0 || e.tid == q.tid) && (q.lowest < 0 || e.level >= q.lowest) &&
                         (q.highest < 0 || e.level <= q.highest);
            // Without a search text the filters alone decide. A Hex message has an empty haystack,
            // so a plain search does not find it.
            if (match && !q.text.empty()) {
                match = q.regex ? std::regex_search(e.hay, re) : Lower(e.hay).find(needle) != std::string::npos;
            }
            if (match) json.push_back(e.json);
            // next is unsigned: counting down past 0 would wrap to a huge id and index far outside
            // the ring.
            if (next == 0) break;
        }
        if (next == 0 || next < first) break;
    }
    return true;
}

uint64_t LiveStore::Oldest() {
    std::lock_guard<std::mutex> guard(lock_);
    // An empty ring gives the id after the newest, so that Oldest is then greater than Newest.
    return ring_.empty() ? newest_ + 1 : ring_.front().id;
}

uint64_t LiveStore::Newest() {
    std::lock_guard<std::mutex> guard(lock_);
    return newest_;
}

} // namespace veltview
