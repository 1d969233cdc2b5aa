// Where the messages that velt-view reads go. The local output is one sink;
// others (a forwarder) can stand beside it.
#pragma once

#include <cstdio>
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

// Readable or JSON lines on a stream, flushed after each message, so that a
// pipe sees every message at once. Readers of several views share it.
class StreamSink final : public MessageSink {
public:
    StreamSink(std::FILE *stream, bool json) : stream_(stream), json_(json) {}
    bool Put(const DecodedMessage &m) override;

private:
    std::FILE *stream_;
    bool json_;
    std::mutex lock_;
    std::string line_;
};

} // namespace veltview
