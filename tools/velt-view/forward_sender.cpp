/*
 * Moves messages from the buffer to the collector on one thread, over a TCP or UDP socket that it
 * opens again after a failure. Each turn of Run looks at the drain, connects if there is no
 * socket, puts in a due count of dropped messages, waits for work and sends it. Failures of the
 * connection go through Lose, which closes the socket and hands unsure messages back to the
 * buffer. Once started, the thread alone uses fd_, offset_ and troubleSaid_, so they have no lock;
 * Drain and Stop reach it through atomics and a wake of the buffer.
 */
#include "forward_sender.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace veltview {
namespace {

constexpr uint64_t kSliceMs = 100;        // how often a wait looks at stop and drain
constexpr uint64_t kConnectMs = 3000;     // longest wait for one connection
constexpr size_t kBatchBytes = 64 * 1024; // written at once over TCP
// Least time between two reports of dropped messages; a drain does not wait for it.
constexpr uint64_t kReportEveryMs = 1000;
// After a small batch the sender lets more gather before it writes again:
// without it, a sender that keeps up wakes and writes once per message, and
// its system calls take the time of the readers and the tracers.
constexpr long kGatherNs = 1000000; // at most one dropped count a second

// The cap also keeps the cast in range when Deadline() is UINT64_MAX, and the nanoseconds in
// SleepUntil below one second: 250 gives 100, 30 stays 30.
int PollMs(uint64_t ms) { return static_cast<int>(ms > kSliceMs ? kSliceMs : ms); }

} // namespace

// A change of the wall clock does not move this one, so deadlines and retry times hold. A deadline
// given to Drain must come from the same clock.
uint64_t MonotonicMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

ForwardSender::~ForwardSender() { Stop(1000); }

void ForwardSender::Start() {
    thread_ = std::thread([this] {
        Run();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        {
            // The flag is set under the lock so that Stop cannot test it, find it false and then
            // miss the notification before it sleeps.
            std::lock_guard<std::mutex> guard(doneLock_);
            done_.store(true);
        }
        doneWake_.notify_all();
    });
}

void ForwardSender::Drain(uint64_t deadlineMs) {
    // The deadline goes in before the flag: Deadline() reads it as soon as draining_ is true, and
    // in the other order the thread could see 0 and end at once.
    deadline_.store(deadlineMs);
    draining_.store(true);
    buffer_.Wake();
}

bool ForwardSender::Stop(uint64_t waitMs) {
    if (!thread_.joinable()) return true;
    stop_.store(true);
    buffer_.Wake();
    std::unique_lock<std::mutex> guard(doneLock_);
    // A join has no time limit, so the wait is on done_ instead; once that is set the thread has
    // little left to do and the join is short.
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
        // Read again in each slice, so a deadline that Drain sets during the sleep still cuts it
        // short.
        uint64_t until = ms < Deadline() ? ms : Deadline();
        if (now >= until) return;
        struct timespec ts {
            0, static_cast<long>(PollMs(until - now)) * 1000000L
        };
        nanosleep(&ts, nullptr);
    }
}

// Tries the addresses in the order of the lookup and keeps the first that connects, giving each up
// to kConnectMs. The sockets do not block, so stop_ and the deadline are seen during the wait; the
// name lookup itself cannot be cut short.
bool ForwardSender::Connect() {
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = options_.transport == ForwardTransport::Tcp ? SOCK_STREAM : SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    struct addrinfo *list = nullptr;
    std::string port = std::to_string(options_.port);
    int rc = getaddrinfo(options_.host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        Lose(std::string("cannot find the host: ") + gai_strerror(rc));
        return false;
    }
    std::string why = "no address";
    for (struct addrinfo *a = list; a != nullptr && !stop_.load(); a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        int err = 0;
        // For UDP this only fixes the peer and needs no answer, so success does not show that a
        // collector is there. TCP usually answers EINPROGRESS and is waited for.
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                uint64_t until = MonotonicMs() + kConnectMs;
                // Set beforehand, so that leaving the loop through the deadline or a stop counts
                // as a failure.
                err = ETIMEDOUT;
                while (!stop_.load()) {
                    uint64_t now = MonotonicMs();
                    uint64_t end = until < Deadline() ? until : Deadline();
                    if (now >= end) break;
                    struct pollfd p {
                        fd, POLLOUT, 0
                    };
                    if (poll(&p, 1, PollMs(end - now)) > 0) {
                        // Writable only means that the attempt has ended; SO_ERROR tells how, with
                        // 0 for connected.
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
            // Offsets count within one connection, so that they can be compared with what its host
            // has acknowledged.
            offset_ = 0;
            if (troubleSaid_) Say("connected again");
            troubleSaid_ = false;
            return true;
        }
        why = std::strerror(err);
        close(fd);
    }
    freeaddrinfo(list);
    Lose("cannot connect: " + why);
    return false;
}

// Callers build `why` before the call, so errno is read before close can change it. One outage
// gives one line: later failures stay silent until Connect succeeds and clears troubleSaid_.
void ForwardSender::Lose(const std::string &why) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    buffer_.ConnectionLost();
    if (!troubleSaid_ && !stop_.load() && MonotonicMs() < Deadline())
        Say(why + "; the messages are kept and sent when it can be reached");
    troubleSaid_ = true;
}

