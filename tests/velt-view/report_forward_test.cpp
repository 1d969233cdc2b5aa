// velt-view's loss reports reach a syslog collector (a real rsyslogd) as
// messages of their own, with the same counts as the local output.
#include "collector.h"
#include "system_fixture.h"

namespace systest {
namespace {

using fwdtest::Collected;
using fwdtest::Collector;
using ReportForwardTest = SystemTest;

TEST_F(ReportForwardTest, LossReportsAreForwardedAsMessagesOfTheirOwn) {
    Collector collector(Path(""), Collector::Transport::Tcp);
    ASSERT_TRUE(collector.Start()) << collector.Error();
    Process *viewer = Viewer({"--json", "--view", "1-10,<", "--forward", collector.Url()}, "view.json");
    Process *tracer = Traced({"lines", "1", "1", "6000", "100", "20"});
    // The stop must fall while lines are still being sent, so it waits until 200 of the 6000 have
    // come through.
    ASSERT_TRUE(WaitForLines(Path("view.json"), 200, 20000));
    viewer->Signal(SIGSTOP);
    usleep(1500000);
    viewer->Signal(SIGCONT);
    EXPECT_EQ(tracer->Wait(60000), 0) << tracer->Stderr();
    usleep(500000);
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
    // Stopped only after the viewer has ended, so that what the viewer forwards on its way out can
    // still arrive; the messages are read after that.
    collector.Stop();

    uint64_t localLost = 0, localLines = 0;
    for (const std::string &l : ReadLines(Path("view.json"))) {
        if (JsonField(l, "type") == "lost") {
            EXPECT_EQ(JsonNumber(l, "view"), 1u) << l;
            localLost += JsonNumber(l, "count");
        } else if (JsonField(l, "text").rfind("p1 ", 0) == 0) {
            ++localLines;
        }
    }
    uint64_t forwardedLost = 0, forwardedLines = 0;
    for (const Collected &c : collector.Messages()) {
        if (c.msg.rfind("view 1 lost ", 0) == 0) {
            EXPECT_EQ(c.appName, "velt-view") << c.msg;
            // The prefix "view 1 lost " is 12 characters long, and std::stoull stops at the space
            // after the number: "view 1 lost 40 messages" adds 40.
            forwardedLost += std::stoull(c.msg.substr(12));
        } else if (c.msg.rfind("p1 ", 0) == 0) {
            ++forwardedLines;
        }
    }
    std::string figures = "sent 6000, shown " + std::to_string(localLines) + " + lost " + std::to_string(localLost) +
                          ", forwarded " + std::to_string(forwardedLines) + " + lost " + std::to_string(forwardedLost);
    std::printf("forwarded loss reports: %s\n", figures.c_str());
    EXPECT_GT(localLost, 0u) << figures;
    // The local output must account for every line first; the two checks after it then hold the
    // forwarded figures to the local ones, lines and losses apart, so that a line missing on one
    // side cannot be made up by a loss on the other.
    EXPECT_EQ(localLines + localLost, 6000u) << figures;
    EXPECT_EQ(forwardedLost, localLost) << figures;
    EXPECT_EQ(forwardedLines, localLines) << figures;
}

} // namespace
} // namespace systest
