// A participant that stops rather than dies: a holder of the shared-memory
// lock, a tracer, the viewer, a call from a signal handler. No other program
// waits long for it, and every line is received or counted as lost.
#include "system_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace systest {
namespace {

// "pP tT sent N" lines of the traced programs: lines sent in all.
uint64_t SentIn(const std::string &outputs) {
    std::istringstream in(outputs);
    std::string p, t, word;
    uint64_t n = 0, total = 0;
    while (in >> p >> t >> word >> n) total += n;
    return total;
}

// The slowest trace call a traced program reported, in µs.
long long SlowestUs(Process &p) {
    std::string err = p.Stderr();
    size_t at = err.rfind("slowest call ");
    return at == std::string::npos ? -1 : std::atoll(err.c_str() + at + 13);
}

struct Tally {
    uint64_t received = 0;
    uint64_t problems = 0; // doubled or out of order
    std::string first;     // the first problem
};

// The text lines of the view: each "pP tT nN" at most once and in its
// thread's order.
Tally Count(const std::vector<std::string> &lines) {
    Tally t;
    std::map<std::string, int64_t> last;
    for (const std::string &line : lines) {
        if (JsonField(line, "type") != "text") continue;
        std::string text = JsonField(line, "text");
        size_t n = text.rfind(" n");
        if (n == std::string::npos) continue;
        std::string who = text.substr(0, n);
        int64_t number = std::atoll(text.c_str() + n + 2);
        auto it = last.find(who);
        if (it != last.end() && number <= it->second && t.problems++ == 0) {
            t.first = who + " n" + std::to_string(number) + " after n" + std::to_string(it->second);
        }
        last[who] = number;
        ++t.received;
    }
    return t;
}

class StallTest : public SystemTest {
protected:
    // The losses counted in the shared state: view 0 and the others, summed.
    uint64_t Lost() {
        std::istringstream in(RunTraced({"lost"}));
        std::string word;
        uint64_t view = 0, n = 0, total = 0;
        while (in >> word >> view >> n) total += n;
        return total;
    }

    // Lines sent = received + lost, each received once and in order; the
    // figures go into the message.
    void ExpectAccounted(uint64_t sent, const std::string &figures) {
        viewerOut_ = ReadLines(Path("view.json"));
        Tally t = Count(viewerOut_);
        uint64_t lost = Lost();
        uint64_t reported = 0;
        for (const std::string &l : viewerOut_) {
            if (JsonField(l, "type") == "lost") reported += JsonNumber(l, "count");
        }
        std::string all = figures + " sent=" + std::to_string(sent) + " received=" + std::to_string(t.received) +
                          " lost=" + std::to_string(lost) + " reported_lost=" + std::to_string(reported);
        std::printf("%s: %s\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(), all.c_str());
        EXPECT_EQ(t.received + lost, sent) << all;
        EXPECT_EQ(reported, lost) << "the viewer reports every loss; " << all;
        EXPECT_EQ(t.problems, 0u) << t.first << "; " << all;
    }

    // Waits until the viewer's output stops growing.
    void WaitForQuiet() {
        size_t n = 0;
        for (int i = 0; i < 100; ++i) {
            usleep(200000);
            size_t now = ReadLines(Path("view.json")).size();
            if (now == n && i > 2) return;
            n = now;
        }
    }

    std::vector<std::string> viewerOut_;
};

// The holder of the shared-memory lock stops (the test stops it while it
// holds the lock): a program already tracing and one that starts meanwhile
// each wait the bound once and then drop at once; the new one finishes its
// attach once the lock is free again and is traced from then on.
TEST_F(StallTest, AStoppedLockHolderCostsTheOthersTheBoundOnly) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    Process *early = Traced({"for-seconds", "1", "2", "3", "20", "2"}, "early.out");
    ASSERT_TRUE(WaitForLines(Path("view.json"), 200, 20000));
    Process *holder = Traced({"hold-lock"});
    ASSERT_TRUE(holder->WaitForLine("locked", 20000)) << holder->Stderr();
    holder->Signal(SIGSTOP);
    Process *late = Traced({"for-seconds", "2", "1", "2", "20", "2"}, "late.out");
    usleep(800000);
    holder->Signal(SIGKILL);
    EXPECT_EQ(holder->Wait(10000), 128 + SIGKILL);
    EXPECT_EQ(early->Wait(60000), 0) << early->Stderr();
    EXPECT_EQ(late->Wait(60000), 0) << late->Stderr();
    WaitForQuiet();
    long long slowest = std::max(SlowestUs(*early), SlowestUs(*late));
    EXPECT_GE(slowest, 0);
    EXPECT_LT(slowest, 2000000) << "a call waited for the stopped holder";
    size_t lateLines = 0;
    for (const std::string &l : ReadLines(Path("view.json"))) lateLines += JsonField(l, "text").rfind("p2 ", 0) == 0;
    EXPECT_GT(lateLines, 0u) << "the program that started meanwhile is traced once the lock is free";
    ExpectAccounted(SentIn(ReadFile(Path("early.out")) + ReadFile(Path("late.out"))),
                    "slowest_us=" + std::to_string(slowest) + " late_received=" + std::to_string(lateLines));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
}

// A tracer stopped at random moments of a burst, six times: the other
// tracer's calls never wait long, and nothing goes uncounted.
TEST_F(StallTest, ATracerStoppedAtRandomMomentsSixTimes) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    Process *stopped = Traced({"for-seconds", "1", "2", "4", "10", "1"}, "stopped.out");
    Process *other = Traced({"for-seconds", "2", "1", "4", "10", "1"}, "other.out");
    ASSERT_TRUE(WaitForLines(Path("view.json"), 100, 20000));
    std::mt19937 rng(std::random_device{}());
    for (int i = 0; i < 6; ++i) {
        usleep(std::uniform_int_distribution<int>(20000, 200000)(rng));
        stopped->Signal(SIGSTOP);
        usleep(300000);
        stopped->Signal(SIGCONT);
    }
    EXPECT_EQ(stopped->Wait(60000), 0) << stopped->Stderr();
    EXPECT_EQ(other->Wait(60000), 0) << other->Stderr();
    WaitForQuiet();
    long long slowest = SlowestUs(*other);
    EXPECT_GE(slowest, 0);
    EXPECT_LT(slowest, 2000000) << "the other tracer waited for the stopped one";
    ExpectAccounted(SentIn(ReadFile(Path("stopped.out")) + ReadFile(Path("other.out"))),
                    "slowest_us_other=" + std::to_string(slowest));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
}

