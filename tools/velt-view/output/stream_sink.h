// Where the messages that velt-view reads go. The local output is one sink;
// others (a forwarder) can stand beside it.
#pragma once

#include <string>
#include <vector>

#include "output/message.h"

namespace veltview {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Takes one message; false when the sink failed and velt-view must end.
    virtual bool Put(const DecodedMessage &m) = 0;
};

// Readable or JSON lines on a file descriptor. A batch of messages goes out
// in as few writes as its size allows, so the caller's batches decide when
// the output is flushed.
class StreamSink final : public MessageSink {
public:
    StreamSink(int fd, bool json) : fd_(fd), json_(json) {}
    bool Put(const DecodedMessage &m) override;
    // False when the output failed.
    bool PutAll(const std::vector<HeldMessage> &messages);

private:
    void Append(const DecodedMessage &m);
    bool Write();

    int fd_;
    bool json_;
    std::string out_;
};

} // namespace veltview
