// velt-view under participants that stop: its own output stuck, the viewer
// itself stopped, an acknowledged view removed meanwhile. Every line sent is
// received or reported lost by velt-view, and a stuck output costs the
// tracers nothing.
#include "system_fixture.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/stat.h>

#include "support/terminal.h"

namespace systest {
namespace {

using ReportTest = SystemTest;

// What velt-view's JSON output says: the traced lines, by "p<proc> t<thread>",
// and the reports.
struct Seen {
    // The key has no view in it, so a line that several views show counts as doubled from its
    // second copy on.
    std::map<std::string, std::set<uint64_t>> lines;
    uint64_t received = 0;
    uint64_t doubled = 0;
    uint64_t lost = 0; // sum of the "lost" reports
    uint64_t lostReports = 0;
    uint64_t relinked = 0;
    bool inSequence = true; // the seq of the traced lines rises throughout
};

// Goes through the output once, in order. Loss and relink reports are counted apart, and notices
// and other messages are passed over, so the sums cover only lines such as "p1 t0 n17", which is
// stored as 17 under "p1 t0".
Seen Read(const std::vector<std::string> &json) {
    Seen s;
    bool first = true;
    uint32_t last = 0;
    for (const std::string &l : json) {
        std::string type = JsonField(l, "type");
        if (type == "lost") {
            s.lost += JsonNumber(l, "count");
            ++s.lostReports;
            continue;
        }
        if (type == "relinked") {
            ++s.relinked;
            continue;
        }
        std::string text = JsonField(l, "text");
        size_t n = text.find(" n");
        // Indexing an empty text is allowed: text[0] is then the terminating zero, and the line is
        // skipped.
        if (type != "text" || text[0] != 'p' || n == std::string::npos) continue;
        ++s.received;
        // A number already in the set is not inserted again, which is what counts it as doubled.
        // It has been added to received all the same, so received alone does not prove that the
        // lines differ.
        if (!s.lines[text.substr(0, n)].insert(std::stoull(text.substr(n + 2))).second) ++s.doubled;
        uint32_t seq = static_cast<uint32_t>(JsonNumber(l, "seq"));
        // The signed difference keeps the order right when the numbers wrap: 0 after 4294967295
        // gives 1 and counts as rising. An equal number gives 0 and does not.
        if (!first && static_cast<int32_t>(seq - last) <= 0) s.inSequence = false;
        first = false;
        last = seq;
    }
    return s;
}

// "slowest call N us" of a traced program's standard error.
uint64_t SlowestUs(Process *p) {
    // The phrase is 13 characters long with its space, and std::stoull stops at the space before
    // "us". The result is 0 when the phrase is not there.
    std::string err = p->Stderr();
    size_t at = err.find("slowest call ");
    return at == std::string::npos ? 0 : std::stoull(err.substr(at + 13));
}

// One line of figures, both printed after a run and added to the checks, so that a failure shows
// all the counts and not just the one that was wrong.
std::string Figures(uint64_t sent, const Seen &s, uint64_t slowestUs) {
    return "sent " + std::to_string(sent) + ", received " + std::to_string(s.received) + ", reported lost " +
           std::to_string(s.lost) + " in " + std::to_string(s.lostReports) + " reports, doubled " +
           std::to_string(s.doubled) + ", slowest tracer call " + std::to_string(slowestUs) + " us";
}

TEST_F(ReportTest, AViewerStoppedForSixSecondsReportsEveryLineItLost) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    // 20,000 lines each, 100 at a time with a pause, so that the stop falls
    // in the middle of both bursts.
    Process *a = Traced({"lines", "1", "1", "20000", "100", "20"});
    Process *b = Traced({"lines", "2", "1", "20000", "100", "20"});
    // Makes sure that lines are flowing before the stop; a viewer stopped earlier would not be
    // caught in the middle of the bursts.
    ASSERT_TRUE(WaitForLines(Path("view.json"), 1000, 20000));
    viewer->Signal(SIGSTOP);
    usleep(6000000);
    viewer->Signal(SIGCONT);
    EXPECT_EQ(a->Wait(60000), 0) << a->Stderr();
    EXPECT_EQ(b->Wait(60000), 0) << b->Stderr();
    // Settled once nothing more comes for a while.
    size_t before = 0;
    // Ends when two counts taken 300 ms apart are equal, and after 100 rounds, about 30 s, at the
    // latest. Stopping the viewer before that could cut off lines or reports still on their way.
    for (int i = 0; i < 100; ++i) {
        usleep(300000);
        size_t now = ReadLines(Path("view.json")).size();
        if (now == before) break;
        before = now;
    }
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
    Seen s = Read(ReadLines(Path("view.json")));
    uint64_t slowest = std::max(SlowestUs(a), SlowestUs(b));
    std::string figures = Figures(40000, s, slowest);
    std::printf("viewer stopped 6 s: %s\n", figures.c_str());
    // Two tracers of 20,000 lines make 40,000. The sum proves something only together with the
    // check for doubled lines below, since a line shown twice could otherwise stand in for a
    // missing one.
    EXPECT_EQ(s.received + s.lost, 40000u) << figures;
    EXPECT_GT(s.lost, 0u) << "the queue cannot hold 6 s of both bursts: " << figures;
    EXPECT_EQ(s.doubled, 0u) << figures;
    EXPECT_LT(slowest, 2000000u) << "no call waits for the stopped viewer beyond the bound: " << figures;
}

// velt-view's output into a pipe that nobody reads for 6 s while two
// programs send 20,000 lines each; then the pipe is read to its end.
struct StuckOutput {
    Seen seen;
    uint64_t slowestUs = 0;
    // From before the first tracer starts until both have ended.
    uint64_t tracersMs = 0;
    std::string viewerErr;
};

// The caller starts the viewer and the tracers through the two functions, so each test picks its
// own options while the timing stays here. The viewer is always given the name "out.fifo", so fifo
// must be the full path of that same file.
StuckOutput RunWithStuckOutput(const std::function<Process *(const std::string &)> &viewer,
                               const std::function<Process *(const std::string &)> &tracer, const std::string &fifo) {
    StuckOutput r;
    // The pipe must exist before either side opens it. The checks here are EXPECT and not ASSERT,
    // because ASSERT returns without a value and this function has to return one.
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened here first, so that velt-view can open it; read only after 6 s.
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader, 0);
    Process *v = viewer("out.fifo");
    uint64_t start = NowMs();
    Process *a = tracer("1");
    Process *b = tracer("2");
    EXPECT_EQ(a->Wait(60000), 0) << a->Stderr();
    EXPECT_EQ(b->Wait(60000), 0) << b->Stderr();
    r.tracersMs = NowMs() - start;
    r.slowestUs = std::max(SlowestUs(a), SlowestUs(b));
    uint64_t waited = NowMs() - start;
    // Waits out the rest of the 6 s: tracers done after 1500 ms leave 4500 ms. If they took
    // longer, reading starts at once.
    if (waited < 6000) usleep(static_cast<useconds_t>((6000 - waited) * 1000));
    std::string out;
    char buf[65536];
    uint64_t quietSince = NowMs();
    // Reads until 2 s pass without a byte, and each read that brings data starts that time again.
    while (NowMs() - quietSince < 2000) {
        struct pollfd p {
            reader, POLLIN, 0
        };
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(reader, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            quietSince = NowMs();
        } else if (n == 0 || errno != EAGAIN) {
            // A read of 0 means that no writer has the pipe open any more. EAGAIN only means that
            // nothing is there yet, so the loop goes on.
            break;
        }
    }
    v->Signal(SIGTERM);
    // It ends once it has written what it holds; keep reading meanwhile.
    for (int i = 0; i < 100 && v->Running(); ++i) {
        ssize_t n = read(reader, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        usleep(20000);
    }
    EXPECT_EQ(v->Wait(20000), 0) << v->Stderr();
    r.viewerErr = v->Stderr();
    close(reader);
    std::vector<std::string> lines;
    // The text is split only once it is complete, because a read can end in the middle of a line.
    // A last piece without a newline is dropped.
    for (size_t at = 0; at < out.size();) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) break;
        lines.push_back(out.substr(at, nl - at));
        at = nl + 1;
    }
    r.seen = Read(lines);
    return r;
}

