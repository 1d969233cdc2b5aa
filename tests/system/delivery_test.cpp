// Delivery between real processes and a running velt-view: views, sequence
// and serial numbers, a dump of memory that cannot be read.
#include "system_fixture.h"

#include <algorithm>

namespace systest {
namespace {

TEST_F(SystemTest, ThreeViewsGetThreeBlocksWithConsecutiveSequenceNumbers) {
    // From level 1: the init notices of level 0 stay out.
    Process *viewer = Viewer(
        {"--json", "--view", "1-10,<", "--view", "1-10,<", "--view", "1-10,<", "--view", "20-30,<"}, "view.json");
    RunTraced({"lines", "1", "1", "1"});
    ASSERT_TRUE(WaitForLines(Path("view.json"), 3, 20000));
    // Anything more would have come by now.
    usleep(200000);
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
    std::vector<std::string> lines = ReadLines(Path("view.json"));
    ASSERT_EQ(lines.size(), 3u);
    // Each view has its own reader: the order of the lines is the readers'.
    std::sort(lines.begin(), lines.end(),
              [](const std::string &a, const std::string &b) { return JsonNumber(a, "seq") < JsonNumber(b, "seq"); });
    std::set<uint64_t> views;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(JsonField(lines[i], "text"), "p1 t0 n0");
        EXPECT_EQ(JsonField(lines[i], "type"), "text");
        EXPECT_EQ(JsonNumber(lines[i], "level"), 5u);
        EXPECT_EQ(JsonNumber(lines[i], "seq"), JsonNumber(lines[0], "seq") + i) << lines[i];
        views.insert(JsonNumber(lines[i], "view"));
    }
    EXPECT_EQ(views.size(), 3u) << "each view gets its own block";
    // At its end the viewer took its views away.
    EXPECT_EQ(Status(), "running 0 views 0\n");
}

TEST_F(SystemTest, SerialNumbersRiseByOneAcrossProcesses) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    std::string a1 = RunTraced({"serial", "5", "5"});
    std::string b = RunTraced({"serial", "5", "50", "5"}); // level 50: no view, no number
    std::string a2 = RunTraced({"serial", "5"});
    std::istringstream all(a1 + b + a2);
    std::vector<uint64_t> got;
    for (uint64_t v; all >> v;) got.push_back(v);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[3], 0u);
    got.erase(got.begin() + 3);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[0] + i) << "serial " << i;
    EXPECT_NE(got[0], 0u);

    ASSERT_TRUE(WaitForLines(Path("view.json"), 5, 20000));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
    std::vector<std::string> lines = ReadLines(Path("view.json"));
    ASSERT_EQ(lines.size(), 5u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(JsonField(lines[i], "type"), "check");
        EXPECT_EQ(JsonNumber(lines[i], "serial"), got[i]);
        EXPECT_NE(JsonField(lines[i], "text").find("function (file.c["), std::string::npos) << lines[i];
    }
}

TEST_F(SystemTest, HexTraceOfUnreadableMemoryIsCaughtAndTheNextCallsWork) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    EXPECT_EQ(RunTraced({"hex-unreadable"}), "went on\n");
    ASSERT_TRUE(WaitForLines(Path("view.json"), 2, 20000));
    usleep(200000);
    std::vector<std::string> lines = ReadLines(Path("view.json"));
    ASSERT_EQ(lines.size(), 2u) << "nothing of the unreadable dump goes out";
    EXPECT_EQ(JsonField(lines[0], "text"), "after the unreadable dump");
    EXPECT_EQ(JsonField(lines[1], "type"), "hex");
    EXPECT_EQ(JsonField(lines[1], "bytes"), "414243");
    // The block being filled was given up, and the lock released (Status takes it).
    PoolWatch pool(Ns());
    ASSERT_TRUE(pool.Ok());
    EXPECT_EQ(pool.InUse(), 0u);
    EXPECT_EQ(Status(), "running 1 views 1\n");
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
}

TEST_F(SystemTest, AnAcknowledgingViewThatNeverPostsCostsFiveSecondsAndIsRemoved) {
    Process *viewer = Viewer({"--json", "--view", "ack,1-10,<"}, "view.json");
    viewer->Signal(SIGSTOP);
    uint64_t start = NowMs();
    RunTraced({"lines", "1", "1", "2"});
    uint64_t took = NowMs() - start;
    // One wait of 5000 ms: the view is gone for the second line.
    EXPECT_GE(took, 4900u);
    EXPECT_LT(took, 9000u);
    EXPECT_EQ(Status(), "running 0 views 0\n");
    viewer->Signal(SIGCONT);
    EXPECT_TRUE(viewer->WaitForLine("velt-view: view 1 was removed by a tracer and is linked again", 20000))
        << viewer->Stderr();
    // Linked again: what is sent now arrives, and is acknowledged at once.
    start = NowMs();
    RunTraced({"lines", "2", "1", "3"});
    EXPECT_LT(NowMs() - start, 4900u) << "every line was acknowledged";
    ASSERT_TRUE(WaitForLines(Path("view.json"), 4, 20000)) << viewer->Stderr();
    size_t after = 0;
    for (const std::string &l : ReadLines(Path("view.json"))) after += JsonField(l, "text").rfind("p2 t0 n", 0) == 0;
    EXPECT_EQ(after, 3u);
    viewer->Signal(SIGTERM);
    // Its view was removed and freed by the tracer: the viewer leaves it alone.
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
}

} // namespace
} // namespace systest
