// velt-view as a program: its command line, its ends, one viewer at a time,
// what a person reads, and messages it cannot decode.
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "support/terminal.h"
#include "system_fixture.h"

namespace systest {
namespace {

using ToolTest = SystemTest;

TEST_F(ToolTest, HelpAndWrongCommandLines) {
    Process help({VELT_VIEW_PATH, "--help"}, Ns(), Path("help.out"), Env());
    EXPECT_EQ(help.Wait(20000), 0);
    std::string text = ReadFile(Path("help.out"));
    for (const char *word :
         {"--view SPEC", "ack,LO-HI,PATTERN", "--json", "--count N", "velt-view: ready", "Exit status"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--view", "9-1,<"}, "velt-view: view \"9-1,<\": the lowest level is above the highest"},
        {{"--count", "0"}, "velt-view: --count \"0\": N must be a whole number of at least 1"},
        {{"--bogus"}, "velt-view: unknown option --bogus"},
        {{"--view", "0-9,basic"},
         "velt-view: view \"0-9,basic\": the PATTERN \"basic\" is no full path; give the program's whole path "
         "(such as /usr/bin/basic) or < for every program"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), VELT_VIEW_PATH);
        Process p(argv, Ns(), "", Env());
        EXPECT_EQ(p.Wait(20000), 2) << c.args[0];
        EXPECT_EQ(p.Stderr(), std::string(c.message) + " (see velt-view --help)\n") << "one line";
    }
}

TEST_F(ToolTest, EachEndUnlinksTheViews) {
    // Each of these signals must lead to an orderly end with status 0 and no view left. Two views
    // are linked so that removing only the first would be noticed.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        Process *viewer = Viewer({"--view", "0-1,<", "--view", "ack,2-3,<"}, "out");
        EXPECT_EQ(Status(), "running 1 views 2\n");
        viewer->Signal(sig);
        EXPECT_EQ(viewer->Wait(20000), 0) << "signal " << sig << ": " << viewer->Stderr();
        EXPECT_EQ(Status(), "running 0 views 0\n") << "signal " << sig;
    }
    // Attached throughout, so that the region and its pool outlive the viewer.
    Process *idle = Traced({"idle"});
    ASSERT_TRUE(idle->WaitForLine("idle", 20000));
    // Levels from 1 up leave out the init notice at level 0, so the three messages counted are
    // three of the five lines written next.
    Process *counted = Viewer({"--json", "--count", "3", "--view", "1-10,<"}, "counted.json");
    RunTraced({"lines", "1", "1", "5"});
    // No signal is sent here: reaching the count must end the viewer by itself.
    EXPECT_EQ(counted->Wait(20000), 0) << counted->Stderr();
    EXPECT_EQ(ReadLines(Path("counted.json")).size(), 3u);
    EXPECT_EQ(Status(), "running 0 views 0\n");
    // The two lines it did not show were freed with the rest: no block is
    // left to the dead viewer.
    PoolWatch pool(Ns());
    ASSERT_TRUE(pool.Ok());
    EXPECT_EQ(pool.InUse(), 0u);
}

TEST_F(ToolTest, OneViewerAtATimeAndViewsOfAKilledOneAreCleared) {
    // The shared state lives as long as one process is attached.
    Process *idle = Traced({"idle"});
    ASSERT_TRUE(idle->WaitForLine("idle", 20000));
    // Level 1 only: the init notices of the programs started here (level 0)
    // never reach the dead viewer's view, so only velt-view can clear it.
    Process *first = Viewer({"--view", "1-1,<"}, "first");
    Process second({VELT_VIEW_PATH}, Ns(), "", Env());
    // The refusal is a failure while running, hence status 1, and its message names the process
    // that holds the place.
    EXPECT_EQ(second.Wait(20000), 1);
    EXPECT_EQ(second.Stderr(), "velt-view: another viewer is running (process " + std::to_string(first->Pid()) + ")\n");
    first->Signal(SIGKILL);
    // SIGKILL cannot be caught, so the viewer had no chance to unlink its view; Wait reports the
    // signal as 128 + 9 = 137.
    EXPECT_EQ(first->Wait(20000), 128 + SIGKILL);
    // The dead viewer's record is still there and still counted.
    EXPECT_EQ(Status(), "running 1 views 1\n");
    Process *third = Viewer({"--view", "1-1,<", "--view", "1-1,<"}, "third");
    // Two views, not three: the third viewer removed the dead one's record before linking its own.
    EXPECT_EQ(Status(), "running 1 views 2\n");
    third->Signal(SIGTERM);
    EXPECT_EQ(third->Wait(20000), 0);
}

