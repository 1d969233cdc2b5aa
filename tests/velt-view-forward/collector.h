// A real rsyslogd as the collector of a test: its own configuration, work
// folder, pid file and output file in the test's folder, on a free loopback
// port, started and stopped by the test.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "syslog_reader.h"
#include "system_support.h"

namespace fwdtest {

// One message as the collector wrote it: its own reading of the fields.
struct Collected {
    unsigned severity = 0;
    unsigned facility = 0;
    std::string timestamp; // the TIMESTAMP it read, as RFC 3339
    std::string hostname, appName, procId, msgId, structuredData, msg;
    std::map<std::string, Params> sd; // structuredData read back
};

// The collector's side of TLS: PEM files. With `clientCert` every client
// must show a certificate from the CA.
struct CollectorTls {
    std::string ca, cert, key;
    bool clientCert = false;
};

class Collector {
public:
    enum class Transport { Tcp, Udp, Tls };
    using TlsFiles = CollectorTls;
    // `dir`: a folder of the test's own.
    Collector(const std::string &dir, Transport transport, TlsFiles tls = {});
    ~Collector();

    // Starts rsyslogd; on the port it had before when it is started again.
    // False (with the reason in Error) when it did not come up.
    bool Start();
    // Ends it with SIGTERM: it writes what it has taken, then ends.
    void Stop();
    // Sends the signal to rsyslogd (SIGSTOP and SIGCONT: a collector that
    // stops reading for a while).
    void Signal(int sig);
    uint16_t Port() const { return port_; }
    // The TLS files of its next start.
    void SetTls(TlsFiles tls) { tls_ = std::move(tls); }
    std::string Url() const;
    const std::string &Error() const { return error_; }

    // The messages in the output file so far.
    std::vector<Collected> Messages() const;
    // Waits until at least n messages are in the file; false after ms.
    bool WaitForMessages(size_t n, int ms) const;

private:
    std::string dir_;
    Transport transport_;
    TlsFiles tls_;
    uint16_t port_ = 0;
    std::unique_ptr<systest::Process> process_;
    std::string error_;
};

// A loopback port that nothing listens on (as far as can be known).
uint16_t FreePort(bool udp);

// Makes a CA (NAME.pem, NAME.key) in `dir` with `openssl req`; false with the
// reason in `error`.
bool MakeCa(const std::string &dir, const std::string &name, std::string &error);
// Makes a certificate NAME.pem with its key NAME.key, from the CA `ca`, for
// the subject alternative names `san` ("IP:127.0.0.1,DNS:localhost").
bool MakeCertificate(const std::string &dir, const std::string &name, const std::string &ca, const std::string &san,
                     std::string &error);

} // namespace fwdtest
