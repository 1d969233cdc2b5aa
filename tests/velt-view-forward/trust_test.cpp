// What a collector can trust of velt-view's forwarding, against a real
// rsyslogd: counts that add up exactly, datagrams kept while the collector
// is away, TLS that verifies the collector, the true time, the whole name.
#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>

#include "fixture.h"

namespace fwdtest {
namespace {

// A collector that reads slowly: rsyslogd stopped for `stopMs` of every
// `stopMs + runMs`, until the pacer goes.
class Pacer {
public:
    // The thread starts in the initialiser list and reads on_ at once, so on_ has to stay declared
    // before thread_. It keeps a reference to the collector, which must outlive the pacer.
    Pacer(Collector &c, int stopMs, int runMs)
        : thread_([this, &c, stopMs, runMs] {
              // on_ is looked at once a round, and each round ends with SIGCONT, so the pacer
              // never leaves the collector stopped. The destructor may wait for a whole round, 50
              // ms with 40 and 10.
              while (on_.load()) {
                  c.Signal(SIGSTOP);
                  usleep(static_cast<useconds_t>(stopMs) * 1000);
                  c.Signal(SIGCONT);
                  usleep(static_cast<useconds_t>(runMs) * 1000);
              }
          }) {}
    ~Pacer() {
        // The flag goes first, or join would wait for ever; without join the destructor of a
        // running std::thread ends the program.
        on_.store(false);
        thread_.join();
    }

private:
    std::atomic<bool> on_{true};
    std::thread thread_;
};

// The tracer's lines "p1 nN" at the collector.
struct Arrived {
    // The distinct N; a repeated one goes to doubles, so total is the size of this set plus
    // doubles.
    std::set<uint64_t> lines;
    size_t doubles = 0;
    size_t total = 0;
    // The notices of velt-view: the sum of their "dropped", the largest
    // "droppedTotal", and whether each one's counts added up.
    uint64_t noticedSum = 0, noticedTotal = 0, notices = 0;
    // Stays true when there are no notices at all, so a caller has to check the sums as well.
    bool noticesAddUp = true;
};

// Sorts what arrived into velt-view's own notices, the tracer's lines and the rest, which is
// skipped.
Arrived Read(const std::vector<Collected> &got) {
    Arrived a;
    for (const Collected &c : got) {
        if (c.appName == "velt-view" && c.msgId == "dropped") {
            Params p = c.sd.at("velt@32473");
            ++a.notices;
            // dropped counts since the notice before and droppedTotal since the start: notices of
            // 10, 5 and 7 carry totals of 10, 15 and 22, so the sum and the largest total agree if
            // no notice is lost.
            a.noticedSum += std::stoull(p["dropped"]);
            a.noticedTotal = std::max<uint64_t>(a.noticedTotal, std::stoull(p["droppedTotal"]));
            // Every message taken must be in exactly one of three places when the notice is made:
            // 700 sent, 250 dropped and 50 held go with 1000 received.
            a.noticesAddUp = a.noticesAddUp && std::stoull(p["sent"]) + std::stoull(p["droppedTotal"]) +
                                                       std::stoull(p["held"]) ==
                                                   std::stoull(p["received"]);
            continue;
        }
        unsigned long n = 0;
        if (std::sscanf(c.msg.c_str(), "p1 n%lu", &n) != 1) continue;
        ++a.total;
        if (!a.lines.insert(n).second) ++a.doubles;
    }
    return a;
}

// The lines of standard error about the collector.
std::vector<std::string> CollectorLines(const std::string &err, const std::string &url) {
    // Each result is the text after the url, up to the end of the line. If the last line has no
    // newline, end is npos: substr then takes the rest, and the next find from npos ends the loop.
    std::vector<std::string> lines;
    std::string head = "velt-view: forward to " + url + ": ";
    size_t at = 0;
    while ((at = err.find(head, at)) != std::string::npos) {
        size_t end = err.find('\n', at);
        lines.push_back(err.substr(at + head.size(), end - at - head.size()));
        at = end;
    }
    return lines;
}

// 100,000 lines through a buffer of 1000 to a collector that reads slowly:
// every line counted as sent arrived, every other was counted dropped.
void ExpectExactCountsWithASlowCollector(ForwardTest &test, Collector &collector, std::vector<std::string> extra) {
    // Shared by the plain TCP and the TLS test; extra carries the options that TLS needs.
    std::vector<std::string> args = {"--view", "ack,1-100,<", "--forward", collector.Url(), "--quiet",
                                     "--forward-buffer", "1000", "--drain-ms", "60000"};
    args.insert(args.end(), extra.begin(), extra.end());
    // Acknowledged: velt-view takes every line, whatever the collector does.
    Process *viewer = test.StartViewer(args, "local.out");
    Summary summary;
    // The collector reads nothing while the lines come (so that its host's
    // buffers stay small and the buffer overflows on any machine), then
    // slowly: 10 ms of every 50 ms. It is connected first (a TLS handshake
    // needs it awake).
    usleep(300 * 1000);
    collector.Signal(SIGSTOP);
    // A batch of 0 means no pause, so the 100,000 lines come as fast as the tracer can send them.
    Process *t = test.StartTracer({"paced", "1", "100000", "0", "0"}, "t.out");
    ASSERT_EQ(t->Wait(120000), 0) << t->Stderr();
    {
        // The block makes the pacer end, and its thread be joined, before Stop, so that no signal
        // is sent to a collector that has ended.
        Pacer slow(collector, 40, 10);
        summary = ReadSummary(test.EndViewer(viewer, 1)); // drains while the collector goes on slowly
    }
    collector.Signal(SIGCONT);
    collector.Stop(); // writes out all it has taken
    Arrived a = Read(collector.Messages());
    std::printf("received %llu, sent %llu, dropped %llu, held %llu; at the collector %zu lines (%zu distinct, %zu "
                "twice), %llu notices telling %llu dropped\n",
                static_cast<unsigned long long>(summary.received), static_cast<unsigned long long>(summary.sent),
                static_cast<unsigned long long>(summary.dropped), static_cast<unsigned long long>(summary.held),
                a.total, a.lines.size(), a.doubles, static_cast<unsigned long long>(a.notices),
                static_cast<unsigned long long>(a.noticedSum));
    EXPECT_EQ(summary.received, 100000u);
    EXPECT_GT(summary.dropped, 0u); // the slow collector made the buffer overflow
    // 60 seconds of draining must be enough to empty the buffer, so each line is either sent or
    // dropped and the sums below can be exact.
    EXPECT_EQ(summary.held, 0u);
    // Exactly: every line counted as sent arrived, every other was counted dropped.
    EXPECT_EQ(a.lines.size(), summary.sent);
    EXPECT_EQ(a.lines.size() + summary.dropped, summary.received);
    EXPECT_EQ(a.doubles, 0u); // the connection never broke
    // The notices, summed, tell the same.
    EXPECT_EQ(a.noticedSum, summary.dropped);
    EXPECT_EQ(a.noticedTotal, summary.dropped);
    EXPECT_TRUE(a.noticesAddUp);
}

TEST_F(ForwardTest, WithASlowCollectorWhatArrivedAndWhatWasDroppedAddUpToWhatWasReceived) {
    Collector collector(Path(""), Collector::Transport::Tcp);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    ExpectExactCountsWithASlowCollector(*this, collector, {});
}

TEST_F(ForwardTest, WhatAFrozenCollectorGetsAfterTheEndIsWhatWasCountedSent) {
    Collector collector(Path(""), Collector::Transport::Tcp);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    // The short drain gives up while the collector is still frozen, so the lines in the buffer end
    // up as held.
    Process *viewer = Viewer({"--view", "ack,1-100,<", "--forward", collector.Url(), "--quiet", "--drain-ms", "500"},
                             "local.out");
    // The kernel accepts connections and data for a stopped process until its buffers are full, so
    // velt-view can connect and send without rsyslogd running.
    collector.Signal(SIGSTOP);
    Process *t = Tracer({"paced", "1", "20000", "0", "0"}, "t.out");
    ASSERT_EQ(t->Wait(120000), 0) << t->Stderr();
    Summary summary = ReadSummary(End(viewer, 1));
    collector.Signal(SIGCONT); // it reads what its host took, after velt-view has gone
    // Waits for one line more than was counted and ignores the result: it normally runs the full
    // 1.5 s, which gives uncounted lines time to show up.
    collector.WaitForMessages(summary.sent + 1, 1500);
    collector.Stop();
    std::vector<Collected> got = collector.Messages();
    Arrived a = Read(got);
    std::printf("received %llu, sent %llu, dropped %llu, held %llu; at the collector afterwards %zu lines\n",
                static_cast<unsigned long long>(summary.received), static_cast<unsigned long long>(summary.sent),
                static_cast<unsigned long long>(summary.dropped), static_cast<unsigned long long>(summary.held),
                a.lines.size());
    EXPECT_EQ(summary.received, 20000u);
    EXPECT_GT(summary.held, 0u);
    // What the host took counts as sent; the rest went with the reset. Only
    // what the host takes in the instant between the count and the reset
    // arrives uncounted.
    EXPECT_GE(a.lines.size(), summary.sent);
    EXPECT_LE(a.lines.size(), summary.sent + 2);
    EXPECT_EQ(a.doubles, 0u);
}

TEST_F(ForwardTest, ADatagramCollectorAwayForTenSecondsGetsTheLinesOfItsAbsenceWhenItIsBack) {
    Collector collector(Path(""), Collector::Transport::Udp);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    Process *viewer =
        Viewer({"--view", "1-100,<", "--forward", collector.Url(), "--quiet", "--drain-ms", "20000"}, "local.out");
    // 1500 lines, 10 every 100 ms: 15 s.
    Process *t = Tracer({"paced", "1", "1500", "10", "100"}, "t.out");
    // At 100 lines a second about 200 go out before the stop, 1000 fall in the 10 s gap and 300
    // come after it. The 1000 asked for after the restart can't be reached with the late ones
    // alone.
    usleep(2000 * 1000);
    collector.Stop();
    // Taken after Stop, so that the figure is final; the messages after the restart are added to
    // the same ones.
    size_t before = collector.Messages().size();
    usleep(10000 * 1000);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    ASSERT_EQ(t->Wait(120000), 0) << t->Stderr();
    // The result isn't checked, as datagrams may be lost; the sum with the dropped ones decides.
    collector.WaitForMessages(1500, 15000);
    Summary summary = ReadSummary(End(viewer));
    collector.Stop();
    std::vector<Collected> got = collector.Messages();
    Arrived a = Read(got);
    std::vector<std::string> said = CollectorLines(viewer->Stderr(), collector.Url());
    std::printf("received %llu, sent %llu, dropped %llu, held %llu; at the collector %zu distinct lines (%zu before "
                "the stop, %zu after it, %zu twice); %zu lines on standard error\n",
                static_cast<unsigned long long>(summary.received), static_cast<unsigned long long>(summary.sent),
                static_cast<unsigned long long>(summary.dropped), static_cast<unsigned long long>(summary.held),
                a.lines.size(), before, got.size() - before, a.doubles, said.size());
    for (const std::string &l : said) std::printf("  %s\n", l.c_str());
    EXPECT_EQ(summary.received, 1500u);
    EXPECT_EQ(summary.held, 0u);
    // Kept while the collector was away, and sent when it answered again.
    EXPECT_GE(got.size() - before, 1000u);
    // No line is held at the end, so one that didn't arrive must be among the dropped: 1498 lines
    // need a count of 2.
    EXPECT_EQ(a.lines.size() + summary.dropped, summary.received);
    // One line when it went, one when it came back.
    ASSERT_EQ(said.size(), 2u) << viewer->Stderr();
    EXPECT_EQ(said[0].rfind("cannot send: Connection refused; the messages are kept", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "the collector answers again");
}

// Makes two certificate authorities and four certificates for each test. The tests tell velt-view
// to trust ca or otherca and pick the collector's certificate by name, so each check can fail by
// itself.
class ForwardTlsTest : public ForwardTest {
protected:
    void SetUp() override {
        ForwardTest::SetUp();
        std::string error;
        dir_ = Path("tls");
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
        ASSERT_TRUE(MakeCa(dir_, "ca", error)) << error;
        ASSERT_TRUE(MakeCa(dir_, "otherca", error)) << error;
        ASSERT_TRUE(MakeCertificate(dir_, "collector", "ca", "IP:127.0.0.1,DNS:localhost", error)) << error;
        // Names the right address but comes from the other authority, so that only the issuer is
        // wrong.
        ASSERT_TRUE(MakeCertificate(dir_, "stranger", "otherca", "IP:127.0.0.1,DNS:localhost", error)) << error;
        // The reverse: the authority is right and only the name is wrong.
        ASSERT_TRUE(MakeCertificate(dir_, "elsewhere", "ca", "DNS:elsewhere.example", error)) << error;
        ASSERT_TRUE(MakeCertificate(dir_, "client", "ca", "DNS:velt-view.example", error)) << error;
    }
    std::string File(const std::string &name) const { return dir_ + "/" + name; }
    // ca.pem is used whatever the name, also for stranger, which otherca signed.
    Collector::TlsFiles CollectorFiles(const std::string &name, bool clientCert) const {
        return {File("ca.pem"), File(name + ".pem"), File(name + ".key"), clientCert};
    }

    std::string dir_;
};

TEST_F(ForwardTlsTest, FiveThousandLinesArriveOnceAndInOrderFromAClientWithItsCertificate) {
    Collector collector(Path(""), Collector::Transport::Tls, CollectorFiles("collector", true));
    ASSERT_TRUE(collector.Start()) << collector.Error();
    Process *viewer =
        Viewer({"--view", "1-100,<", "--forward", collector.Url(), "--quiet", "--tls-ca", File("ca.pem"), "--tls-cert",
                File("client.pem"), "--tls-key", File("client.key")},
               "local.out");
    Process *t = Tracer({"paced", "1", "5000", "0", "0"}, "t.out");
    ASSERT_EQ(t->Wait(120000), 0) << t->Stderr();
    EXPECT_TRUE(collector.WaitForMessages(5000, 30000));
    Summary summary = ReadSummary(End(viewer));
    collector.Stop();
    std::vector<Collected> got = collector.Messages();
    std::printf("received %llu, sent %llu; at the collector %zu\n", static_cast<unsigned long long>(summary.received),
                static_cast<unsigned long long>(summary.sent), got.size());
    EXPECT_EQ(summary.received, 5000u);
    EXPECT_EQ(summary.sent, 5000u);
    ASSERT_EQ(got.size(), 5000u);
    // One tracer numbers its lines from 0, so the place in the list is the number expected;
    // equality at each place rules out gaps, repeats and changes of order together.
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].msg, "p1 n" + std::to_string(i)) << "message " << i;
        ASSERT_EQ(got[i].appName, "velt_forward_traced");
    }
    // Any word about the collector here would mean that the connection failed or broke.
    EXPECT_EQ(CollectorLines(viewer->Stderr(), collector.Url()).size(), 0u) << viewer->Stderr();
}

