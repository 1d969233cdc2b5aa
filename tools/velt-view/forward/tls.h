// TLS to the collector (RFC 5425): the collector's certificate is checked
// against the given CA or the system's store, and its name against the
// host of the URL; a collector that fails the check is never sent to.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>

#include "forward/options.h"

namespace veltview {

class TlsContext {
public:
    TlsContext();
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;
    // Loads the CA (the system's store without one) and the client's
    // certificate and key; false with the reason when one cannot be used.
    bool Load(const ForwardOptions &options, std::string &error);

private:
    friend class TlsSession;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One TLS connection over a connected, non-blocking socket.
class TlsSession {
public:
    TlsSession(TlsContext &context, int fd, const std::string &host);
    ~TlsSession();
    TlsSession(const TlsSession &) = delete;
    TlsSession &operator=(const TlsSession &) = delete;

    // One step of the handshake: 1 done, 0 call again once the socket has
    // `events`, -1 failed with the reason in `why` (an unverified
    // certificate says why it does not verify).
    int Handshake(short &events, std::string &why);
    // Writes some of data: the bytes written, 0 when the socket must first
    // have `events`, -1 when the connection broke (`why`).
    ssize_t Write(const char *data, size_t size, short &events, std::string &why);
    // Reads and throws away what the collector sends (a collector says
    // nothing, but TLS may): 0 while the connection is up, 1 when the
    // collector ended it, -1 when it broke.
    int PeerClosed();
    // Sends the end of the TLS stream.
    void Shutdown();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace veltview
