#include "forward/sender.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltview {
namespace {

constexpr uint64_t kSliceMs = 100;        // how often a wait looks at stop and drain
constexpr uint64_t kConnectMs = 3000;     // longest wait for one connection and its TLS handshake
constexpr size_t kBatchBytes = 64 * 1024; // written at once over a stream
constexpr uint64_t kReportEveryMs = 1000; // at most one dropped count a second
// After a small batch the sender lets more gather before it writes again:
// without it, a sender that keeps up wakes and writes once per message, and
// its system calls take the time of the readers and the tracers.
constexpr long kGatherNs = 1000000;
// How long the first datagram to a collector that was away waits for a
// refusal before the collector counts as back.
constexpr int kProbeMs = 200;
// The datagrams kept while the collector was away go at most this many a
// millisecond once it answers again: a burst of them all at once would
// overflow its socket's buffer, and a datagram lost there is lost without
// a word.
constexpr uint64_t kCatchUpPerMs = 8;
// Offsets of TLS messages until their batch is written: beyond any
// acknowledgement, since the bytes on the wire are not theirs.
constexpr uint64_t kNotYetOnTheWire = uint64_t{1} << 62;

int PollMs(uint64_t ms) { return static_cast<int>(ms > kSliceMs ? kSliceMs : ms); }

uint64_t Doubled(uint64_t delay) { return delay * 2 < kRetryMostMs ? delay * 2 : kRetryMostMs; }

} // namespace

uint64_t MonotonicMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

ForwardSender::~ForwardSender() { Stop(1000); }

void ForwardSender::Start() {
    thread_ = std::thread([this] {
        Run();
        EndConnection();
        {
            std::lock_guard<std::mutex> guard(doneLock_);
            done_.store(true);
        }
        doneWake_.notify_all();
    });
}

void ForwardSender::Drain(uint64_t deadlineMs) {
    deadline_.store(deadlineMs);
    draining_.store(true);
    buffer_.Wake();
}

bool ForwardSender::Stop(uint64_t waitMs) {
    if (!thread_.joinable()) return true;
    stop_.store(true);
    buffer_.Wake();
    std::unique_lock<std::mutex> guard(doneLock_);
    if (!doneWake_.wait_for(guard, std::chrono::milliseconds(waitMs), [this] { return done_.load(); })) {
        thread_.detach();
        return false;
    }
    guard.unlock();
    thread_.join();
    return true;
}

void ForwardSender::Say(const std::string &what) {
    std::string line = "velt-view: forward to " + options_.url + ": " + what + "\n";
    (void)!write(STDERR_FILENO, line.data(), line.size());
}

void ForwardSender::SleepUntil(uint64_t ms) {
    while (!stop_.load()) {
        uint64_t now = MonotonicMs();
        uint64_t until = ms < Deadline() ? ms : Deadline();
        if (now >= until) return;
        struct timespec ts {
            0, static_cast<long>(PollMs(until - now)) * 1000000L
        };
        nanosleep(&ts, nullptr);
    }
}

void ForwardSender::Close() {
    session_.reset();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

bool ForwardSender::Connect(std::string &why) {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = options_.Stream() ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    struct addrinfo *list = nullptr;
    std::string port = std::to_string(options_.port);
    int rc = getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        why = std::string("cannot find the host: ") + gai_strerror(rc);
        return false;
    }
    why = "no address";
    for (struct addrinfo *a = list; a != nullptr && !stop_.load(); a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int err = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                uint64_t until = MonotonicMs() + kConnectMs;
                err = ETIMEDOUT;
                while (!stop_.load()) {
                    uint64_t now = MonotonicMs();
                    uint64_t end = until < Deadline() ? until : Deadline();
                    if (now >= end) break;
                    struct pollfd p {
                        fd, POLLOUT, 0
                    };
                    if (poll(&p, 1, PollMs(end - now)) > 0) {
                        socklen_t len = sizeof err;
                        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                        break;
                    }
                }
            }
        }
        if (err == 0) {
            freeaddrinfo(list);
            fd_ = fd;
            offset_ = 0;
            if (options_.transport == ForwardTransport::Tls && !StartTls(why)) return false;
            if (options_.Stream()) {
                Back();
            } else {
                probing_ = lost_; // back once a datagram goes unrefused
            }
            return true;
        }
        why = std::strerror(err);
        close(fd);
    }
    freeaddrinfo(list);
    why = "cannot connect: " + why;
    return false;
}

bool ForwardSender::StartTls(std::string &why) {
    session_ = std::make_unique<TlsSession>(*tls_, fd_, options_.host);
    uint64_t until = MonotonicMs() + kConnectMs;
    for (;;) {
        short events = 0;
        int rc = session_->Handshake(events, why);
        if (rc == 1) return true;
        if (rc < 0) break;
        uint64_t now = MonotonicMs();
        uint64_t end = until < Deadline() ? until : Deadline();
        if (stop_.load() || now >= end) {
            why = "the TLS handshake did not finish in time";
            break;
        }
        struct pollfd p {
            fd_, events, 0
        };
        poll(&p, 1, PollMs(end - now));
    }
    return false;
}