TEST_F(ForwardTlsTest, WithASlowCollectorWhatArrivedAndWhatWasDroppedAddUpToWhatWasReceived) {
    Collector collector(Path(""), Collector::Transport::Tls, CollectorFiles("collector", false));
    ASSERT_TRUE(collector.Start()) << collector.Error();
    ExpectExactCountsWithASlowCollector(*this, collector, {"--tls-ca", File("ca.pem")});
}

TEST_F(ForwardTlsTest, ACollectorThatFailsTheCheckGetsNothingAndVeltViewSaysWhy) {
    struct Case {
        const char *certificate;
        const char *why;
    } cases[] = {
        {"stranger", "the collector's certificate does not verify: unable to get local issuer certificate; nothing "
                     "is sent to it; the messages are kept and sent when it can be reached"},
        {"elsewhere", "the collector's certificate does not verify: IP address mismatch; nothing is sent to it; the "
                      "messages are kept and sent when it can be reached"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.certificate);
        std::string dir = Path(c.certificate);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        Collector collector(dir, Collector::Transport::Tls, CollectorFiles(c.certificate, false));
        ASSERT_TRUE(collector.Start()) << collector.Error();
        Process *viewer = Viewer({"--view", "1-100,<", "--forward", collector.Url(), "--quiet", "--tls-ca",
                                  File("ca.pem"), "--drain-ms", "500"},
                                 std::string(c.certificate) + ".out");
        Process *t = Tracer({"paced", "1", "100", "0", "0"}, "t.out");
        ASSERT_EQ(t->Wait(120000), 0) << t->Stderr();
        usleep(1500 * 1000); // a few attempts
        Summary summary = ReadSummary(End(viewer, 1));
        collector.Stop();
        EXPECT_EQ(collector.Messages().size(), 0u);
        EXPECT_EQ(summary.received, 100u);
        EXPECT_EQ(summary.sent, 0u);
        // All 100 are still in the buffer at the end: refusing the collector doesn't drop
        // anything.
        EXPECT_EQ(summary.held, 100u);
        std::vector<std::string> said = CollectorLines(viewer->Stderr(), collector.Url());
        ASSERT_EQ(said.size(), 1u) << viewer->Stderr(); // said once, retried quietly
        // The text is compared whole and includes OpenSSL's own reason, so other wording in the
        // library would show here.
        EXPECT_EQ(said[0], c.why);
    }
}

