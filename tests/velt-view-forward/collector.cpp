/*
 * Writes an rsyslogd configuration into the test's folder, runs rsyslogd with it and reads back
 * what it collected. Start builds the configuration from the transport, the port and the TLS
 * files, then polls until the daemon is up; later starts reuse the port kept in port_. The daemon
 * writes one tab-separated line per message to collected.txt, which Messages splits into fields
 * and WaitForMessages watches by line count. MakeCa and MakeCertificate run openssl for the PEM
 * files that a TLS collector needs before Start.
 */
#include "collector.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fwdtest {

namespace {

const char *const kRsyslogd = "/usr/sbin/rsyslogd";

// Keeps empty parts, so a field's index does not move when a field before it is empty: "a", tab,
// tab, "b" gives three parts. The last part runs to the end of the line, because substr cuts the
// oversized length it gets from npos.
std::vector<std::string> Split(const std::string &line, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = line.find(sep, start);
        parts.push_back(line.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// True when something takes TCP connections on the loopback port.
bool Listening(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

} // namespace

// The port in the address stays 0, so bind lets the kernel pick one and getsockname tells which.
// The socket is closed again before the return, so the port is held for nobody. Returns 0 when a
// call fails.
uint16_t FreePort(bool udp) {
    int fd = socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

namespace {

// Runs a command of the test's own making; false with its output in `error`.
bool Run(const std::vector<std::string> &argv, const std::string &dir, std::string &error) {
    // The error text uses argv[1], so a command needs at least two words.
    systest::Process p(argv, "", dir + "/openssl.out");
    int rc = p.Wait(60000);
    if (rc == 0) return true;
    error = argv[0] + " " + argv[1] + " failed (" + std::to_string(rc) + "): " + p.Stderr();
    return false;
}

} // namespace

bool MakeCa(const std::string &dir, const std::string &name, std::string &error) {
    std::string base = dir + "/" + name;
    return Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", base + ".key", "-out", base + ".pem", "-days", "2", "-subj", "/CN=" + name,
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
               dir, error);
}

// Signs with the key of `ca`, so MakeCa must have run for that name in the same folder.
bool MakeCertificate(const std::string &dir, const std::string &name, const std::string &ca, const std::string &san,
                     std::string &error) {
    std::string base = dir + "/" + name;
    std::string caBase = dir + "/" + ca;
    return Run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", base + ".key", "-out", base + ".pem", "-days", "2", "-subj", "/CN=" + name,
                "-CA", caBase + ".pem", "-CAkey", caBase + ".key", "-addext", "subjectAltName=" + san, "-addext",
                "basicConstraints=CA:FALSE"},
               dir, error);
}

Collector::Collector(const std::string &dir, Transport transport, TlsFiles tls)
    : dir_(dir), transport_(transport), tls_(std::move(tls)) {}

Collector::~Collector() { Stop(); }

// Shows port 0 until Start has set port_.
std::string Collector::Url() const {
    const char *scheme = transport_ == Transport::Tcp ? "tcp" : transport_ == Transport::Tls ? "tls" : "udp";
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
}

bool Collector::Start() {
    if (access(kRsyslogd, X_OK) != 0) {
        error_ = "rsyslogd is not installed";
        return false;
    }
    std::string portFile = dir_ + "/collector.port";
    // A port file left from an earlier run would end the wait below before the new daemon is up.
    unlink(portFile.c_str());
    bool tcp = transport_ != Transport::Udp;
    bool tls = transport_ == Transport::Tls;
    if (!tcp && port_ == 0) port_ = FreePort(true);
    // TCP: port 0 the first time, and the port file tells which it took;
    // started again, it is up when it takes connections. UDP: the TCP
    // input on a port of its own only says that it is up.
    bool again = tcp && port_ != 0;
    // With UDP the TCP input gets port 0 each time, and the port it takes is never stored in
    // port_, which belongs to the UDP input.
    std::string tcpPort = tcp ? std::to_string(port_) : "0";
    std::ofstream conf(dir_ + "/collector.conf");
    conf << "global(workDirectory=\"" << dir_ << "\" maxMessageSize=\"64k\"";
    if (tls) {
        conf << " defaultNetstreamDriver=\"ossl\" defaultNetstreamDriverCAFile=\"" << tls_.ca
             << "\" defaultNetstreamDriverCertFile=\"" << tls_.cert << "\" defaultNetstreamDriverKeyFile=\"" << tls_.key
             << "\"";
    }
    conf << ")\n";
    if (tls) {
        conf << "module(load=\"imtcp\" streamDriver.name=\"ossl\" streamDriver.mode=\"1\" streamDriver.authMode=\""
             << (tls_.clientCert ? "x509/certvalid" : "anon") << "\")\n";
    } else {
        conf << "module(load=\"imtcp\")\n";
    }
    conf << "input(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << tcpPort << "\" listenPortFileName=\"" << portFile
         << "\")\n";
    if (!tcp) {
        conf << "module(load=\"imudp\")\n"
             << "input(type=\"imudp\" address=\"127.0.0.1\" port=\"" << port_ << "\")\n";
    }
    // The order here must match the indexes in Messages. The message text comes last because
    // Messages puts only that field together again when it holds tabs.
    conf << "template(name=\"fields\" type=\"string\" string=\"%syslogseverity%\\t%syslogfacility%\\t"
            "%timereported:::date-rfc3339%\\t%hostname%\\t"
            "%app-name%\\t%procid%\\t%msgid%\\t%structured-data%\\t%msg%\\n\")\n"
         // The collector's own notices stay out of the file.
         << "if $inputname != \"rsyslogd\" then action(type=\"omfile\" file=\"" << dir_
         << "/collected.txt\" template=\"fields\")\n";
    // The configuration must be written out before the daemon starts and reads it.
    conf.close();
    // With -n rsyslogd stays in the foreground, so Signal, Stop and Running act on the daemon
    // itself and not on a parent that has already ended.
    process_ = std::make_unique<systest::Process>(
        std::vector<std::string>{kRsyslogd, "-n", "-f", dir_ + "/collector.conf", "-i", dir_ + "/collector.pid"},
        "collector", dir_ + "/collector.out");
    uint64_t deadline = systest::NowMs() + 20000;
    for (;;) {
        std::ifstream in(portFile);
        unsigned long p = 0;
        if (again ? Listening(port_) : in >> p && p != 0) {
            // Only a first TCP start learns its port here; a restart has it already, and with UDP
            // the number read is that of the helper input.
            if (tcp && !again) port_ = static_cast<uint16_t>(p);
            return true;
        }
        // A daemon that has ended, for example over a bad configuration, is reported at once and
        // not after the full 20 seconds.
        if (!process_->Running() || systest::NowMs() > deadline) {
            error_ = "rsyslogd did not come up: " + process_->Stderr();
            return false;
        }
        usleep(5000);
    }
}

void Collector::Signal(int sig) {
    if (process_) process_->Signal(sig);
}

// Resetting process_ makes a second call do nothing, so the destructor can follow an explicit
// Stop.
void Collector::Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(20000);
    process_.reset();
}

