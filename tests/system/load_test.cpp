// Many tracers against one viewer: load, processes that die while they hold
// shared things.
#include "system_fixture.h"

#include <cstdlib>
#include <cstdio>

namespace systest {
namespace {

// The seconds of the load run: short in CI, longer on request.
int LoadSeconds() {
    const char *s = std::getenv("VELT_LOAD_SECONDS");
    int v = s != nullptr ? std::atoi(s) : 0;
    return v > 0 ? v : 2;
}

// Built by append: g++ 12 at -O3 warns falsely on "p" + std::to_string(p).
std::string OutputName(int p) {
    std::string name = "p";
    return name.append(std::to_string(p));
}

// "pP tT sent N" lines of the traced programs: what each thread sent.
std::map<std::string, uint64_t> Sent(const std::string &outputs) {
    std::map<std::string, uint64_t> sent;
    std::istringstream in(outputs);
    std::string p, t, word;
    uint64_t n = 0;
    while (in >> p >> t >> word >> n) sent[p.append(" ").append(t)] = n;
    return sent;
}

// Every line "pP tT nN" of each thread arrived exactly once on the view, in
// the thread's order, with sequence numbers strictly rising.
void ExpectEveryLineOnce(const std::vector<std::string> &lines, const std::map<std::string, uint64_t> &sent,
                         uint64_t view) {
    std::map<std::string, uint64_t> next;
    uint64_t lastSeq = 0;
    size_t problems = 0;
    for (const std::string &line : lines) {
        uint64_t seq = JsonNumber(line, "seq");
        if (seq <= lastSeq && problems++ < 5)
            ADD_FAILURE() << "view " << view << ": seq " << seq << " after " << lastSeq;
        lastSeq = seq;
        std::string text = JsonField(line, "text");
        size_t n = text.rfind(" n");
        if (n == std::string::npos) {
            if (problems++ < 5) ADD_FAILURE() << "view " << view << ": unexpected " << line;
            continue;
        }
        std::string who = text.substr(0, n);
        uint64_t number = std::strtoull(text.c_str() + n + 2, nullptr, 10);
        if (number != next[who] && problems++ < 5) {
            ADD_FAILURE() << "view " << view << ": " << who << " sent n" << number << " after n" << next[who];
        }
        next[who] = number + 1;
    }
    for (const auto &[who, count] : sent) {
        EXPECT_EQ(next[who], count) << "view " << view << ": " << who;
    }
    EXPECT_EQ(next.size(), sent.size()) << "view " << view;
}

TEST_F(SystemTest, LoadOfEightProcessesOfFourThreadsOnTwoViews) {
    Process *viewer = Viewer({"--json", "--view", "1-4294967295,<", "--view", "1-4294967295,<"}, "view.json");
    std::string seconds = std::to_string(LoadSeconds());
    std::vector<Process *> tracers;
    for (int p = 0; p < 8; ++p) {
        tracers.push_back(Traced({"for-seconds", std::to_string(p), "4", seconds, "10", "5"}, OutputName(p)));
    }
    std::string outputs;
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(tracers[p]->Wait(LoadSeconds() * 1000 + 60000), 0) << tracers[p]->Stderr();
        outputs += ReadFile(Path(OutputName(p)));
    }
    std::map<std::string, uint64_t> sent = Sent(outputs);
    ASSERT_EQ(sent.size(), 32u);
    uint64_t total = 0;
    for (const auto &s : sent) total += s.second;
    ASSERT_GT(total, 32u);
    ASSERT_TRUE(WaitForLines(Path("view.json"), 2 * total, 60000)) << "the viewer did not receive everything";
    usleep(200000);
    // All blocks were freed: by the tracers after delivery, by the viewer after reading.
    PoolWatch pool(Ns());
    ASSERT_TRUE(pool.Ok());
    EXPECT_EQ(pool.InUse(), 0u);
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();

    Received r = ByView(Path("view.json"));
    ASSERT_EQ(r.byView.size(), 2u);
    EXPECT_EQ(r.total, 2 * total);
    for (const auto &[view, lines] : r.byView) ExpectEveryLineOnce(lines, sent, view);
    std::printf("load: %llu lines in %s s from 32 threads, each on two views\n", static_cast<unsigned long long>(total),
                seconds.c_str());
}

// A holder of the lock that does not let go costs a program that starts
// meanwhile the bound only: its lines are counted as lost. Once the holder is
// killed, the lock is taken back and what is sent arrives.
TEST_F(SystemTest, ATracerKilledWhileItHoldsTheLockDoesNotStopTheOthers) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    Process *holder = Traced({"hold-lock"});
    ASSERT_TRUE(holder->WaitForLine("locked", 20000)) << holder->Stderr();
    uint64_t start = NowMs();
    Process *waiting = Traced({"lines", "2", "1", "10"});
    EXPECT_EQ(waiting->Wait(30000), 0) << waiting->Stderr();
    EXPECT_LT(NowMs() - start, 5000u) << "it waited for the holder";
    holder->Signal(SIGKILL);
    EXPECT_EQ(holder->Wait(10000), 128 + SIGKILL);
    RunTraced({"lines", "3", "1", "10"});
    ASSERT_TRUE(WaitForLines(Path("view.json"), 10, 20000));
    EXPECT_EQ(RunTraced({"lost"}), "lost 0 10\n") << "the waiting program's lines are counted";
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
    size_t text = 0, reported = 0;
    for (const std::string &l : ReadLines(Path("view.json"))) {
        if (JsonField(l, "type") == "text") ++text;
        if (JsonField(l, "type") == "lost") reported += JsonNumber(l, "count");
    }
    EXPECT_EQ(text, 10u);
    EXPECT_EQ(reported, 10u) << "the viewer reports the loss";
}

TEST_F(SystemTest, AViewerKilledUnderLoadIsRemovedByTheTracersAndThePoolIsWholeAgain) {
    Process *viewer = Viewer({"--json", "--view", "1-4294967295,<", "--view", "1-4294967295,<"}, "view.json");
    std::vector<Process *> tracers;
    for (int p = 0; p < 3; ++p) tracers.push_back(Traced({"for-seconds", std::to_string(p), "2", "3", "10", "1"}));
    ASSERT_TRUE(WaitForLines(Path("view.json"), 500, 20000));
    viewer->Signal(SIGKILL);
    EXPECT_EQ(viewer->Wait(10000), 128 + SIGKILL);
    // No terminal to ask: the tracers go on without the viewer.
    for (Process *t : tracers) EXPECT_EQ(t->Wait(60000), 0) << t->Stderr();
    EXPECT_EQ(Status(), "running 0 views 0\n");
    // Every block can be had again, those the dead viewer held included.
    EXPECT_EQ(RunTraced({"alloc-all"}, 60000, {"VELTPLAT_CAPACITY_WAIT_MS=0"}),
              std::to_string(PoolWatch::Total()) + "\n");
}

} // namespace
} // namespace systest
