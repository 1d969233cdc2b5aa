// Failed checked calls in real processes on the Linux platform: a string
// that cannot be read, the answer of a user (or of nobody), sixty failures of
// six processes at once, and a log directory that cannot be written.
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/layer.h"
#include "support/terminal.h"

namespace {

using support::HaveTmux;
using support::Shell;
using support::Slurp;

using namespace std::chrono_literals;

// The log files of a state directory, by number.
std::map<int, std::string> LogFiles(const std::string &dir) {
    std::map<int, std::string> files;
    DIR *d = opendir(dir.c_str());
    if (!d) {
        return files;
    }
    while (dirent *e = readdir(d)) {
        int n = 0;
        char tail = 0;
        if (std::sscanf(e->d_name, "VELT_%3d.LO%c", &n, &tail) == 2 && tail == 'G') {
            files[n] = Slurp(dir + "/" + e->d_name);
        }
    }
    closedir(d);
    return files;
}

int Count(const std::string &s, const std::string &what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// A region and a state directory of this test process's own.
class CheckProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ns_ = "check" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
        char dir[] = "/tmp/velt-check-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        state_ = dir;
        logs_ = state_ + "/velt/" + ns_;
    }
    void TearDown() override {
        support::RemoveRegion(ns_);
        Shell("rm -rf '" + state_ + "'");
    }
    std::string Env(const std::string &state) const {
        return "env XDG_STATE_HOME=" + state + " VELTPLAT_NAMESPACE=" + ns_ + " ";
    }
    std::string Env() const { return Env(state_); }
    // Runs the helper without a controlling terminal, bounded in time.
    std::string Run(const std::string &args, int *status, const std::string &env = "") const {
        return Shell("timeout 60 setsid -w " + (env.empty() ? Env() : env) + VELT_CHECK_HELPER + " " + args +
                         " 2>&1 </dev/null",
                     status);
    }

    static inline int counter_ = 0;
    std::string ns_;
    std::string state_;
    std::string logs_;
};

// The guard ends the building of the block: nothing is sent, nothing
// reported, lRc comes back, and the next call works as ever.
TEST_F(CheckProcess, AnUnreadableExpressionTextIsCaught) {
    int status = 0;
    std::string out = Run("badptr", &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    // The handler's notice, then the sound call's notice and block.
    EXPECT_EQ(out, "bad returned 112\n"
                   "sound returned 112\n"
                   "3 messages\n");
    std::map<int, std::string> logs = LogFiles(logs_);
    ASSERT_EQ(logs.size(), 1u) << "one report: the sound call's";
    EXPECT_EQ(logs.begin()->first, 1);
}

// With nobody to ask (no terminal) the popup cannot open, and the process
// ends as after any answer but C: 999, which the parent sees as 231.
TEST_F(CheckProcess, NobodyToAskEndsWith999) {
    int status = 0;
    std::string out = Run("fail", &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 999 & 0xFF) << out;
    EXPECT_EQ(out, "");
    std::map<int, std::string> logs = LogFiles(logs_);
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[1].rfind("C:\\VELT_001.LOG-Entry written at ", 0), 0u) << "the log entry came first";
    EXPECT_NE(logs[1].find("Function Name    : SaveLedger\n\r"), std::string::npos);
}

TEST_F(CheckProcess, AnUnwritableLogDirectoryIsPassedOver) {
    std::string notADirectory = state_ + "/not-a-directory";
    std::ofstream(notADirectory) << "a file where the state directory would be";
    int status = 0;
    std::string out = Run("handled", &status, Env(notADirectory));
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(out, "returned 112\n");
    EXPECT_EQ(Slurp(notADirectory), "a file where the state directory would be");
}