TEST_F(ForwardTlsTest, ARefusedCollectorIsTriedAgainAndGetsEverythingOnceItsCertificateVerifies) {
    Collector collector(Path(""), Collector::Transport::Tls, CollectorFiles("stranger", false));
    ASSERT_TRUE(collector.Start()) << collector.Error();
    Process *viewer = Viewer(
        {"--view", "1-100,<", "--forward", collector.Url(), "--quiet", "--tls-ca", File("ca.pem")}, "local.out");
    Process *t = Tracer({"paced", "1", "100", "0", "0"}, "t.out");
    ASSERT_EQ(t->Wait(120000), 0) << t->Stderr();
    // Leaves time for at least one refused attempt before the certificate changes.
    usleep(1000 * 1000);
    collector.Stop();
    EXPECT_EQ(collector.Messages().size(), 0u);
    // Changed between Stop and Start on the same object, so the running velt-view finds the new
    // certificate without a new url.
    collector.SetTls(CollectorFiles("collector", false)); // the same port, now with the right certificate
    ASSERT_TRUE(collector.Start()) << collector.Error();
    EXPECT_TRUE(collector.WaitForMessages(100, 20000));
    Summary summary = ReadSummary(End(viewer));
    collector.Stop();
    EXPECT_EQ(summary.sent, 100u);
    std::vector<Collected> got = collector.Messages();
    ASSERT_EQ(got.size(), 100u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].msg, "p1 n" + std::to_string(i));
    std::vector<std::string> said = CollectorLines(viewer->Stderr(), collector.Url());
    // However many attempts failed, standard error has one line for the refusal and one for the
    // return.
    ASSERT_EQ(said.size(), 2u) << viewer->Stderr();
    EXPECT_EQ(said[0].rfind("the collector's certificate does not verify", 0), 0u) << said[0];
    EXPECT_EQ(said[1], "connected again");
}

