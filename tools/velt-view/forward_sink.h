// Forwarding as a sink of velt-view: readers hand each message over, it is
// formatted as a syslog message and buffered, and the sender thread takes
// it to the collector.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "forward_appname.h"
#include "forward_buffer.h"
#include "forward_options.h"
#include "forward_sender.h"
#include "forward_syslog.h"
#include "sink.h"

namespace veltview {

// Most bytes the buffer holds, whatever the number of messages.
constexpr size_t kForwardBufferBytes = 256u * 1024u * 1024u;

class Forwarder final : public MessageSink {
public:
    explicit Forwarder(const ForwardOptions &options);
    // Never fails and never waits for the collector.
    bool Put(const DecodedMessage &m) override;
    void Start() { sender_.Start(); }

    struct Summary {
        uint64_t dropped = 0; // dropped from a full buffer
        uint64_t unsent = 0;  // still held when the drain ended
    };
    // Sends what is held for up to drainMs, or until `interrupted` (called
    // with the time to wait, in ms) says true, and ends the sender.
    Summary Finish(uint64_t drainMs, const std::function<bool(uint64_t)> &interrupted);
    // The line velt-view ends with.
    std::string SummaryLine(const Summary &s) const;
    // False when the sender thread could not be ended (it is stuck in a
    // name lookup): the process must then end without waiting for it.
    bool Ended() const { return ended_; }

private:
    const std::string &TimestampOf(const DecodedMessage &m);

    ForwardOptions options_;
    SyslogOrigin origin_;
    ForwardBuffer buffer_;
    ForwardSender sender_;
    std::mutex lock_;
    AppNames appNames_;
    std::string message_;
    // The timestamp of the last message, for the next made in the same second.
    std::string timestamp_;
    long long stampKey_ = -1;
    bool ended_ = true;
};

// Hands each message to several sinks; fails when one fails.
class TeeSink final : public MessageSink {
public:
    explicit TeeSink(std::vector<MessageSink *> sinks) : sinks_(std::move(sinks)) {}
    bool Put(const DecodedMessage &m) override;

private:
    std::vector<MessageSink *> sinks_;
};

} // namespace veltview
