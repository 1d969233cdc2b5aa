#include "forward/forwarder.h"

#include <climits>
#include <unistd.h>

namespace veltview {
namespace {

std::string MachineName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "-";
    return HeaderField(name, 255);
}

struct timespec RealNow() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// The frame of one message on the transport: octet-counted over a stream.
void Frame(const std::string &message, std::string &frame) {
    frame.reserve(message.size() + 8);
    frame = std::to_string(message.size());
    frame += ' ';
    frame += message;
}

// velt-view's own reports go to the collector as messages of velt-view.
DecodedMessage AsOwnMessage(const DecodedMessage &report) {
    DecodedMessage m;
    m.kind = MessageKind::Text;
    m.view = report.view;
    m.pid = static_cast<uint32_t>(getpid());
    m.hours = 0xFF; // no time of a tracer: the forwarder stamps it now
    m.text = ReportText(report);
    return m;
}

} // namespace

Forwarder::Forwarder(const ForwardOptions &options, ProgramNames &programs)
    : options_(options), buffer_(options.buffer, kForwardBufferBytes),
      sender_(
          options, buffer_,
          [this](uint64_t dropped, const ForwardCounts &counts) {
              std::string report;
              FormatDroppedReport(dropped, counts, origin_, Timestamp(RealNow()), report);
              if (!options_.Stream()) return report;
              std::string frame;
              Frame(report, frame);
              return frame;
          },
          &tls_),
      appNames_(programs) {
    origin_.facility = options.facility;
    origin_.hostname = MachineName();
}

bool Forwarder::Prepare(std::string &error) {
    if (options_.transport != ForwardTransport::Tls) return true;
    return tls_.Load(options_, error);
}

const std::string &Forwarder::TimestampOf(const struct timespec &received) {
    // "YYYY-MM-DDTHH:MM:SS.uuuuuuZ": only the microseconds change within a second.
    if (received.tv_sec != stampSecond_ || timestamp_.size() != 27) {
        timestamp_ = Timestamp(received);
        stampSecond_ = received.tv_sec;
        return timestamp_;
    }
    long us = received.tv_nsec / 1000 % 1000000;
    for (size_t i = 25; i >= 20; --i) {
        timestamp_[i] = static_cast<char>('0' + us % 10);
        us /= 10;
    }
    return timestamp_;
}

bool Forwarder::PutAll(const std::vector<HeldMessage> &messages) {
    for (const HeldMessage &m : messages) {
        if (m->report == Report::None) {
            Forward(*m, RealNow());
        } else {
            Forward(AsOwnMessage(*m), RealNow());
        }
    }
    return true;
}

void Forwarder::Forward(const DecodedMessage &m, const struct timespec &received) {
    std::string frame;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const std::string &app = appNames_.For(m);
        const std::string &stamp = TimestampOf(received);
        message_.clear();
        if (options_.Stream()) {
            FormatSyslog(m, origin_, app, stamp, kTcpMessageMax, message_);
            Frame(message_, frame);
        } else {
            FormatSyslog(m, origin_, app, stamp, kUdpMessageMax, frame);
        }
    }
    buffer_.Push(std::move(frame));
}

ForwardCounts Forwarder::Finish(uint64_t drainMs, const std::function<bool(uint64_t)> &interrupted) {
    uint64_t deadline = MonotonicMs() + drainMs;
    sender_.Drain(deadline);
    for (;;) {
        uint64_t now = MonotonicMs();
        if (sender_.Done() || now >= deadline) break;
        uint64_t wait = deadline - now < 20 ? deadline - now : 20;
        if (interrupted && interrupted(wait)) break;
    }
    ended_ = sender_.Stop(500);
    return buffer_.Count();
}

std::string Forwarder::SummaryLine(const ForwardCounts &c) {
    return "velt-view: " + std::to_string(c.received) + " received, " + std::to_string(c.sent) + " sent, " +
           std::to_string(c.dropped) + " dropped, " + std::to_string(c.held) + " held\n";
}

} // namespace veltview
