#include "forward/options.h"

#include <cstring>

namespace veltview {

const char *const kForwardUsage = "\n"
                                  "Forwarding to a syslog collector:\n"
                                  "  --forward URL         send every message to the collector at URL as an\n"
                                  "                        RFC 5424 syslog message: tcp://HOST:PORT (octet-counted\n"
                                  "                        frames, RFC 6587), tls://HOST:PORT (the same over TLS,\n"
                                  "                        RFC 5425) or udp://HOST:PORT (one datagram each, cut to\n"
                                  "                        2048 bytes); HOST may be a name, an IPv4 address or\n"
                                  "                        [IPv6]\n"
                                  "  --tls-ca FILE         tls://: the CA certificates (PEM) that the collector's\n"
                                  "                        certificate must come from (default: the system's\n"
                                  "                        store); its name must be HOST\n"
                                  "  --tls-cert FILE       tls://: a client certificate (PEM) for a collector that\n"
                                  "  --tls-key FILE        asks for one, and its key\n"
                                  "  --quiet               no local output, forwarding alone\n"
                                  "  --facility NAME       kern, user (the default), mail, daemon, auth, syslog,\n"
                                  "                        lpr, news, uucp, cron, authpriv, ftp, ntp, audit, alert,\n"
                                  "                        clock, local0 to local7, or a number 0 to 23\n"
                                  "  --forward-buffer N    messages held for a slow or absent collector (default\n"
                                  "                        65536); when it is full the oldest go and are counted\n"
                                  "  --drain-ms MS         at the end, time to send what is still held (default\n"
                                  "                        2000; 0: none)\n"
                                  "\n"
                                  "A forwarded message carries the time velt-view received it (UTC), the\n"
                                  "machine's name, the sending program's file name, its process id, the\n"
                                  "message type (text, hex, check, errorinfo) as MSGID, and the fields (the\n"
                                  "tracer's own time among them) under the structured data id velt@32473. The\n"
                                  "tracers never wait for the collector: a sender thread reconnects with a\n"
                                  "growing delay (0.1 s up to 10 s), and keeps the messages meanwhile; after a\n"
                                  "lost connection the messages of the last second are sent again, so a\n"
                                  "collector may see a few twice. The count of dropped messages goes to the\n"
                                  "collector as a message of its own; at the end velt-view says how many it\n"
                                  "received, sent, dropped and still held, and exits with 1 when any was not\n"
                                  "sent.\n";

namespace {

bool ParseDecimal(const std::string &text, uint64_t max, uint64_t &value) {
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max) return false;
    value = v;
    return true;
}

bool HostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

} // namespace

bool ParseForwardUrl(const std::string &text, ForwardOptions &options, std::string &error) {
    const std::string what = "--forward \"" + text + "\": ";
    size_t sep = text.find("://");
    if (sep == std::string::npos) {
        error = what + "the collector must be given as tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT";
        return false;
    }
    std::string scheme = text.substr(0, sep);
    ForwardTransport transport;
    if (scheme == "tcp") {
        transport = ForwardTransport::Tcp;
    } else if (scheme == "udp") {
        transport = ForwardTransport::Udp;
    } else if (scheme == "tls") {
        transport = ForwardTransport::Tls;
    } else {
        error = what + "unknown scheme \"" + scheme + "\" (tcp, tls or udp)";
        return false;
    }
    std::string rest = text.substr(sep + 3);
    std::string host;
    std::string port;
    bool hasPort = false;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) {
            error = what + "an IPv6 address needs its closing ]";
            return false;
        }
        host = rest.substr(1, close - 1);
        for (char c : host) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.')) {
                error = what + "\"" + host + "\" is not an IPv6 address";
                return false;
            }
        }
        std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') {
                error = what + "a port must follow the address as :PORT";
                return false;
            }
            hasPort = true;
            port = after.substr(1);
        }
    } else {
        size_t colon = rest.rfind(':');
        host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            port = rest.substr(colon + 1);
        }
        for (char c : host) {
            if (!HostCharacter(c)) {
                error = what + "the host \"" + host + "\" holds a character that no host name has";
                return false;
            }
        }
    }
    if (host.empty()) {
        error = what + "no host (tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT)";
        return false;
    }
    if (!hasPort || port.empty()) {
        error = what + "no port (tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT)";
        return false;
    }
    for (char c : port) {
        if (c < '0' || c > '9') {
            error = what + "the port \"" + port + "\" is not a number";
            return false;
        }
    }
    uint64_t n = 0;
    if (!ParseDecimal(port, 65535, n) || n == 0) {
        error = what + "the port " + port + " is out of range (1 to 65535)";
        return false;
    }
    options.enabled = true;
    options.transport = transport;
    options.host = host;
    options.port = static_cast<uint16_t>(n);
    options.url = text;
    return true;
}

