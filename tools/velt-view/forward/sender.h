// The sender thread: takes messages from the buffer and sends them to the
// collector, opening the connection again with a growing delay after it was
// refused or dropped. Nothing here ever makes a reader wait.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "forward/buffer.h"
#include "forward/options.h"
#include "forward/tls.h"

namespace veltview {

// Delays between connection attempts: the first, and the most.
constexpr uint64_t kRetryFirstMs = 100;
constexpr uint64_t kRetryMostMs = 10000;
// A sent message is sure once the collector's host took it this long ago
// (a datagram: once it went this long ago without a refusal); until then a
// lost connection sends it again.
constexpr uint64_t kSettleMs = 1000;

uint64_t MonotonicMs();

class ForwardSender {
public:
    // `report` formats the message that tells how many were dropped since
    // the last report, and in all. `tls` is loaded, for a tls:// collector.
    ForwardSender(const ForwardOptions &options, ForwardBuffer &buffer,
                  std::function<std::string(uint64_t dropped, const ForwardCounts &counts)> report, TlsContext *tls)
        : options_(options), buffer_(buffer), report_(std::move(report)), tls_(tls) {}
    ~ForwardSender();
    ForwardSender(const ForwardSender &) = delete;
    ForwardSender &operator=(const ForwardSender &) = delete;

    void Start();
    // From now on the sender ends once everything held is sent (and, over
    // a stream, the collector has closed its side after reading it all), or
    // at the deadline (monotonic ms).
    void Drain(uint64_t deadlineMs);
    bool Done() const { return done_.load(); }
    // Ends the thread at once; false when it did not end within waitMs (it
    // is stuck in a name lookup and is left to the process's end).
    bool Stop(uint64_t waitMs);

private:
    void Run();
    // False with the reason when no connection came (within kConnectMs, or
    // before the end).
    bool Connect(std::string &why);
    bool StartTls(std::string &why);
    // The connection is gone: says why once, and keeps its unsure messages
    // to send again.
    void Lose(const std::string &why);
    // Lose, and the next attempt after a delay that doubles each time, up to
    // kRetryMostMs, and starts again from kRetryFirstMs once a message went.
    void Reconnect(const std::string &why);
    void Back();
    bool PeerClosed();
    ssize_t WriteSome(const char *p, size_t n, short &events, std::string &why);
    // False with `why` empty when the end came first.
    bool WriteAll(const std::string &data, size_t &written, std::string &why);
    uint64_t WireWritten() const;
    void UpdateAcknowledged(uint64_t settleMs = kSettleMs);
    bool CloseGracefully();
    void EndConnection();
    // False with the reason when the collector refused an earlier datagram.
    bool SendDatagram(std::string &datagram, std::string &why);
    int DatagramRefused(int waitMs); // the error a refusal left, or 0
    void SleepUntil(uint64_t ms);
    uint64_t Deadline() const { return draining_.load() ? deadline_.load() : UINT64_MAX; }
    void Say(const std::string &what);
    void Close();

    const ForwardOptions options_;
    ForwardBuffer &buffer_;
    std::function<std::string(uint64_t, const ForwardCounts &)> report_;
    TlsContext *tls_;
    std::unique_ptr<TlsSession> session_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> draining_{false};
    std::atomic<uint64_t> deadline_{0};
    std::atomic<bool> done_{false};
    std::mutex doneLock_;
    std::condition_variable doneWake_;
    int fd_ = -1;
    uint64_t retryDelayMs_ = kRetryFirstMs;
    uint64_t nextAttemptMs_ = 0;
    uint64_t offset_ = 0;     // bytes written on this connection, datagrams sent on this socket
    bool lost_ = false;       // the collector is away, and standard error was told
    bool probing_ = false;    // a datagram to a collector that was away: does it answer?
    bool catchingUp_ = false; // sending what was kept while it was away, paced
};

} // namespace veltview