TEST_F(ToolTest, OfTwoViewersStartedTogetherOneLinks) {
    // Which process comes first is up to the scheduler, so one round could pass by luck.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Process a({VELT_VIEW_PATH, "--view", "1-1,<"}, Ns(), "", Env());
        Process b({VELT_VIEW_PATH, "--view", "1-1,<"}, Ns(), "", Env());
        bool aReady = a.WaitForLine("velt-view: ready", 20000);
        bool bReady = b.WaitForLine("velt-view: ready", 20000);
        // Exactly one may become ready; both or neither fails the round.
        ASSERT_NE(aReady, bReady) << a.Stderr() << b.Stderr();
        Process &loser = aReady ? b : a;
        Process &winner = aReady ? a : b;
        EXPECT_EQ(loser.Wait(20000), 1);
        EXPECT_NE(loser.Stderr().find("another viewer is running"), std::string::npos) << loser.Stderr();
        // The loser must leave no record behind, so only the winner's view is counted.
        EXPECT_EQ(Status(), "running 1 views 1\n");
        // The winner has to be gone before the next round, or both new viewers would be refused.
        winner.Signal(SIGTERM);
        EXPECT_EQ(winner.Wait(20000), 0);
    }
}

TEST_F(ToolTest, DamagedViewRecordsAreNeverUsedAndGoWhenItStarts) {
    Process *idle = Traced({"idle"});
    ASSERT_TRUE(idle->WaitForLine("idle", 20000));
    RunTraced({"damage-views"});
    // The damaged records are still counted as views until a viewer starts.
    EXPECT_EQ(Status(), "running 1 views 5\n");
    // Tracers deliver nothing to them, and go on.
    RunTraced({"lines", "1", "1", "3"});
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    // All five damaged records are gone and only the new viewer's own view is left.
    EXPECT_EQ(Status(), "running 1 views 1\n");
    RunTraced({"lines", "2", "1", "1"});
    ASSERT_TRUE(WaitForLines(Path("view.json"), 1, 20000));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
    // The first line shown comes from the second program, p2, so nothing written before this
    // viewer started was delivered to it.
    EXPECT_EQ(JsonField(ReadLines(Path("view.json"))[0], "text"), "p2 t0 n0");
}

// CPU time (user and system) that process pid has used, in ms.
uint64_t CpuMsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces: state is the 3rd.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return (utime + stime) * 1000 / static_cast<uint64_t>(sysconf(_SC_CLK_TCK));
}

// A view that has just had a run of lines is looked at again after short
// pauses instead of being slept on; once the lines stop, velt-view sleeps
// again, and a lone line later still comes.
TEST_F(ToolTest, AfterARunOfLinesTheViewerSleepsAgain) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    RunTraced({"lines", "1", "1", "20000"});
    ASSERT_TRUE(WaitForLines(Path("view.json"), 20000, 30000));
    usleep(300000); // past the pauses
    uint64_t before = CpuMsOf(viewer->Pid());
    usleep(1000000);
    uint64_t used = CpuMsOf(viewer->Pid()) - before;
    EXPECT_LT(used, 40u) << "velt-view used " << used << " ms of CPU in a second without messages";
    RunTraced({"lines", "2", "1", "1"});
    EXPECT_TRUE(WaitForLines(Path("view.json"), 20001, 20000));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
}

