// Forwarding as an output of velt-view: each message that the output takes
// from the message buffer is formatted as a syslog message and held in the
// forward buffer, and the sender thread takes it to the collector.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "forward/appname.h"
#include "forward/buffer.h"
#include "forward/options.h"
#include "forward/sender.h"
#include "forward/syslog.h"
#include "forward/tls.h"
#include "output/sink.h"

namespace veltview {

// Most bytes the buffer holds, whatever the number of messages.
constexpr size_t kForwardBufferBytes = 256u * 1024u * 1024u;

class Forwarder final : public MessageSink {
public:
    // `programs`: the names of the senders, as the readers noted them.
    Forwarder(const ForwardOptions &options, ProgramNames &programs);
    // Reads the TLS files; false with the reason when they cannot be used.
    bool Prepare(std::string &error);
    // Never fails and never waits for the collector. Each message is
    // stamped with the time it is handed over; velt-view's own reports go as
    // messages of velt-view.
    bool PutAll(const std::vector<HeldMessage> &messages) override;
    void Start() { sender_.Start(); }

    // Sends what is held for up to drainMs, or until `interrupted` (called
    // with the time to wait, in ms) says true, and ends the sender.
    ForwardCounts Finish(uint64_t drainMs, const std::function<bool(uint64_t)> &interrupted);
    // The line velt-view ends with.
    static std::string SummaryLine(const ForwardCounts &c);
    // False when the sender thread could not be ended (it is stuck in a
    // name lookup): the process must then end without waiting for it.
    bool Ended() const { return ended_; }

private:
    void Forward(const DecodedMessage &m, const struct timespec &received);
    const std::string &TimestampOf(const struct timespec &received);

    ForwardOptions options_;
    SyslogOrigin origin_;
    ForwardBuffer buffer_;
    TlsContext tls_;
    ForwardSender sender_;
    std::mutex lock_;
    AppNames appNames_;
    std::string message_;
    // The timestamp of the last message, its second kept for the next.
    std::string timestamp_;
    time_t stampSecond_ = -1;
    bool ended_ = true;
};

} // namespace veltview
