/*
 * Formats decoded messages as syslog frames and pushes them into the buffer that the sender's
 * thread empties. In Put, lock_ covers the name lookup, the cached timestamp and the reused
 * message_, and is released before the push. Finish drains and stops the sender, then reads the
 * counts that SummaryLine puts into words. TeeSink hands one message to several sinks.
 */
#include "forward_sink.h"

#include <climits>
#include <ctime>
#include <unistd.h>

namespace veltview {
namespace {

std::string MachineName() {
    // The last byte stays zero, because a name that is cut may come back without its end.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "-";
    return HeaderField(name, 255);
}

struct timespec RealNow() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

} // namespace

Forwarder::Forwarder(const ForwardOptions &options)
    : options_(options), buffer_(options.buffer, kForwardBufferBytes),
      sender_(options, buffer_, [this](uint64_t dropped) {
          // Runs on the sender's thread without lock_, so it makes its own timestamp and leaves
          // the cached one alone.
          std::string report;
          FormatDroppedReport(dropped, buffer_.Dropped(), origin_, Timestamp(RealNow()), report);
          if (options_.transport == ForwardTransport::Tcp) report = std::to_string(report.size()) + " " + report;
          return report;
      }) {
    origin_.facility = options.facility;
    origin_.hostname = MachineName();
}

// The caller holds lock_, and the reference is good until the next call. Within one second only
// the two hundredths digits are rewritten. The key joins the clock's second with the message's
// second of the day, at most 86399 and so below the factor 100000.
const std::string &Forwarder::TimestampOf(const DecodedMessage &m) {
    struct timespec now = RealNow();
    bool sound = m.hours <= 23 && m.minutes <= 59 && m.seconds <= 59 && m.hundredths <= 99;
    long long key =
        sound ? static_cast<long long>(now.tv_sec) * 100000 + m.hours * 3600 + m.minutes * 60 + m.seconds : -1;
    if (key >= 0 && key == stampKey_ && timestamp_.size() > 21) {
        timestamp_[20] = static_cast<char>('0' + m.hundredths / 10);
        timestamp_[21] = static_cast<char>('0' + m.hundredths % 10);
        return timestamp_;
    }
    timestamp_ = Timestamp(m, now);
    // Only a text with its point at index 19, as in 2024-05-01T12:34:56.78, has the hundredths at
    // 20 and 21; any other is formatted anew each time.
    stampKey_ = timestamp_.size() > 21 && timestamp_[19] == '.' ? key : -1;
    return timestamp_;
}

bool Forwarder::Put(const DecodedMessage &m) {
    std::string frame;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const std::string &app = appNames_.For(m);
        const std::string &stamp = TimestampOf(m);
        message_.clear();
        if (options_.transport == ForwardTransport::Tcp) {
            FormatSyslog(m, origin_, app, stamp, kTcpMessageMax, message_);
            // Room for the length, up to seven digits, and the space after it.
            frame.reserve(message_.size() + 8);
            frame = std::to_string(message_.size());
            frame += ' ';
            frame += message_;
        } else {
            FormatSyslog(m, origin_, app, stamp, kUdpMessageMax, frame);
        }
    }
    buffer_.Push(std::move(frame));
    return true;
}

Forwarder::Summary Forwarder::Finish(uint64_t drainMs, const std::function<bool(uint64_t)> &interrupted) {
    uint64_t deadline = MonotonicMs() + drainMs;
    sender_.Drain(deadline);
    for (;;) {
        uint64_t now = MonotonicMs();
        if (sender_.Done() || now >= deadline) break;
        // Short steps notice an early end of the sender; with 7 ms left the step is 7.
        uint64_t wait = deadline - now < 20 ? deadline - now : 20;
        if (interrupted && interrupted(wait)) break;
    }
    ended_ = sender_.Stop(500);
    Summary s;
    s.dropped = buffer_.Dropped();
    s.unsent = buffer_.Messages();
    return s;
}

std::string Forwarder::SummaryLine(const Summary &s) const {
    std::string line = "velt-view: forward to " + options_.url + ": ";
    uint64_t total = s.dropped + s.unsent;
    if (total == 0) return line + "every message was sent\n";
    return line + std::to_string(total) + (total == 1 ? " message" : " messages") + " could not be sent (" +
           std::to_string(s.dropped) + " dropped when the buffer was full, " + std::to_string(s.unsent) +
           " left when the end came)\n";
}

bool TeeSink::Put(const DecodedMessage &m) {
    bool ok = true;
    // Put stands before ok, so a sink that failed does not keep the message from the next ones.
    for (MessageSink *s : sinks_) ok = s->Put(m) && ok;
    return ok;
}

} // namespace veltview
