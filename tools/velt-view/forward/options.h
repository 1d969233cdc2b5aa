// The forwarding options of velt-view: where the messages go besides (or
// instead of) the local output.
#pragma once

#include <cstdint>
#include <string>

namespace veltview {

enum class ForwardTransport { Tcp, Udp, Tls };

struct ForwardOptions {
    bool enabled = false;
    ForwardTransport transport = ForwardTransport::Tcp;
    std::string host; // a name or an address; an IPv6 address without its brackets
    uint16_t port = 0;
    std::string url;         // as given, for messages
    bool quiet = false;      // no local output
    uint32_t facility = 1;   // user
    uint32_t buffer = 65536; // messages that wait for the collector
    uint32_t drainMs = 2000; // time to send what is left at the end
    std::string tlsCa;       // the CA of the collector's certificate; empty: the system's store
    std::string tlsCert;     // the client's certificate and key, both or none
    std::string tlsKey;
    // Over a stream, as against one datagram per message.
    bool Stream() const { return transport != ForwardTransport::Udp; }
};

constexpr uint32_t kForwardBufferMax = 16u * 1024u * 1024u;
constexpr uint32_t kDrainMsMax = 3600u * 1000u;

// Parses tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT (HOST may be
// [IPv6]); false with
// a reason in `error`.
bool ParseForwardUrl(const std::string &text, ForwardOptions &options, std::string &error);
// A facility by name (user, daemon, local0 ...) or number 0 to 23.
bool ParseFacility(const std::string &text, uint32_t &facility, std::string &error);

// True for the options below; `takesValue` says whether a value follows.
bool IsForwardOption(const std::string &name, bool &takesValue);
// Applies one forwarding option with its value (empty for --quiet).
bool ApplyForwardOption(const std::string &name, const std::string &value, ForwardOptions &options, std::string &error);
// The options that only make sense with --forward (and the TLS ones with
// tls://); false when one came without it.
bool CheckForwardOptions(const ForwardOptions &options, bool sawDependent, std::string &error);

extern const char *const kForwardUsage;

} // namespace veltview
