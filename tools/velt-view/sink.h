// Where the messages that velt-view reads go. The local output is one sink;
// others (a forwarder) can stand beside it.
#pragma once

#include <mutex>
#include <string>

#include "message.h"

namespace veltview {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Takes one message; false when the sink failed and velt-view must end.
    virtual bool Put(const DecodedMessage &m) = 0;
};

// Readable or JSON lines on a file descriptor, each message written whole
// at once, so that a pipe sees every message as it comes. Readers of several
// views share it.
class StreamSink final : public MessageSink {
public:
    StreamSink(int fd, bool json) : fd_(fd), json_(json) {}
    bool Put(const DecodedMessage &m) override;

private:
    int fd_;
    bool json_;
    std::mutex lock_;
    std::string line_;
};

} // namespace veltview