bool ParseFacility(const std::string &text, uint32_t &facility, std::string &error) {
    static const char *const kNames[] = {"kern", "user", "mail",     "daemon", "auth", "syslog", "lpr",   "news",
                                         "uucp", "cron", "authpriv", "ftp",    "ntp",  "audit",  "alert", "clock"};
    for (uint32_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (text == kNames[i]) {
            facility = i;
            return true;
        }
    }
    if (text.size() == 6 && text.compare(0, 5, "local") == 0 && text[5] >= '0' && text[5] <= '7') {
        facility = 16u + static_cast<uint32_t>(text[5] - '0');
        return true;
    }
    uint64_t n = 0;
    if (ParseDecimal(text, 23, n)) {
        facility = static_cast<uint32_t>(n);
        return true;
    }
    error = "--facility \"" + text + "\": not a facility (user, daemon, local0 to local7, ... or 0 to 23)";
    return false;
}

bool IsForwardOption(const std::string &name, bool &takesValue) {
    takesValue = name != "--quiet";
    return name == "--forward" || name == "--quiet" || name == "--facility" || name == "--forward-buffer" ||
           name == "--drain-ms" || name == "--tls-ca" || name == "--tls-cert" || name == "--tls-key";
}

bool ApplyForwardOption(const std::string &name, const std::string &value, ForwardOptions &options,
                        std::string &error) {
    if (name == "--quiet") {
        options.quiet = true;
        return true;
    }
    if (name == "--forward") {
        if (options.enabled) {
            error = "only one --forward";
            return false;
        }
        return ParseForwardUrl(value, options, error);
    }
    if (name == "--facility") return ParseFacility(value, options.facility, error);
    if (name == "--tls-ca" || name == "--tls-cert" || name == "--tls-key") {
        if (value.empty()) {
            error = name + ": FILE must not be empty";
            return false;
        }
        (name == "--tls-ca" ? options.tlsCa : name == "--tls-cert" ? options.tlsCert : options.tlsKey) = value;
        return true;
    }
    uint64_t n = 0;
    if (name == "--forward-buffer") {
        if (!ParseDecimal(value, kForwardBufferMax, n) || n == 0) {
            error = "--forward-buffer \"" + value + "\": N must be a whole number from 1 to 16777216";
            return false;
        }
        options.buffer = static_cast<uint32_t>(n);
        return true;
    }
    if (!ParseDecimal(value, kDrainMsMax, n)) {
        error = "--drain-ms \"" + value + "\": MS must be a whole number from 0 to 3600000";
        return false;
    }
    options.drainMs = static_cast<uint32_t>(n);
    return true;
}

bool CheckForwardOptions(const ForwardOptions &options, bool sawDependent, std::string &error) {
    if (sawDependent && !options.enabled) {
        error = "--quiet, --facility, --forward-buffer, --drain-ms and the --tls- options need --forward";
        return false;
    }
    bool tlsOptions = !options.tlsCa.empty() || !options.tlsCert.empty() || !options.tlsKey.empty();
    if (tlsOptions && options.enabled && options.transport != ForwardTransport::Tls) {
        error = "--tls-ca, --tls-cert and --tls-key need a tls:// collector";
        return false;
    }
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    return true;
}

} // namespace veltview
