// The sink that feeds the page and the recording: it numbers each message,
// notes when it came and which program sent it, and hands it on.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "record/recorder.h"
#include "sink.h"
#include "web/live_store.h"

namespace veltview {

class WebIntake final : public MessageSink {
public:
    // Either may be null. `firstId`: the number of the first message.
    WebIntake(LiveStore *live, Recorder *recorder, uint64_t firstId)
        : live_(live), recorder_(recorder), next_(firstId) {}
    bool Put(const DecodedMessage &m) override;
    // A report of the reading itself ("lost" with its count, "relinked").
    void PutReport(uint32_t view, const std::string &kind, uint64_t count);

private:
    void Hand(RecordedMessage &r);
    const std::string &ProcessName(uint32_t pid);

    LiveStore *live_;
    Recorder *recorder_;
    std::mutex lock_;
    uint64_t next_;
    std::unordered_map<uint32_t, std::string> names_;
};

} // namespace veltview