// Sixty reports of six processes at once: each takes its own file of the
// rotation, and every file holds one whole entry.
TEST_F(CheckProcess, SixtyFailuresOfSixProcessesEachGetAFileOfTheirOwn) {
    std::string cmd;
    for (int i = 0; i < 6; ++i) {
        cmd += "(" + Env() + "timeout 120 " + VELT_CHECK_HELPER + " burst 10 </dev/null >" + state_ + "/out" +
               std::to_string(i) + " 2>&1) & ";
    }
    int status = 0;
    Shell(cmd + "wait", &status);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Slurp(state_ + "/out" + std::to_string(i)), "done\n") << "process " << i;
    }
    // The rotation started at file 1; sixty reports later the next is 11,
    // which the sixtieth deleted. Any two reports sharing a number would
    // leave another gap.
    std::map<int, std::string> logs = LogFiles(logs_);
    std::set<int> expected;
    for (int n = 1; n <= 50; ++n) {
        if (n != 11) {
            expected.insert(n);
        }
    }
    std::set<int> present;
    std::set<std::string> reports;
    for (const auto &[n, text] : logs) {
        present.insert(n);
        char name[32];
        std::snprintf(name, sizeof name, "C:\\VELT_%03d.LOG", n);
        SCOPED_TRACE(name);
        EXPECT_EQ(text.rfind(std::string(name) + "-Entry written at ", 0), 0u);
        EXPECT_EQ(Count(text, "-Entry written at "), 1);
        EXPECT_EQ(Count(text, "An internal Program Error has occurred"), 1);
        ASSERT_GE(text.size(), 4u);
        EXPECT_EQ(text.substr(text.size() - 60), "Press any Key to stop the Program or enter C to continue\r\n\r\n");
        size_t at = text.find("Function Name    : Burst_");
        ASSERT_NE(at, std::string::npos);
        reports.insert(text.substr(at, text.find('\n', at) - at));
    }
    EXPECT_EQ(present, expected);
    EXPECT_EQ(reports.size(), logs.size()) << "no report is in two files";
}