std::vector<Collected> Collector::Messages() const {
    std::vector<Collected> out;
    for (const std::string &line : systest::ReadLines(dir_ + "/collected.txt")) {
        std::vector<std::string> f = Split(line, '\t');
        if (f.size() < 9) continue; // the collector's own notices have other shapes
        Collected c;
        c.severity = static_cast<unsigned>(std::stoul(f[0]));
        c.facility = static_cast<unsigned>(std::stoul(f[1]));
        c.timestamp = f[2];
        c.hostname = f[3];
        c.appName = f[4];
        c.procId = f[5];
        c.msgId = f[6];
        c.structuredData = f[7];
        c.msg = f[8];
        // Tabs inside the message were split too: with 11 fields, 9 and 10 are joined to field 8
        // again.
        for (size_t i = 9; i < f.size(); ++i) c.msg += "\t" + f[i];
        size_t pos = 0;
        // The map is kept only when the whole text was read; a failure or leftover characters
        // empty it, while structuredData keeps the raw text.
        if (!ReadStructuredData(c.structuredData, pos, c.sd) || pos != c.structuredData.size()) c.sd.clear();
        out.push_back(std::move(c));
    }
    return out;
}

// Counts lines without the nine-field check of Messages, so a line that Messages skips counts
// here.
bool Collector::WaitForMessages(size_t n, int ms) const {
    return systest::WaitForLines(dir_ + "/collected.txt", n, ms);
}

} // namespace fwdtest