// The viewer stopped for 6 s while two tracers send 20,000 lines each: a
// call waits the bound at most, later ones drop at once while the viewer
// stays stopped, and what was dropped is counted.
TEST_F(StallTest, AViewerStoppedForSixSeconds) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    Process *a = Traced({"lines", "1", "1", "20000", "20", "1"}, "a.out");
    Process *b = Traced({"lines", "2", "1", "20000", "20", "1"}, "b.out");
    ASSERT_TRUE(WaitForLines(Path("view.json"), 1000, 20000));
    viewer->Signal(SIGSTOP);
    usleep(6000000);
    viewer->Signal(SIGCONT);
    EXPECT_EQ(a->Wait(60000), 0) << a->Stderr();
    EXPECT_EQ(b->Wait(60000), 0) << b->Stderr();
    WaitForQuiet();
    long long slowest = std::max(SlowestUs(*a), SlowestUs(*b));
    EXPECT_GE(slowest, 0);
    EXPECT_LT(slowest, 2000000) << "a call waited for the stopped viewer";
    ExpectAccounted(SentIn(ReadFile(Path("a.out")) + ReadFile(Path("b.out"))), "slowest_us=" + std::to_string(slowest));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
}

// A 200 µs timer whose handler traces while the main loop sends 300,000
// lines: a handler's call that interrupts one of its own thread never waits
// for it, and is counted when it cannot be sent.
TEST_F(StallTest, ASignalHandlerThatTracesNeverWaitsForItsOwnThread) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    Process *t = Traced({"timer", "300000"}, "timer.out");
    EXPECT_EQ(t->Wait(120000), 0) << t->Stderr();
    WaitForQuiet();
    long long slowest = SlowestUs(*t);
    EXPECT_GE(slowest, 0);
    EXPECT_LT(slowest, 2000000);
    std::string out = ReadFile(Path("timer.out"));
    ExpectAccounted(SentIn(out), "slowest_us=" + std::to_string(slowest) + " " + out.substr(out.find("p9 h")));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
}

// Overload is not a stall: a viewer that keeps taking, slower than its two
// tracers, slows them and loses nothing. It takes one line a millisecond, so
// that a writer to its full queue waits far longer than the bound for room;
// the tracers send more than the queue holds.
TEST_F(StallTest, AViewerSlowerThanItsTracersLosesNothing) {
    Process *viewer = Traced({"slow-viewer", "6400", "1000"}, "slow.out");
    ASSERT_TRUE(viewer->WaitForLine("ready", 20000)) << viewer->Stderr();
    uint64_t start = NowMs();
    Process *a = Traced({"lines", "1", "1", "3200"}, "a.out");
    Process *b = Traced({"lines", "2", "1", "3200"}, "b.out");
    EXPECT_EQ(a->Wait(120000), 0) << a->Stderr();
    EXPECT_EQ(b->Wait(120000), 0) << b->Stderr();
    uint64_t took = NowMs() - start;
    EXPECT_EQ(viewer->Wait(60000), 0) << viewer->Stderr();
    std::string out = ReadFile(Path("slow.out"));
    std::printf("AViewerSlowerThanItsTracersLosesNothing: tracers took %llu ms; %s",
                static_cast<unsigned long long>(took), out.c_str());
    EXPECT_EQ(out, "taken 6400 lost 0\n") << "tracers took " << took << " ms";
    EXPECT_EQ(SentIn(ReadFile(Path("a.out")) + ReadFile(Path("b.out"))), 6400u);
    // The viewer paced them, a line a millisecond once its queue was full,
    // far beyond the bound in all; how the waits fall on single calls
    // depends on how the lock passes between the two.
    EXPECT_GT(took, 1000u) << "the tracers were not slowed by the viewer";
    EXPECT_GE(SlowestUs(*a) + SlowestUs(*b), 1000) << "no writer waited for room";
}

// A program started at once after "velt-view: ready" sends its first line
// to the views, whatever the timing.
TEST_F(StallTest, AProgramStartedRightAfterReadyLosesNothing) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::string out = "view" + std::to_string(round) + ".json";
        Process *viewer = Viewer({"--json", "--view", "1-10,<"}, out);
        Process *t = Traced({"lines", "1", "1", "2000"});
        EXPECT_EQ(t->Wait(60000), 0) << t->Stderr();
        ASSERT_TRUE(WaitForLines(Path(out), 2000, 20000)) << ReadLines(Path(out)).size() << " lines";
        viewer->Signal(SIGTERM);
        EXPECT_EQ(viewer->Wait(20000), 0);
        EXPECT_EQ(Count(ReadLines(Path(out))).received, 2000u);
    }
}

} // namespace
} // namespace systest