TEST_F(ReportTest, AnOutputNotReadForSixSecondsCostsTheTracersNothingAndLosesNothing) {
    StuckOutput r = RunWithStuckOutput(
        [this](const std::string &out) {
            // No --buffer is given here, so the viewer's default must hold whatever the pipe does
            // not take of the 40,000 lines.
            return Viewer({"--json", "--view", "1-10,<"}, out);
        },
        [this](const std::string &p) {
            return Traced({"lines", p, "1", "20000"});
        },
        Path("out.fifo"));
    std::string figures =
        Figures(40000, r.seen, r.slowestUs) + ", tracers done in " + std::to_string(r.tracersMs) + " ms";
    std::printf("output not read 6 s: %s\n", figures.c_str());
    EXPECT_EQ(r.seen.received, 40000u) << figures;
    EXPECT_EQ(r.seen.lost, 0u) << figures;
    EXPECT_EQ(r.seen.doubled, 0u) << figures;
    // Reading starts 6000 ms after the start at the earliest, so tracers that ended sooner cannot
    // have been helped by it.
    EXPECT_LT(r.tracersMs, 6000u) << "the tracers ended while the output was stuck: " << figures;
    EXPECT_LT(r.slowestUs, 2000000u) << figures;
}

TEST_F(ReportTest, ASmallBufferThatFillsLetsTheOldestGoAndReportsThemAll) {
    StuckOutput r = RunWithStuckOutput(
        [this](const std::string &out) {
            // Differs from the run before only in the 64K buffer, far too small for 40,000 lines
            // of JSON, so that losses must occur.
            return Viewer({"--json", "--buffer", "64K", "--view", "1-10,<"}, out);
        },
        [this](const std::string &p) {
            return Traced({"lines", p, "1", "20000"});
        },
        Path("out.fifo"));
    std::string figures =
        Figures(40000, r.seen, r.slowestUs) + ", tracers done in " + std::to_string(r.tracersMs) + " ms";
    std::printf("64K buffer, output not read 6 s: %s\n", figures.c_str());
    EXPECT_GT(r.seen.lost, 0u) << figures;
    EXPECT_EQ(r.seen.received + r.seen.lost, 40000u) << figures;
    EXPECT_EQ(r.seen.doubled, 0u) << figures;
    EXPECT_LT(r.tracersMs, 6000u) << "a full buffer never holds up the tracers: " << figures;
    // The newest lines are the ones kept: the last line of the tracer that
    // ended last is there.
    EXPECT_GE(r.seen.lines["p1 t0"].count(19999) + r.seen.lines["p2 t0"].count(19999), 1u) << figures;
}

