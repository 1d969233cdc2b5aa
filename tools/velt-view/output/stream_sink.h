// The local output: readable or JSON lines on a file descriptor. A batch of
// messages goes out in as few writes as its size allows, so the batches
// that the buffer gives decide when the output is flushed.
#pragma once

#include <string>
#include <vector>

#include "output/sink.h"

namespace veltview {

class StreamSink final : public MessageSink {
public:
    StreamSink(int fd, bool json) : fd_(fd), json_(json) {}
    // False when the output failed.
    bool PutAll(const std::vector<HeldMessage> &messages) override;
    bool MayWait() const override { return true; }

private:
    void Append(const DecodedMessage &m);
    bool Write();

    int fd_;
    bool json_;
    std::string out_;
};

} // namespace veltview