TEST_F(ToolTest, ReadableOutputOfEachKind) {
    // The default view: every program, every level, the init notices too.
    Process *viewer = Viewer({}, "view.txt");
    RunTraced({"hex-unreadable"});
    RunTraced({"serial", "7"});
    // Five messages give six lines, because the hex dump takes a title and one row.
    ASSERT_TRUE(WaitForLines(Path("view.txt"), 6, 20000));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
    std::vector<std::string> lines = ReadLines(Path("view.txt"));
    ASSERT_EQ(lines.size(), 6u) << ReadFile(Path("view.txt"));
    // HH:MM:SS.hh pid P tid T seq S level L view V, then the message.
    auto body = [](const std::string &l) {
        // Cuts off the head, whose process id, sequence number and time differ from run to run.
        // The marker is nine characters long. A line without it is returned whole, so a failed
        // comparison shows it.
        size_t at = l.find(" view 1  ");
        return at == std::string::npos ? l : l.substr(at + 9);
    };
    // The time itself changes, so only its separators are picked out, at places 2, 5 and 8 of
    // HH:MM:SS.hh. The length check keeps substr from throwing on a short line.
    EXPECT_EQ(lines[0].size() > 12 ? lines[0].substr(2, 1) + lines[0].substr(5, 1) + lines[0].substr(8, 1) : "", "::.")
        << lines[0];
    EXPECT_NE(lines[0].find(" tid 1 seq "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" level 0 view 1  "), std::string::npos) << lines[0];
    EXPECT_EQ(body(lines[0]), "Initialise PCB performed");
    EXPECT_EQ(body(lines[1]), "after the unreadable dump");
    EXPECT_EQ(body(lines[2]), "hex dump, 3 bytes");
    // A row of a dump has no head, so the line is compared as a whole.
    EXPECT_EQ(lines[3], "  00000000  41 42 43                                          |ABC|");
    EXPECT_EQ(body(lines[4]), "Initialise PCB performed");
    // The serial differs between runs. The text before and after it is checked separately and the
    // number is left open.
    EXPECT_NE(lines[5].find(" level 7 view 1  check serial "), std::string::npos) << lines[5];
    EXPECT_NE(lines[5].find(": function (file.c[2]) - check"), std::string::npos) << lines[5];
}

// On a real terminal (a tmux server of the test's own): the texts of a
// traced program never act on the screen; each message is one line, its
// controls and the bytes that are not UTF-8 shown as \xNN, a zero inside a
// text with what follows it.
TEST_F(ToolTest, ATerminalShowsTextsAsTheyAreAndNeverObeysThem) {
    if (!support::HaveTmux()) {
        GTEST_SKIP() << "tmux is not installed";
    }
    std::string socket = "velt-view-" + std::to_string(getpid());
    auto tmux = [&](const std::string &args) { return support::TmuxCommand(socket, args); };
    std::string cmd = "env VELTPLAT_NAMESPACE=" + Ns() + " " + Env().front() +
                      " " VELT_VIEW_PATH " --view 5-5,\\< --count 5; echo viewer-status=\\$?; sleep 60";
    int st = 0;
    support::Shell(tmux("new-session -d -s view -x 160 -y 30 \"" + cmd + "\""), &st);
    ASSERT_EQ(st, 0) << "tmux did not start";
    auto screen = [&] { return support::Shell(tmux("capture-pane -p -t view")); };
    auto waitFor = [&](const std::string &text) {
        for (int i = 0; i < 400; ++i) {
            if (screen().find(text) != std::string::npos) return true;
            usleep(50000);
        }
        return false;
    };
    ASSERT_TRUE(waitFor("velt-view: ready")) << screen();
    RunTraced({"odd-texts"});
    ASSERT_TRUE(waitFor("viewer-status=")) << screen();
    std::string shown = screen();
    support::Shell(tmux("kill-server") + " 2>/dev/null");

    std::vector<std::string> bodies;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        size_t at = line.find(" level 5 view 1  ");
        if (at != std::string::npos) bodies.push_back(line.substr(at + 17));
    }
    const std::vector<std::string> want = {"clear\\x1b[2J\\x1b[H screen", "tab\\x09here\\x0anew line\\x0d",
                                           "cp850 J\\x94rg \\xff", "before\\x00after", "last"};
    EXPECT_EQ(bodies, want) << shown;
    EXPECT_EQ(shown.rfind("velt-view: ready", 0), 0u) << "the screen was not cleared:\n" << shown;
    EXPECT_NE(shown.find("viewer-status=0"), std::string::npos) << shown;
}