void ForwardSender::Lose(const std::string &why) {
    Close();
    buffer_.ConnectionLost();
    probing_ = false;
    if (!lost_ && !stop_.load() && MonotonicMs() < Deadline())
        Say(why + "; the messages are kept and sent when it can be reached");
    lost_ = true;
}

void ForwardSender::Reconnect(const std::string &why) {
    Lose(why);
    nextAttemptMs_ = MonotonicMs() + retryDelayMs_;
    retryDelayMs_ = Doubled(retryDelayMs_);
}

void ForwardSender::Back() {
    if (lost_) Say(options_.Stream() ? "connected again" : "the collector answers again");
    lost_ = false;
}

bool ForwardSender::PeerClosed() {
    // A collector never speaks: anything to read is its end of the stream.
    struct pollfd p {
        fd_, POLLIN | POLLRDHUP, 0
    };
    if (poll(&p, 1, 0) <= 0) return false;
    if (session_) return session_->PeerClosed() != 0;
    char buf[512];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) return false;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return (p.revents & (POLLHUP | POLLERR)) != 0;
    return true;
}

ssize_t ForwardSender::WriteSome(const char *p, size_t n, short &events, std::string &why) {
    if (session_) return session_->Write(p, n, events, why);
    ssize_t sent = send(fd_, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) return sent;
    events = POLLOUT;
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    why = sent < 0 ? std::strerror(errno) : "nothing written";
    return -1;
}

bool ForwardSender::WriteAll(const std::string &data, size_t &written, std::string &why) {
    const char *p = data.data();
    size_t left = data.size();
    written = 0;
    while (left != 0) {
        if (stop_.load()) {
            why.clear(); // the end, at once
            return false;
        }
        short events = POLLOUT;
        ssize_t n = WriteSome(p, left, events, why);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            written += static_cast<size_t>(n);
            continue;
        }
        if (n < 0) return false;
        // A slow collector: only this thread waits, in slices.
        if (MonotonicMs() >= Deadline()) {
            why.clear(); // the end came; the connection is still up
            return false;
        }
        struct pollfd w {
            fd_, events, 0
        };
        poll(&w, 1, static_cast<int>(kSliceMs));
        UpdateAcknowledged();
    }
    return true;
}

uint64_t ForwardSender::WireWritten() const {
    // Taken before the acknowledged count, so that a race makes it larger,
    // never smaller: a message is then sure a little later, never earlier.
    int unacked = 0;
    if (ioctl(fd_, SIOCOUTQ, &unacked) != 0 || unacked < 0) return kNotYetOnTheWire;
    struct tcp_info info {};
    socklen_t len = sizeof info;
    if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return kNotYetOnTheWire;
    return info.tcpi_bytes_acked + static_cast<uint64_t>(unacked);
}

