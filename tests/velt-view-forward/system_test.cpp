// velt-view forwarding to a real rsyslogd, with traced programs in a
// namespace of the test's own.
#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <netinet/in.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fixture.h"

namespace fwdtest {
namespace {

// Takes the low byte of each value, so callers can pass a shifted number without masking it: for
// 4001, which is 0x0fa1, the values 4001 >> 8 and 4001 give "0f" and "a1".
std::string Hex(std::initializer_list<unsigned> bytes) {
    std::string s;
    char buf[4];
    for (unsigned b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b & 0xffu);
        s += buf;
    }
    return s;
}

TEST_F(ForwardTest, TenThousandMessagesOfEveryTypeArriveOnceAndInOrderWithTheirFields) {
    Collector collector(Path(""), Collector::Transport::Tcp);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    // Level 1 and up: the init notices and handler notices (level 0) stay out.
    Process *viewer = Viewer({"--view", "1-100,<", "--forward", collector.Url(), "--quiet"}, "local.out");
    // Both tracers run at once, each sending 1000 cycles of five messages, so their messages can
    // interleave and are sorted out by pid below.
    Process *a = Tracer({"mix", "1", "1000"}, "a.out");
    Process *b = Tracer({"mix", "2", "1000"}, "b.out");
    ASSERT_EQ(a->Wait(120000), 0) << a->Stderr();
    ASSERT_EQ(b->Wait(120000), 0) << b->Stderr();
    EXPECT_TRUE(collector.WaitForMessages(10000, 60000));
    Summary summary = ReadSummary(End(viewer));
    EXPECT_TRUE(summary.All());
    EXPECT_EQ(summary.received, 10000u);
    EXPECT_EQ(systest::ReadFile(Path("local.out")), ""); // --quiet

    std::vector<Collected> got = collector.Messages();
    ASSERT_EQ(got.size(), 10000u);
    std::map<std::string, std::vector<const Collected *>> bySender;
    // The pointers lead into got, which must not change while bySender is in use.
    for (const Collected &c : got) bySender[c.procId].push_back(&c);
    const std::map<std::string, unsigned> procOf = {{std::to_string(a->Pid()), 1u}, {std::to_string(b->Pid()), 2u}};
    ASSERT_EQ(bySender.size(), 2u);
    const std::string host = MachineName();
    for (const auto &[pid, messages] : bySender) {
        ASSERT_EQ(procOf.count(pid), 1u) << pid;
        unsigned proc = procOf.at(pid);
        ASSERT_EQ(messages.size(), 5000u);
        uint64_t lastSeq = 0;
        for (size_t i = 0; i < messages.size(); ++i) {
            const Collected &c = *messages[i];
            SCOPED_TRACE("process " + std::to_string(proc) + " message " + std::to_string(i) + ": " + c.msg);
            ASSERT_EQ(c.sd.count("velt@32473"), 1u) << c.structuredData;
            Params p = c.sd.at("velt@32473");
            // Each exactly once and in order: the i-th of a sender is the one it sent i-th.
            uint64_t seq = std::stoull(p["seq"]);
            // The numbers only have to grow; that none is missing follows from the count of 5000
            // and from the text expected at each place.
            EXPECT_GT(seq, lastSeq);
            lastSeq = seq;
            EXPECT_EQ(p["pid"], pid);
            EXPECT_EQ(c.hostname, host);
            EXPECT_EQ(c.appName, "velt_forward_traced");
            EXPECT_EQ(c.facility, 1u);
            EXPECT_FALSE(p["tid"].empty());
            EXPECT_NE(p["view"], "0");
            // A cycle has five messages but uses four numbers, as a failed call gives both a
            // notice and the error info for n + 3. Message 13, for example, is in cycle 2: n is 8,
            // and 13 % 5 = 3 expects "p1_n11 (mix.c[11]) - failed" from process 1.
            unsigned long n = i / 5 * 4;
            std::string name = "p" + std::to_string(proc) + "_n";
            switch (i % 5) {
                case 0:
                    EXPECT_EQ(c.msgId, "text");
                    EXPECT_EQ(c.severity, 6u);
                    EXPECT_EQ(c.msg, "p" + std::to_string(proc) + " n" + std::to_string(n));
                    EXPECT_EQ(p["level"], "5");
                    break;
                case 1:
                    EXPECT_EQ(c.msgId, "hex");
                    EXPECT_EQ(c.severity, 6u);
                    // The tracer packs n + 1 into three bytes, high byte first, between its number
                    // and 0xfe: in the last cycle n + 1 is 3997, so process 1 gives "01000f9dfe".
                    EXPECT_EQ(c.msg,
                              Hex({proc, unsigned((n + 1) >> 16), unsigned((n + 1) >> 8), unsigned(n + 1), 0xfe}));
                    break;
                case 2:
                    EXPECT_EQ(c.msgId, "check");
                    EXPECT_EQ(c.severity, 6u);
                    EXPECT_EQ(c.msg, name + std::to_string(n + 2) + " (mix.c[" + std::to_string(n + 2) + "]) - check");
                    // The tracer gives this serial no number of its own, so only zero is ruled
                    // out; the failed call below passes n + 3 itself.
                    EXPECT_NE(p["serial"], "0");
                    break;
                case 3:
                    EXPECT_EQ(c.msgId, "check");
                    EXPECT_EQ(c.severity, 3u);
                    EXPECT_EQ(c.msg, name + std::to_string(n + 3) + " (mix.c[" + std::to_string(n + 3) + "]) - failed");
                    EXPECT_EQ(p["serial"], std::to_string(n + 3));
                    break;
                case 4:
                    EXPECT_EQ(c.msgId, "errorinfo");
                    EXPECT_EQ(c.severity, 3u);
                    // Error info has level 0 and must arrive even though the view's range starts
                    // at 1.
                    EXPECT_EQ(p["level"], "0");
                    EXPECT_EQ(p["szFunction"], name + std::to_string(n + 3));
                    EXPECT_EQ(p["szSourceFile"], "mix.c");
                    EXPECT_EQ(p["lLine"], std::to_string(n + 3));
                    // The quotes and the bracket need escaping on the way, and must come back
                    // without it.
                    EXPECT_EQ(p["szSource"], "rc = DosWrite(hf, \"ledger]\", cb)");
                    EXPECT_EQ(p["lRc"], "112");
                    EXPECT_EQ(p["lCrtRc"], "28");
                    EXPECT_EQ(p["ulDosErr"], "112");
                    EXPECT_EQ(p["szKernelText"].rfind("ERROR_", 0), 0u) << p["szKernelText"];
                    EXPECT_EQ(p["szCrtText"].rfind("No space left on device [28]DosErr ERROR_", 0), 0u);
                    EXPECT_EQ(p["szPmText"], "");
                    EXPECT_EQ(p["ulPid"], pid);
                    EXPECT_EQ(p["ulTid"], p["tid"]);
                    break;
            }
            // One fault would otherwise repeat for thousands of messages.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST_F(ForwardTest, ACollectorThatStopsAndComesBackLosesNothingUncounted) {
    struct Case {
        const char *buffer;
        bool dropsExpected;
    } cases[] = {{"65536", false}, {"50", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("--forward-buffer ") + c.buffer);
        // Each case has its own directory, so that the messages of one aren't read in the other.
        std::string dir = Path(std::string("restart-") + c.buffer);
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        Collector collector(dir, Collector::Transport::Tcp);
        ASSERT_TRUE(collector.Start()) << collector.Error();
        Process *viewer = Viewer({"--view", "1-100,<", "--forward", collector.Url(), "--quiet", "--forward-buffer",
                                  c.buffer, "--drain-ms", "15000"},
                                 std::string("local-") + c.buffer);
        // 4000 lines each over about 3 seconds; the collector is away for
        // one of them.
        Process *a = Tracer({"paced", "1", "4000", "50", "40"}, "a.out");
        Process *b = Tracer({"paced", "2", "4000", "50", "40"}, "b.out");
        // Stopped after 0.8 s and back at about 1.8 s, the collector misses the middle of a run of
        // about 3.2 s, so lines come before, during and after the gap.
        usleep(800 * 1000);
        collector.Stop();
        usleep(1000 * 1000);
        ASSERT_TRUE(collector.Start()) << collector.Error();
        ASSERT_EQ(a->Wait(120000), 0) << a->Stderr();
        ASSERT_EQ(b->Wait(120000), 0) << b->Stderr();
        Summary summary = ReadSummary(End(viewer, c.dropsExpected ? 1 : 0));
        EXPECT_NE(viewer->Stderr().find("connected again"), std::string::npos) << viewer->Stderr();
        collector.Stop(); // writes out all it has taken

        std::set<std::string> arrived;
        uint64_t reported = 0;
        for (Collected &m : collector.Messages()) {
            if (m.appName == "velt-view" && m.msgId == "dropped") {
                // droppedTotal is a running total, so the largest one counts, whatever order the
                // notices are in.
                reported = std::max<uint64_t>(reported, std::stoull(m.sd["velt@32473"]["droppedTotal"]));
            } else {
                // A set, because a line sent again after the break may arrive twice and must not
                // make up for one that is missing.
                arrived.insert(m.msg);
            }
        }
        size_t missing = 0;
        for (int proc = 1; proc <= 2; ++proc) {
            for (int n = 0; n < 4000; ++n) {
                missing += arrived.count("p" + std::to_string(proc) + " n" + std::to_string(n)) == 0 ? 1 : 0;
            }
        }
        // Each has arrived or is counted, never neither.
        EXPECT_EQ(summary.received, 8000u);
        // An upper bound, not an equality: it lets a line arrive although it was counted, but
        // never be missing without being counted.
        EXPECT_LE(missing, summary.dropped + summary.held);
        if (c.dropsExpected) {
            EXPECT_GT(summary.dropped, 0u);
            EXPECT_GT(reported, 0u); // the collector was told
            // The summary may know of drops that came after the last notice.
            EXPECT_LE(reported, summary.dropped);
        } else {
            EXPECT_TRUE(summary.All());
            EXPECT_EQ(missing, 0u);
        }
    }
}

// A listener that takes connections and never reads from them.
class DeafCollector {
public:
    // Port 0 lets the kernel choose a free port, which getsockname then reads back. accept is
    // never called: the kernel completes connections from the backlog, and clients can write until
    // the socket buffers are full.
    DeafCollector() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 4) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0) {
            // Stays 0 if any call fails, which the test checks before it uses the port.
            port_ = ntohs(a.sin_port);
        }
    }
    ~DeafCollector() { close(fd_); }
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

TEST_F(ForwardTest, NoCollectorNeverHoldsUpATracerOnAnAcknowledgingView) {
    DeafCollector deaf;
    ASSERT_NE(deaf.Port(), 0);
    struct Case {
        const char *what;
        const char *scheme;
        uint16_t port;
        bool exactCount;
    } cases[] = {
        {"nobody listens", "tcp", FreePort(false), true},
        {"a listener that never reads", "tcp", deaf.Port(), false},
        // Datagrams that went out before the refusal came back count as sent.
        {"nobody listens for datagrams", "udp", FreePort(true), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(c.port);
        Process *viewer = Viewer(
            {"--view", "ack,1-100,<", "--forward", url, "--quiet", "--forward-buffer", "1000", "--drain-ms", "300"},
            "local.out");
        // Lines of 2000 bytes: enough to fill what the kernel buffers for a deaf listener.
        Process *t = Tracer({"timed", "20000", "2000"}, "timed.out");
        ASSERT_EQ(t->Wait(120000), 0) << t->Stderr();
        unsigned long maxUs = 0, p99Us = 0;
        // The tracer prints this line in its timed mode; with 20000 calls the 99th percentile is
        // entry 19800 of the sorted times, so 199 calls may be slower.
        ASSERT_EQ(std::sscanf(systest::ReadFile(Path("timed.out")).c_str(), "max %lu p99 %lu", &maxUs, &p99Us), 2);
        std::printf("%s: slowest call %lu us, 99th percentile %lu us\n", c.what, maxUs, p99Us);
        // Acknowledged in a few milliseconds, never after a connection attempt or a write.
        EXPECT_LT(p99Us, 5000u);
        EXPECT_LT(maxUs, 500000u); // a loaded machine may preempt; a stall waits seconds
        Summary summary = ReadSummary(End(viewer, 1));
        EXPECT_FALSE(summary.All());
        EXPECT_EQ(summary.received, 20000u);
        if (c.exactCount) {
            // With no listener nothing can be sent, and the full buffer is all that is held: 1000
            // of the 20000, the other 19000 being dropped.
            EXPECT_EQ(summary.sent, 0u);
            EXPECT_EQ(summary.held, 1000u);
        }
    }
}

TEST_F(ForwardTest, DatagramsAreCutTo2048BytesWithTheCutMarked) {
    Collector collector(Path(""), Collector::Transport::Udp);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    Process *viewer = Viewer({"--view", "1-100,<", "--forward", collector.Url(), "--json"}, "local.out");
    // A size of 3000 gives 2960 filler characters after "p0 n0 ", 2966 in all, which is over the
    // 2015 that arrive as the whole text. This tracer ends before the next starts, so its lines
    // are the first three.
    Process *t = Tracer({"timed", "3", "3000"}, "timed.out");
    ASSERT_EQ(t->Wait(60000), 0);
    Process *m = Tracer({"mix", "1", "5"}, "mix.out");
    ASSERT_EQ(m->Wait(60000), 0);
    EXPECT_TRUE(collector.WaitForMessages(3 + 25, 20000));
    EXPECT_TRUE(ReadSummary(End(viewer)).All());
    // Forwarding comes besides the local output.
    EXPECT_EQ(systest::ReadLines(Path("local.out")).size(), 3u + 25u);
    std::vector<Collected> got = collector.Messages();
    ASSERT_EQ(got.size(), 28u);
    for (size_t i = 0; i < 3; ++i) {
        Params p = got[i].sd["velt@32473"];
        EXPECT_EQ(p["cut"], "2015"); // the library's own cut of the line
        ASSERT_GT(got[i].msg.size(), 1500u);
        EXPECT_EQ(got[i].msg.rfind("p0 n" + std::to_string(i) + " xxx", 0), 0u);
        EXPECT_EQ(got[i].msg.substr(got[i].msg.size() - 6), "xxx...");
    }
    // Behind the three long lines the first cycle begins at 3, and its fifth message is the error
    // info.
    EXPECT_EQ(got[3 + 4].msgId, "errorinfo");
    EXPECT_EQ(got[3 + 4].sd["velt@32473"]["szSource"], "rc = DosWrite(hf, \"ledger]\", cb)");
}

TEST_F(ForwardTest, WrongCollectorsOnTheCommandLine) {
    struct Case {
        const char *url;
        const char *message;
    } cases[] = {
        {"tcp://127.0.0.1", "no port (tcp://HOST:PORT, tls://HOST:PORT or udp://HOST:PORT)"},
        {"udp://127.0.0.1:70000", "the port 70000 is out of range (1 to 65535)"},
        {"smtp://127.0.0.1:25", "unknown scheme \"smtp\" (tcp, tls or udp)"},
    };
    for (const Case &c : cases) {
        // Started directly with these arguments, as it must end by itself before any forwarding; 2
        // is the status for a wrong command line.
        Process p({VELT_VIEW_PATH, "--forward", c.url}, Ns(), "");
        EXPECT_EQ(p.Wait(20000), 2) << c.url;
        EXPECT_EQ(p.Stderr(),
                  std::string("velt-view: --forward \"") + c.url + "\": " + c.message + " (see velt-view --help)\n");
    }
    EXPECT_EQ(Status(), "running 0 views 0\n"); // nothing was linked
}

} // namespace
} // namespace fwdtest
