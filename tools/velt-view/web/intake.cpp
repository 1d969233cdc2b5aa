/*
 * Wraps each message, or report about the reading, in a RecordedMessage and passes it to Hand,
 * where time, number and sender are filled in before it is given on.
 */
#include "web/intake.h"

#include <chrono>

namespace veltview {

void WebIntake::Hand(RecordedMessage &r) {
    r.atMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
    // The number is drawn and both Add calls are made under one hold of the lock: the live store
    // finds entries by their distance from its first id, so ids must reach it in order and without
    // gaps.
    std::lock_guard<std::mutex> guard(lock_);
    r.id = next_++;
    if (r.report.empty() && r.m.pid != 0) r.process = programs_.Of(r.m.pid);
    if (live_) live_->Add(r);
    if (recorder_) recorder_->Add(r);
}

bool WebIntake::PutAll(const std::vector<HeldMessage> &messages) {
    for (const HeldMessage &m : messages) {
        switch (m->report) {
            case Report::None: Put(*m); break;
            case Report::Lost: PutReport(m->view, "lost", m->lost); break;
            case Report::Relinked: PutReport(m->view, "relinked", 0); break;
        }
    }
    return true;
}

void WebIntake::Put(const DecodedMessage &m) {
    RecordedMessage r;
    r.m = m;
    Hand(r);
}

void WebIntake::PutReport(uint32_t view, const std::string &kind, uint64_t count) {
    RecordedMessage r;
    r.m.view = view;
    r.report = kind;
    r.reportCount = count;
    Hand(r);
}

} // namespace veltview
