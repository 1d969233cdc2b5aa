// The output that feeds the page and the recording: it numbers each message,
// notes when it came and which program sent it, and hands it on at once to
// the page's ring and the recorder's batch, so that neither a slow page nor
// a slow disk holds up the reading. velt-view's reports (lost, relinked)
// go along as reports.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "output/program_names.h"
#include "output/sink.h"
#include "record/recorder.h"
#include "web/live_store.h"

namespace veltview {

class WebIntake final : public MessageSink {
public:
    // Either may be null. `firstId`: the number of the first message;
    // `programs`: the names of the senders, as the readers noted them.
    WebIntake(LiveStore *live, Recorder *recorder, uint64_t firstId, ProgramNames &programs)
        : live_(live), recorder_(recorder), programs_(programs), next_(firstId) {}
    // Never fails and never waits.
    bool PutAll(const std::vector<HeldMessage> &messages) override;
    // One message of a traced program.
    void Put(const DecodedMessage &m);
    // A report of the reading itself ("lost" with its count, "relinked").
    void PutReport(uint32_t view, const std::string &kind, uint64_t count);

private:
    void Hand(RecordedMessage &r);

    LiveStore *live_;
    Recorder *recorder_;
    ProgramNames &programs_;
    std::mutex lock_;
    uint64_t next_;
};

} // namespace veltview