bool ForwardSender::PeerClosed() {
    // A collector never speaks: anything to read is its end of the stream.
    struct pollfd p {
        fd_, POLLIN | POLLRDHUP, 0
    };
    if (poll(&p, 1, 0) <= 0) return false;
    char buf[512];
    // Bytes that do arrive are read and thrown away. A result of 0 is the end of the stream, and
    // an error other than EAGAIN or EINTR also counts as closed.
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) return false;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return (p.revents & (POLLHUP | POLLERR)) != 0;
    return true;
}

// After false, part of the data may have gone out, perhaps ending inside a frame. The caller must
// then give up the connection, as a new frame written there would be read as the rest of the old
// one.
bool ForwardSender::WriteAll(const std::string &data) {
    const char *p = data.data();
    size_t left = data.size();
    while (left != 0) {
        if (stop_.load()) return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would by default end the process.
        ssize_t n = send(fd_, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            // A slow collector: only this thread waits, in slices.
            if (MonotonicMs() >= Deadline()) return false;
            struct pollfd w {
                fd_, POLLOUT, 0
            };
            poll(&w, 1, static_cast<int>(kSliceMs));
            UpdateAcknowledged();
            continue;
        }
        return false;
    }
    return true;
}

void ForwardSender::UpdateAcknowledged() {
    int unacked = 0;
    if (ioctl(fd_, SIOCOUTQ, &unacked) != 0 || unacked < 0) return;
    uint64_t pending = static_cast<uint64_t>(unacked);
    // With offset_ 5000 and 1200 bytes in the queue, 3800 have been acknowledged. During WriteAll
    // the queue may hold bytes that offset_ does not count yet; the result is then too low, never
    // too high, so no message becomes sure early.
    uint64_t acked = pending <= offset_ ? offset_ - pending : 0;
    buffer_.Acknowledged(acked, MonotonicMs(), kSettleMs);
}

// Nothing can be written on the connection after the shutdown, so Run comes here only in a drain
// with no message waiting. At the deadline the messages stay held and count as unsent; after a
// broken connection Lose lets them wait again, and Run reconnects.
bool ForwardSender::CloseGracefully() {
    // The collector closes its side only after it has read the whole
    // stream: then every message on it has arrived.
    shutdown(fd_, SHUT_WR);
    for (;;) {
        uint64_t now = MonotonicMs();
        if (stop_.load() || now >= Deadline()) return false;
        struct pollfd p {
            fd_, POLLIN | POLLRDHUP, 0
        };
        if (poll(&p, 1, PollMs(Deadline() - now)) <= 0) continue;
        char buf[512];
        ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR))) continue;
        if (n == 0) {
            buffer_.AllSure();
            close(fd_);
            fd_ = -1;
            return true;
        }
        Lose(std::string("the connection broke at the end: ") + std::strerror(errno));
        return false;
    }
}