TEST_F(ForwardTlsTest, WithoutACaTheSystemsStoreDecides) {
    // OpenSSL's system store is the file that SSL_CERT_FILE names, when set.
    struct Case {
        const char *what;
        std::vector<std::string> env;
        // Also chooses the exit status, the directory name and whether to wait: 100 means that the
        // store verifies the collector, 0 that it doesn't.
        uint64_t sent;
    } cases[] = {
        {"a store that holds the collector's CA", {"SSL_CERT_FILE=" + File("ca.pem")}, 100},
        {"a store without it", {"SSL_CERT_FILE=" + File("otherca.pem")}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = Path(std::string("store-") + std::to_string(c.sent));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        Collector collector(dir, Collector::Transport::Tls, CollectorFiles("collector", false));
        ASSERT_TRUE(collector.Start()) << collector.Error();
        Process *viewer = ViewerWith({"--view", "1-100,<", "--forward", collector.Url(), "--quiet", "--drain-ms", "3000"},
                                     "store.out", c.env);
        Process *t = Tracer({"paced", "1", "100", "0", "0"}, "t.out");
        ASSERT_EQ(t->Wait(120000), 0) << t->Stderr();
        // With nothing expected there is nothing to wait for; the drain time of 3 seconds leaves
        // room for the attempts.
        if (c.sent != 0) {
            EXPECT_TRUE(collector.WaitForMessages(c.sent, 20000));
        }
        Summary summary = ReadSummary(End(viewer, c.sent == 100 ? 0 : 1));
        collector.Stop();
        EXPECT_EQ(summary.sent, c.sent);
        EXPECT_EQ(collector.Messages().size(), c.sent);
        if (c.sent == 0) {
            EXPECT_NE(viewer->Stderr().find("the collector's certificate does not verify"), std::string::npos)
                << viewer->Stderr();
        }
    }
}

TEST_F(ForwardTlsTest, AWrongTlsFileIsACommandLineError) {
    // Nothing needs to listen on this port, as the file is checked before any connection.
    Process p({VELT_VIEW_PATH, "--forward", "tls://127.0.0.1:6514", "--tls-ca", File("missing.pem")}, Ns(), "");
    EXPECT_EQ(p.Wait(20000), 2);
    EXPECT_EQ(p.Stderr().rfind("velt-view: --tls-ca \"" + File("missing.pem") + "\": cannot read the CA certificates", 0),
              0u)
        << p.Stderr();
    // Both files are valid by themselves, but the key belongs to the collector's certificate and
    // not to the client's.
    Process q({VELT_VIEW_PATH, "--forward", "tls://127.0.0.1:6514", "--tls-ca", File("ca.pem"), "--tls-cert",
               File("client.pem"), "--tls-key", File("collector.key")},
              Ns(), "");
    EXPECT_EQ(q.Wait(20000), 2);
    EXPECT_EQ(q.Stderr(), "velt-view: --tls-key \"" + File("collector.key") + "\" is not the key of --tls-cert \"" +
                              File("client.pem") + "\"\n");
    EXPECT_EQ(Status(), "running 0 views 0\n"); // nothing was linked
}

// "2027-01-04T08:35:50.123456+05:30" as seconds since the epoch.
double EpochOf(const std::string &stamp) {
    struct tm t {};
    double seconds = 0;
    int used = 0;
    // %n stores how many characters were read and isn't counted in the result, so six values are
    // success and the zone starts at used.
    if (std::sscanf(stamp.c_str(), "%d-%d-%dT%d:%d:%lf%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
                    &seconds, &used) != 6)
        return -1;
    // tm counts years from 1900 and months from 0. timegm reads the fields as UTC; mktime would
    // bring in the test's own zone.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    double epoch = static_cast<double>(timegm(&t)) + seconds;
    std::string zone = stamp.substr(static_cast<size_t>(used));
    if (zone == "Z") return epoch;
    int h = 0, m = 0;
    if (zone.size() != 6 || std::sscanf(zone.c_str() + 1, "%d:%d", &h, &m) != 2) return -1;
    double offset = h * 3600.0 + m * 60.0;
    // A zone ahead of UTC is subtracted: 08:35:50+05:30 is 03:05:50 UTC.
    return zone[0] == '+' ? epoch - offset : epoch + offset;
}

double Now() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

TEST_F(ForwardTest, TheCollectorGetsTheTrueTimeAndTheTracersOwnStampBesideIt) {
    Collector collector(Path(""), Collector::Transport::Tcp);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    // The viewer at Asia/Kolkata's offset, written out so that no zone files are needed.
    Process *viewer = ViewerWith({"--view", "1-100,<", "--forward", collector.Url(), "--quiet"}, "local.out",
                                 {"TZ=IST-5:30"});
    // The clock is read before the tracer starts and again after the last message has arrived, so
    // each receive time has to lie between the two.
    double before = Now();
    // The tracer runs in UTC and the viewer 5:30 ahead, so a stamp converted with the wrong zone
    // would be 19,800 s off.
    Process *t = Tracer({"paced", "1", "20", "5", "100"}, "t.out", {"TZ=UTC"});
    ASSERT_EQ(t->Wait(60000), 0) << t->Stderr();
    EXPECT_TRUE(collector.WaitForMessages(20, 20000));
    double after = Now();
    ReadSummary(End(viewer));
    std::vector<Collected> got = collector.Messages();
    ASSERT_EQ(got.size(), 20u);
    double worst = 0, worstTracer = 0;
    for (const Collected &c : got) {
        SCOPED_TRACE(c.timestamp);
        double at = EpochOf(c.timestamp);
        // The viewer's receive time, whatever its zone.
        EXPECT_GE(at, before - 1);
        EXPECT_LE(at, after + 1);
        worst = std::max(worst, std::max(before - at, at - after));
        // The tracer's own stamp: its time of day in UTC, not moved by the viewer's 5:30.
        unsigned h = 99, m = 99, s = 99, hh = 99;
        std::string own = c.sd.at("velt@32473").at("traceTime");
        ASSERT_EQ(std::sscanf(own.c_str(), "%u:%u:%u.%u", &h, &m, &s, &hh), 4) << own;
        double ofDay = h * 3600.0 + m * 60.0 + s + hh / 100.0;
        double gap = std::fabs(std::fmod(at, 86400.0) - ofDay);
        // Corrects for midnight: 86399.9 against 0.1 gives 86399.8 and then 0.2 s.
        gap = std::min(gap, 86400.0 - gap);
        EXPECT_LT(gap, 1.0) << own;
        worstTracer = std::max(worstTracer, gap);
    }
    std::printf("collector's time %s; furthest outside the run %.3f s; tracer's stamp %s, %.3f s from it at most\n",
                got[0].timestamp.c_str(), worst, got[0].sd.at("velt@32473").at("traceTime").c_str(), worstTracer);
}

TEST_F(ForwardTest, AProgramArrivesWithTheFileNameOfItsExecutableUpTo48Characters) {
    Collector collector(Path(""), Collector::Transport::Tcp);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    Process *viewer = Viewer({"--view", "1-100,<", "--forward", collector.Url(), "--quiet"}, "local.out");
    // The names have 40 and 60 characters; the first passes whole and the second is cut to 48, so
    // it ends in "48_ch".
    struct Case {
        const char *file;
        const char *appName;
    } cases[] = {
        {"velt_forward_traced_with_a_long_name_40c", "velt_forward_traced_with_a_long_name_40c"},
        {"a_traced_program_whose_name_is_longer_than_48_characters_60c",
         "a_traced_program_whose_name_is_longer_than_48_ch"},
    };
    for (const Case &c : cases) {
        std::string program = Path(c.file);
        {
            // The streams close at the end of the block, which writes out the copy; Linux refuses
            // to run a file that is still open for writing.
            std::ifstream in(FORWARD_TRACED_PATH, std::ios::binary);
            std::ofstream out(program, std::ios::binary);
            out << in.rdbuf();
        }
        // A file made by ofstream has no execute permission.
        ASSERT_EQ(chmod(program.c_str(), 0700), 0);
        // It lingers after its lines, so that it is still there when they are read.
        Process *t = Tracer({"paced", "1", "3", "3", "500"}, std::string(c.file) + ".out", {}, program);
        ASSERT_EQ(t->Wait(60000), 0) << t->Stderr();
    }
    EXPECT_TRUE(collector.WaitForMessages(6, 20000));
    ReadSummary(End(viewer));
    std::vector<Collected> got = collector.Messages();
    ASSERT_EQ(got.size(), 6u);
    // Three lines from each program, and the second starts after the first has ended: places 0 to
    // 2 belong to the first case, 3 to 5 to the second.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].appName, cases[i / 3].appName) << i;
    std::printf("APP-NAME %s (%zu characters), %s (%zu)\n", got[0].appName.c_str(), got[0].appName.size(),
                got[3].appName.c_str(), got[3].appName.size());
}

} // namespace
} // namespace fwdtest