// The report on a real terminal (a tmux server of the test's own), answered
// by a key as a person would answer it.
class CheckOnTerminal : public CheckProcess {
protected:
    void SetUp() override {
        if (!HaveTmux()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        CheckProcess::SetUp();
        socket_ = "velt-check-" + std::to_string(getpid()) + "-" + std::to_string(counter_);
    }
    void TearDown() override {
        if (!socket_.empty()) {
            Shell(Tmux("kill-server") + " 2>/dev/null");
            CheckProcess::TearDown();
        }
    }
    std::string Tmux(const std::string &args) const { return support::TmuxCommand(socket_, args); }
    std::string Screen() const { return Shell(Tmux("capture-pane -p -t check")); }
    template <typename Pred>
    bool Wait(Pred pred) const {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Starts the helper's failing call in the terminal; its output and exit
    // status go to a file.
    std::string Start(const std::string &env = "") {
        std::string out = state_ + "/answer.txt";
        std::string cmd = (env.empty() ? Env() : env) + VELT_CHECK_HELPER + " fail >" + out +
                          " 2>&1; echo status=\\$? >>" + out + "; sleep 60";
        int st = 0;
        Shell(Tmux("new-session -d -s check -x 100 -y 30 \"" + cmd + "\""), &st);
        EXPECT_EQ(st, 0) << "tmux did not start";
        return out;
    }
    std::string socket_;
};

TEST_F(CheckOnTerminal, TheReportIsShownAndAnyKeyButCEnds) {
    std::string out = Start();
    std::string shown;
    ASSERT_TRUE(Wait([&] {
        shown = Screen();
        return shown.find("Press any Key to stop the Program") != std::string::npos;
    })) << shown;
    // Below the frame, the report line by line, each at the start of its line.
    for (const char *line :
         {"\nAn internal Program Error has occurred - for detailed information see below\n",
          "\nModule (Line)    : src/ledger.cpp (88)\n", "\nFunction Name    : SaveLedger\n",
          "\nReturn Code      : 112(dec) 00000070(hex)\n", "\nKernel RC text   : ERROR_DISK_FULL [112]\n",
          "\nCRT error text   : No space left on device [28]DosErr ERROR_DISK_FULL [112]\n",
          "\nLogfile          : C:\\VELT_001.LOG\n"}) {
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }
    EXPECT_NE(shown.find("Diagnostics Error"), std::string::npos) << shown;
    Shell(Tmux("send-keys -t check x"));
    ASSERT_TRUE(Wait([&] { return Slurp(out).find("status=") != std::string::npos; })) << Screen();
    EXPECT_EQ(Slurp(out), "status=231\n");
}

TEST_F(CheckOnTerminal, CGoesOn) {
    std::string out = Start();
    ASSERT_TRUE(Wait([&] { return Screen().find("enter C to continue") != std::string::npos; })) << Screen();
    Shell(Tmux("send-keys -t check c"));
    ASSERT_TRUE(Wait([&] { return Slurp(out).find("status=") != std::string::npos; })) << Screen();
    EXPECT_EQ(Slurp(out), "returned 112\nstatus=0\n");
}

// A state folder that cannot be written takes the log entry away, never the
// question: the popup opens on the terminal all the same, and C goes on.
TEST_F(CheckOnTerminal, AStateFolderThatCannotBeWrittenStillAsks) {
    std::string notADirectory = state_ + "/not-a-directory";
    std::ofstream(notADirectory) << "a file where the state folder would be";
    std::vector<std::string> envs = {
        "env -u XDG_STATE_HOME HOME=/nonexistent VELTPLAT_NAMESPACE=" + ns_ + " ",
        "env XDG_STATE_HOME=" + notADirectory + " VELTPLAT_NAMESPACE=" + ns_ + " ",
    };
    // A read-only folder: its mode is enough for a user; root writes there
    // all the same, so for root it is a read-only mount of it in a mount
    // namespace of the program's own, where that can be had.
    std::string readOnly = state_ + "/read-only";
    ASSERT_EQ(mkdir(readOnly.c_str(), 0555), 0);
    if (geteuid() != 0) {
        envs.push_back("env XDG_STATE_HOME=" + readOnly + " VELTPLAT_NAMESPACE=" + ns_ + " ");
    } else {
        std::string mountReadOnly =
            "mount --bind " + readOnly + " " + readOnly + " && mount -o remount,bind,ro " + readOnly + " " + readOnly;
        int st = 0;
        Shell("unshare -m sh -c '" + mountReadOnly + " && ! touch " + readOnly + "/x' 2>/dev/null", &st);
        if (st == 0) {
            envs.push_back("unshare -m sh -c '" + mountReadOnly + " && exec env XDG_STATE_HOME=" + readOnly +
                           " VELTPLAT_NAMESPACE=" + ns_ + " \\\"\\$0\\\" \\\"\\$@\\\"' ");
        } else {
            std::printf("no read-only mount here: that case is left out\n");
        }
    }
    for (const std::string &env : envs) {
        std::string out = Start(env);
        std::string shown;
        EXPECT_TRUE(Wait([&] {
            shown = Screen();
            return shown.find("enter C to continue") != std::string::npos ||
                   Slurp(out).find("status=") != std::string::npos; // ended unasked
        })) << env
            << "\n"
            << shown << Slurp(out);
        EXPECT_NE(shown.find("Diagnostics Error"), std::string::npos) << shown;
        EXPECT_NE(shown.find("\nFunction Name    : SaveLedger\n"), std::string::npos) << shown;
        Shell(Tmux("send-keys -t check c"));
        ASSERT_TRUE(Wait([&] { return Slurp(out).find("status=") != std::string::npos; })) << Screen();
        EXPECT_EQ(Slurp(out), "returned 112\nstatus=0\n") << env;
        Shell(Tmux("kill-server") + " 2>/dev/null");
    }
    EXPECT_EQ(Slurp(notADirectory), "a file where the state folder would be");
    EXPECT_EQ(Shell("ls -A '" + readOnly + "'"), "") << "nothing was written in the read-only folder";
}

} // namespace