TEST_F(ReportTest, APagerLeftOnOneScreenCostsTheTracersNothing) {
    if (!support::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
    // velt-view | less on a real terminal, as a person leaves it.
    std::string socket = "velt-view-pager-" + Ns();
    // The socket name contains Ns() and each call goes through it, so the kill-server below ends
    // this test's server and not one that somebody else is using.
    auto tmux = [&socket](const std::string &args) { return support::Shell(support::TmuxCommand(socket, args)); };
    std::string script = Path("pager.sh");
    {
        // The inner block closes the file, and so writes it out, before tmux runs the script.
        std::ofstream f(script);
        // The shell in tmux starts velt-view itself, so the script sets the environment. Standard
        // error goes to a file because the pipe to less takes only the output, and the wait for
        // the ready line below reads that file.
        f << "export VELTPLAT_NAMESPACE='" << Ns() << "' " << Env().front() << "\n"
          << "'" << VELT_VIEW_PATH << "' --view '1-10,<' 2>'" << Path("pager.err") << "' | less\n";
    }
    tmux("new-session -d -s pager -x 120 -y 30 'sh " + script + "'");
    // The destructor ends the tmux server on every way out, also when an ASSERT below returns
    // early.
    struct Stop {
        std::function<void()> f;
        ~Stop() { f(); }
    } stop{[&tmux] { tmux("kill-server"); }};
    // Tracing must not begin before the viewer is ready. The loop gives up after 20 s, and the
    // ASSERT after it decides whether the line came.
    uint64_t until = NowMs() + 20000;
    while (support::Slurp(Path("pager.err")).find("velt-view: ready") == std::string::npos && NowMs() < until) {
        usleep(20000);
    }
    ASSERT_NE(support::Slurp(Path("pager.err")).find("velt-view: ready"), std::string::npos);
    uint64_t start = NowMs();
    Process *a = Traced({"lines", "1", "1", "20000"});
    Process *b = Traced({"lines", "2", "1", "20000"});
    EXPECT_EQ(a->Wait(60000), 0) << a->Stderr();
    EXPECT_EQ(b->Wait(60000), 0) << b->Stderr();
    uint64_t tracersMs = NowMs() - start;
    uint64_t slowest = std::max(SlowestUs(a), SlowestUs(b));
    std::printf("pager: 40000 lines sent in %llu ms, slowest tracer call %llu us\n",
                static_cast<unsigned long long>(tracersMs), static_cast<unsigned long long>(slowest));
    EXPECT_LT(tracersMs, 6000u) << "the tracers end while the pager shows its first screen";
    EXPECT_LT(slowest, 2000000u);
    // Taken before any key is sent, so less has not moved on and the first lines, numbered from 0,
    // are still in sight.
    std::string screen = tmux("capture-pane -p -t pager");
    EXPECT_NE(screen.find(" n0"), std::string::npos) << "the first screen shows the first lines:\n" << screen;
    // A while on the first screen, then follow to the end: every line was
    // kept for the pager.
    usleep(2000000);
    // In less, F goes to the end and keeps reading as more comes, which draws everything still
    // held out of the pipe.
    tmux("send-keys -t pager F");
    until = NowMs() + 30000;
    // Each round takes a new picture of the screen, and the last one is kept for the two checks
    // below. Each tracer numbers its 20,000 lines from 0, so n19999 is the last.
    while ((screen = tmux("capture-pane -p -t pager")).find("n19999") == std::string::npos && NowMs() < until) {
        usleep(100000);
    }
    EXPECT_NE(screen.find("n19999"), std::string::npos) << "the last screen shows the last lines:\n" << screen;
    EXPECT_EQ(screen.find("lost"), std::string::npos) << screen;
}

TEST_F(ReportTest, AnAcknowledgedViewRemovedWhileItsViewerWasStoppedIsLinkedAgain) {
    Process *viewer = Viewer({"--json", "--view", "ack,1-10,<"}, "view.json");
    // Stopped before a line is sent, so nobody can acknowledge the first one.
    viewer->Signal(SIGSTOP);
    // The first line waits its 5 s and the tracer removes the view.
    RunTraced({"lines", "1", "1", "1"});
    // Checked while the viewer is still stopped: this shows that the view went during the tracer's
    // run and not after the viewer woke.
    EXPECT_EQ(Status(), "running 0 views 0\n");
    viewer->Signal(SIGCONT);
    ASSERT_TRUE(viewer->WaitForLine("velt-view: view 1 was removed by a tracer and is linked again", 20000))
        << viewer->Stderr();
    EXPECT_EQ(Status(), "running 1 views 1\n");
    RunTraced({"lines", "2", "1", "50"});
    // 52 is the first line, the relink report and the 50 lines of the second tracer.
    ASSERT_TRUE(WaitForLines(Path("view.json"), 52, 20000)) << ReadFile(Path("view.json"));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
    EXPECT_EQ(Status(), "running 0 views 0\n") << "the new view went at the end";
    Seen s = Read(ReadLines(Path("view.json")));
    std::string figures = Figures(51, s, 0);
    EXPECT_EQ(s.relinked, 1u) << figures;
    EXPECT_EQ(s.lines["p1 t0"].size(), 1u) << "the line in the queue when the view went is read: " << figures;
    EXPECT_EQ(s.lines["p2 t0"].size(), 50u) << figures;
    EXPECT_EQ(s.received + s.lost, 51u) << figures;
}

TEST_F(ReportTest, SeveralViewsWithABacklogComeOutInSequenceOrder) {
    // All three views take the traced lines, the narrow 5-5 one as well, so the output has to
    // merge three streams.
    Process *viewer = Viewer({"--json", "--view", "1-10,<", "--view", "1-10,<", "--view", "5-5,<"}, "view.json");
    // Three threads, each line to all three views.
    RunTraced({"lines", "1", "3", "3000"});
    // 3 threads of 3000 lines to 3 views make 27,000.
    ASSERT_TRUE(WaitForLines(Path("view.json"), 27000, 30000));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
    Seen s = Read(ReadLines(Path("view.json")));
    // Doubled lines are not checked here: each number comes once per view, so 18,000 of the 27,000
    // count as doubled when nothing is lost.
    EXPECT_EQ(s.received + s.lost, 27000u) << Figures(27000, s, 0);
    EXPECT_TRUE(s.inSequence) << "every line's seq above the one before";
}

TEST_F(ReportTest, ARefusedSecondViewerIsNoTracedProgram) {
    Process *first = Viewer({"--json"}, "view.json");
    Process second({VELT_VIEW_PATH}, Ns(), "", Env());
    // The refused viewer must end by itself with status 1, and it has ended before the traced
    // program runs.
    EXPECT_EQ(second.Wait(20000), 1);
    EXPECT_NE(second.Stderr().find("another viewer is running"), std::string::npos) << second.Stderr();
    RunTraced({"lines", "1", "1", "1"});
    // The traced program's notice and line come, nothing of the second viewer.
    ASSERT_TRUE(WaitForLines(Path("view.json"), 2, 20000));
    // Leaves time for a stray message of the second viewer to reach the output, so that the search
    // by its pid below would find it.
    usleep(300000);
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(20000), 0);
    for (const std::string &l : ReadLines(Path("view.json"))) {
        EXPECT_NE(JsonNumber(l, "pid"), static_cast<uint64_t>(second.Pid())) << l;
    }
}

} // namespace
} // namespace systest