void ForwardSender::Run() {
    const bool tcp = options_.transport == ForwardTransport::Tcp;
    // Doubles with each failed attempt: 100, 200, 400 and so on to 6400, then 10000, as 12800 is
    // over the limit.
    uint64_t delay = kRetryFirstMs;
    uint64_t nextAttempt = 0;
    uint64_t lastReport = 0;
    std::string batch;
    std::vector<ForwardBuffer::Frame> frames;
    bool drainSeen = false;
    while (!stop_.load()) {
        uint64_t now = MonotonicMs();
        if (draining_.load() && !drainSeen) {
            // The end is near: no more waiting out a long delay.
            drainSeen = true;
            nextAttempt = 0;
        }
        if (draining_.load()) {
            if (now >= Deadline()) return;
            // A count not yet told keeps the thread going too, or the collector would not learn of
            // the last drops.
            if (buffer_.Held() == 0 && buffer_.Unreported() == 0) return;
        }
        if (fd_ < 0) {
            if (now < nextAttempt) {
                SleepUntil(nextAttempt);
                continue;
            }
            if (!Connect()) {
                nextAttempt = MonotonicMs() + delay;
                delay = delay * 2 < kRetryMostMs ? delay * 2 : kRetryMostMs;
                continue;
            }
        }
        // A first write after the collector has closed can still succeed and be lost; looking here
        // first leaves those messages waiting.
        if (tcp && PeerClosed()) {
            Lose("the collector closed the connection");
            nextAttempt = MonotonicMs() + delay;
            continue;
        }
        uint64_t unreported = buffer_.Unreported();
        if (unreported != 0 && (now >= lastReport + kReportEveryMs || draining_.load())) {
            buffer_.InsertReport(report_(unreported), unreported);
            lastReport = now;
        }
        if (!buffer_.WaitPending(kSliceMs)) {
            // Acknowledgements cause no wake, so they are fetched in idle turns; otherwise the
            // last messages before a pause would stay unsure.
            if (tcp) UpdateAcknowledged();
            if (draining_.load() && buffer_.Unreported() == 0) {
                if (!tcp) {
                    buffer_.AllSure();
                } else if (buffer_.Held() != 0 && CloseGracefully()) {
                    continue;
                } else if (buffer_.Held() == 0) {
                    return;
                }
            }
            continue;
        }
        batch.clear();
        if (tcp) {
            frames.clear();
            // offset_ is where this batch starts in the stream, so it may grow only after the
            // batch is written.
            buffer_.TakeBatch(frames, kBatchBytes, offset_, MonotonicMs());
            for (const ForwardBuffer::Frame &f : frames) batch += *f;
            frames.clear();
            if (!WriteAll(batch)) {
                Lose(std::string("the connection broke: ") +
                     (errno != 0 && errno != EAGAIN ? std::strerror(errno) : "no progress"));
                nextAttempt = MonotonicMs() + delay;
                continue;
            }
            offset_ += batch.size();
            UpdateAcknowledged();
            // Under 16384 bytes the thread pauses for 1 ms, but not in a drain, where time is
            // short.
            if (batch.size() < kBatchBytes / 4 && !draining_.load()) {
                struct timespec gather {
                    0, kGatherNs
                };
                nanosleep(&gather, nullptr);
            }
        } else {
            if (!buffer_.TakeOne(batch, MonotonicMs())) continue;
            ssize_t n;
            do {
                n = send(fd_, batch.data(), batch.size(), MSG_NOSIGNAL);
            } while (n < 0 && errno == EINTR);
            if (n < 0) {
                // The datagram did not go; an earlier one may have found no collector.
                int err = errno;
                // The local queue is full, so the socket is kept: ConnectionLost only makes the
                // message wait again, and a short pause lets the queue empty.
                if (err == EAGAIN || err == ENOBUFS) {
                    buffer_.ConnectionLost();
                    SleepUntil(MonotonicMs() + 10);
                    continue;
                }
                Lose(std::string("cannot send: ") + std::strerror(err));
                nextAttempt = MonotonicMs() + delay;
                delay = delay * 2 < kRetryMostMs ? delay * 2 : kRetryMostMs;
                continue;
            }
            // No acknowledgement exists for a datagram, so it is sure once the system has taken
            // it.
            buffer_.AllSure();
        }
        // Only a send that went through resets the delay; a connect alone does not.
        delay = kRetryFirstMs;
    }
}

} // namespace veltview