void ForwardSender::UpdateAcknowledged(uint64_t settleMs) {
    if (fd_ < 0) return;
    uint64_t acked = 0;
    if (session_) {
        struct tcp_info info {};
        socklen_t len = sizeof info;
        if (getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return;
        acked = info.tcpi_bytes_acked;
    } else {
        int unacked = 0;
        if (ioctl(fd_, SIOCOUTQ, &unacked) != 0 || unacked < 0) return;
        uint64_t pending = static_cast<uint64_t>(unacked);
        acked = pending <= offset_ ? offset_ - pending : 0;
    }
    buffer_.Acknowledged(acked, MonotonicMs(), settleMs);
}

bool ForwardSender::CloseGracefully() {
    // The collector closes its side only after it has read the whole
    // stream: then every message on it has arrived.
    if (session_) session_->Shutdown();
    shutdown(fd_, SHUT_WR);
    for (;;) {
        uint64_t now = MonotonicMs();
        if (stop_.load() || now >= Deadline()) return false;
        struct pollfd p {
            fd_, POLLIN | POLLRDHUP, 0
        };
        if (poll(&p, 1, PollMs(Deadline() - now)) <= 0) continue;
        int end;
        if (session_) {
            end = session_->PeerClosed();
        } else {
            char buf[512];
            ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            end = n == 0 ? 1 : n > 0 || errno == EAGAIN || errno == EINTR ? 0 : -1;
        }
        if (end == 0) continue;
        if (end > 0) {
            buffer_.AllSure();
            Close();
            return true;
        }
        Lose(std::string("the connection broke at the end: ") + std::strerror(errno));
        return false;
    }
}

void ForwardSender::EndConnection() {
    if (fd_ < 0) return;
    if (options_.Stream()) {
        // What the collector's host has taken is sent; the rest is thrown
        // away with the connection, so that nothing counted as held arrives
        // later.
        UpdateAcknowledged(0);
        struct linger abort {
            1, 0
        };
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (DatagramRefused(0) == 0) {
        buffer_.AllSure();
    } else {
        buffer_.ConnectionLost();
    }
    Close();
}

bool ForwardSender::SendDatagram(std::string &datagram, std::string &why) {
    if (!buffer_.TakeOne(datagram, offset_ + 1, MonotonicMs())) return true;
    ssize_t n;
    do {
        n = send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) {
        ++offset_;
        return true;
    }
    int err = errno;
    buffer_.ReturnLast();
    if (err == EAGAIN || err == ENOBUFS) {
        // The kernel's queue is full: the datagram waits a moment.
        SleepUntil(MonotonicMs() + 10);
        return true;
    }
    // A refusal answers an earlier datagram: the collector is away.
    why = std::string("cannot send: ") + std::strerror(err);
    return false;
}

int ForwardSender::DatagramRefused(int waitMs) {
    if (waitMs > 0) {
        struct pollfd p {
            fd_, 0, 0
        };
        poll(&p, 1, waitMs); // an error ends it at once
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return 0;
    return err;
}

void ForwardSender::Run() {
    const bool stream = options_.Stream();
    uint64_t lastReport = 0;
    uint64_t lastSettle = 0;
    std::string batch;
    std::vector<ForwardBuffer::Frame> frames;
    bool drainSeen = false;
    std::string why;
    while (!stop_.load()) {
        uint64_t now = MonotonicMs();
        if (draining_.load() && !drainSeen) {
            // The end is near: no more waiting out a long delay.
            drainSeen = true;
            nextAttemptMs_ = 0;
        }
        if (draining_.load()) {
            if (now >= Deadline()) return;
            if (buffer_.Empty()) return;
        }
        if (fd_ < 0) {
            if (now < nextAttemptMs_) {
                SleepUntil(nextAttemptMs_);
                continue;
            }
            if (!Connect(why)) {
                Reconnect(why);
                continue;
            }
        }
        if (stream && PeerClosed()) {
            Reconnect("the collector closed the connection");
            continue;
        }
        if (now >= lastReport + kReportEveryMs || draining_.load()) {
            if (buffer_.InsertReport(report_)) lastReport = now;
        }
        if (!buffer_.WaitPending(kSliceMs)) {
            if (!stream) {
                if (int err = DatagramRefused(0); err != 0) {
                    Reconnect(std::string("cannot send: ") + std::strerror(err));
                    continue;
                }
                buffer_.Acknowledged(offset_, MonotonicMs(), kSettleMs);
            } else {
                UpdateAcknowledged();
            }
            if (draining_.load() && !buffer_.Unreported()) {
                if (!stream) {
                    if (int err = DatagramRefused(static_cast<int>(kSliceMs)); err != 0) {
                        Reconnect(std::string("cannot send: ") + std::strerror(err));
                        continue;
                    }
                    buffer_.AllSure();
                } else if (!buffer_.Empty() && CloseGracefully()) {
                    continue;
                } else if (buffer_.Empty()) {
                    return;
                }
            }
            continue;
        }
        if (stream) {
            batch.clear();
            frames.clear();
            bool tls = session_ != nullptr;
            buffer_.TakeBatch(frames, kBatchBytes, tls ? kNotYetOnTheWire : offset_, MonotonicMs());
            for (const ForwardBuffer::Frame &f : frames) batch += *f;
            size_t written = 0;
            if (!WriteAll(batch, written, why)) {
                offset_ += written;
                if (why.empty()) return; // the end: what the host took is sent, the rest is held
                Reconnect("the connection broke: " + why);
                continue;
            }
            offset_ += written;
            if (tls) buffer_.PlaceOnTheWire(kNotYetOnTheWire, WireWritten());
            frames.clear();
            UpdateAcknowledged();
            if (batch.size() < kBatchBytes / 4 && !draining_.load()) {
                struct timespec gather {
                    0, kGatherNs
                };
                nanosleep(&gather, nullptr);
            }
        } else {
            if (!SendDatagram(batch, why)) {
                Reconnect(why);
                continue;
            }
            if (probing_) {
                if (int err = DatagramRefused(kProbeMs); err != 0) {
                    Reconnect(std::string("cannot send: ") + std::strerror(err));
                    continue;
                }
                probing_ = false;
                Back();
                catchingUp_ = true;
            }
            if (catchingUp_) {
                if (buffer_.Waiting() == 0) {
                    catchingUp_ = false;
                } else if (offset_ % kCatchUpPerMs == 0) {
                    struct timespec pause {
                        0, 1000000L
                    };
                    nanosleep(&pause, nullptr);
                }
            }
            if (now != lastSettle) {
                // No refusal came since: what went a while ago is sure.
                buffer_.Acknowledged(offset_, now, kSettleMs);
                lastSettle = now;
            }
        }
        retryDelayMs_ = kRetryFirstMs;
    }
}

} // namespace veltview