TEST_F(ToolTest, BlocksItCannotDecodeAreShownAsSuchAndFreed) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    RunTraced({"bad-blocks"});
    ASSERT_TRUE(WaitForLines(Path("view.json"), 3, 20000));
    // Leaves time for a fourth line that should not come; without the pause the exact count below
    // could be taken too early.
    usleep(200000);
    std::vector<std::string> lines = ReadLines(Path("view.json"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(JsonField(lines[0], "type"), "undecodable");
    EXPECT_EQ(JsonField(lines[0], "error"), "unknown type");
    EXPECT_EQ(JsonNumber(lines[0], "rawType"), 9u);
    EXPECT_EQ(JsonField(lines[1], "error"), "payload length beyond the block");
    EXPECT_EQ(JsonNumber(lines[1], "payloadLength"), 5000u);
    // "cannot be read" has 14 characters, so finding it at size - 14 means that the message ends
    // with it. The words before it are left open.
    EXPECT_EQ(JsonField(lines[2], "error").find("cannot be read"), JsonField(lines[2], "error").size() - 14)
        << lines[2];
    PoolWatch pool(Ns());
    ASSERT_TRUE(pool.Ok());
    // Checked while the viewer still runs, so the blocks were freed as they were handled and not
    // by its end.
    EXPECT_EQ(pool.InUse(), 0u);
    // It goes on reading.
    RunTraced({"lines", "1", "1", "1"});
    // The fourth line is an ordinary message: bad blocks must not stop the reading.
    ASSERT_TRUE(WaitForLines(Path("view.json"), 4, 20000));
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
}

TEST_F(ToolTest, AnErrorInfoBlockShowsItsFieldsByName) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    RunTraced({"error-info"});
    ASSERT_TRUE(WaitForLines(Path("view.json"), 1, 20000));
    // Stopped only after the line is in the file, otherwise the signal could arrive before the
    // message.
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
    std::vector<std::string> lines = ReadLines(Path("view.json"));
    ASSERT_EQ(lines.size(), 1u);
    const std::string &l = lines[0];
    EXPECT_EQ(JsonField(l, "type"), "errorinfo");
    EXPECT_EQ(JsonField(l, "szFunction"), "OpenLedger");
    EXPECT_EQ(JsonField(l, "szSourceFile"), "ledger.c");
    EXPECT_EQ(JsonField(l, "lLine"), "42");
    // JsonField leaves the JSON escapes in place: the value read is DosOpen(\"C:\\LEDGER.DAT\",
    // &hf), which stands for a path with a single backslash.
    EXPECT_EQ(JsonField(l, "szSource"), "DosOpen(\\\"C:\\\\LEDGER.DAT\\\", &hf)");
    EXPECT_EQ(JsonField(l, "lRc"), "2");
    EXPECT_EQ(JsonField(l, "lCrtRc"), "-1");
    EXPECT_EQ(JsonField(l, "ulDosErr"), "5");
    EXPECT_EQ(JsonField(l, "szPmText"), "");
    EXPECT_EQ(JsonField(l, "szKernelText"), "ERROR_FILE_NOT_FOUND [2]");
    EXPECT_EQ(JsonField(l, "szCrtText"), "DosErr ERROR_ACCESS_DENIED [5]");
    EXPECT_EQ(JsonField(l, "ulTid"), "1");
    // The process id is different in each run, so it is only required not to be zero.
    EXPECT_NE(JsonNumber(l, "ulPid"), 0u);
}

TEST_F(ToolTest, AnOutputThatFailsEndsItWithStatusOneAndItsViewsGo) {
    // Every write to /dev/full fails for lack of space, which stands in for a full disk.
    Process viewer({VELT_VIEW_PATH, "--view", "1-10,<"}, Ns(), "/dev/full", Env());
    // Wait until the view is linked; a line written earlier would not reach this viewer and
    // nothing would be output. The ready line goes to stderr, so it arrives although the output is
    // unusable.
    ASSERT_TRUE(viewer.WaitForLine("velt-view: ready", 20000)) << viewer.Stderr();
    RunTraced({"lines", "1", "1", "1"});
    EXPECT_EQ(viewer.Wait(20000), 1);
    EXPECT_EQ(viewer.Stderr(), "velt-view: ready\nvelt-view: cannot write the output\n");
    // The views are unlinked on this failing way out as well, not only after a signal.
    EXPECT_EQ(Status(), "running 0 views 0\n");
}

} // namespace
} // namespace systest
