// The trace calls and the popup with real processes on the Linux platform:
// a fault inside HexTrace caught by the guard, and the diagnostics popup on a
// real terminal (a tmux server of the test's own), as a person sees it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/terminal.h"
#include "support/layer.h"

namespace {

using support::HaveTmux;
using support::Shell;
using support::Slurp;

using namespace std::chrono_literals;

std::string Repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}

// A region and a state directory of this test process's own.
class OwnRegion : public ::testing::Test {
protected:
    void SetUp() override {
        ns_ = "calls" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
        char dir[] = "/tmp/velt-calls-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        state_ = dir;
    }
    void TearDown() override {
        support::RemoveRegion(ns_);
        Shell("rm -rf '" + state_ + "'");
    }
    std::string Env() const { return "env XDG_STATE_HOME=" + state_ + " VELTPLAT_NAMESPACE=" + ns_ + " "; }

    static inline int counter_ = 0;
    std::string ns_;
    std::string state_;
};

TEST_F(OwnRegion, AnUnreadableHexTraceIsCaughtInARealProcess) {
    std::string out = state_ + "/out.txt";
    int status = 0;
    // Bounded: the helper ends itself on any wait that goes wrong.
    Shell("timeout 60 " + Env() + VELT_CALLS_HELPER + " hexfault >" + out + " 2>&1", &status);
    std::string text = Slurp(out);
    ASSERT_TRUE(WIFEXITED(status)) << text;
    EXPECT_EQ(WEXITSTATUS(status), 0) << text;
    EXPECT_NE(text.find("hextrace returned\n"), std::string::npos) << text;
    EXPECT_NE(text.find("hex 1048544 bytes as sent\n"), std::string::npos) << text;
    EXPECT_NE(text.find("text \"from thread 2\"\n"), std::string::npos) << text;
}

TEST_F(OwnRegion, AFaultOfTheProgramItselfStillEndsIt) {
    std::string out = state_ + "/out.txt";
    int status = 0;
    Shell("timeout 60 " + Env() + VELT_CALLS_HELPER + " crash >" + out + " 2>&1; echo \"status=$?\" >>" + out, &status);
    std::string text = Slurp(out);
    EXPECT_NE(text.find("caught inside the call\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("swallowed"), std::string::npos) << text;
    // Ended by the signal: SIGSEGV (128 + 11), or under a sanitizer, whose
    // handler the fault reaches, its abort (128 + 6).
    size_t at = text.find("status=");
    ASSERT_NE(at, std::string::npos) << text;
    int code = std::atoi(text.c_str() + at + 7);
    EXPECT_TRUE(code == 128 + SIGSEGV || code == 128 + SIGABRT) << text;
}

class TerminalPopup : public OwnRegion {
protected:
    void SetUp() override {
        if (!HaveTmux()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        OwnRegion::SetUp();
        socket_ = "velt-calls-" + std::to_string(getpid());
    }
    void TearDown() override {
        if (!socket_.empty()) {
            Shell(Tmux("kill-server") + " 2>/dev/null");
            OwnRegion::TearDown();
        }
    }
    std::string Tmux(const std::string &args) const { return support::TmuxCommand(socket_, args); }
    std::string Screen() const { return Shell(Tmux("capture-pane -p -t popup")); }
    // Waits (bounded) until pred holds for the screen.
    template <typename Pred>
    bool WaitScreen(Pred pred) const {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (pred(Screen())) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool WaitFile(const std::string &path, const std::string &text) const {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (Slurp(path).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string socket_;
};

bool Has(const std::string &screen, const std::string &text) { return screen.find(text) != std::string::npos; }

// The frame as the terminal shows it, and the message on the lines below it.
std::string ShownFrame() {
    std::string top = "┌" + Repeat("─", 76) + "┐";
    std::string title = "│ " + std::string(27, '-') + " Diagnostics Error " + std::string(27, '-') + "  │";
    std::string please = "│ ===>  PLEASE INFORM YOUR ADMINISTRATOR" + std::string(37, ' ') + "│";
    std::string empty = "│" + std::string(76, ' ') + "│";
    std::string bottom = "└" + Repeat("─", 76) + "┘";
    return top + "\n" + title + "\n" + Repeat(empty + "\n", 3) + please + "\n" + Repeat(empty + "\n", 3) + bottom +
           "\n";
}

TEST_F(TerminalPopup, TwoProgramsAskOneAfterTheOtherAndTheScreenComesBack) {
    std::string first = state_ + "/first.txt";
    std::string second = state_ + "/second.txt";
    // Both programs run in the terminal's foreground; the one that gets the
    // popup mutex first shows its popup, the other waits for it.
    std::string helper = Env() + VELT_POPUP_HELPER + " " + ns_ + " ";
    std::string cmd = "printf 'SHELL-BEFORE\\n'; " + helper + first + " FIRST-PROGRAM | " + helper + second +
                      " SECOND-PROGRAM; printf 'SHELL-AFTER\\n'; sleep 60";
    int st = 0;
    Shell(Tmux("new-session -d -s popup -x 100 -y 30 \"" + cmd + "\""), &st);
    ASSERT_EQ(st, 0) << "tmux did not start";

    std::string shown;
    ASSERT_TRUE(WaitScreen([&](const std::string &s) {
        shown = s;
        return Has(s, "FIRST-PROGRAM") || Has(s, "SECOND-PROGRAM");
    })) << shown;
    bool firstUp = Has(shown, "FIRST-PROGRAM");
    std::string upMsg = firstUp ? "FIRST-PROGRAM" : "SECOND-PROGRAM";
    std::string waitMsg = firstUp ? "SECOND-PROGRAM" : "FIRST-PROGRAM";
    const std::string &upFile = firstUp ? first : second;
    const std::string &waitFile = firstUp ? second : first;

    // The frame from the first line of a cleared screen, the message below it,
    // each line at the start of its line; nothing of the other program.
    EXPECT_EQ(shown.rfind(ShownFrame() + upMsg + "\nSecond line of the message\n", 0), 0u) << shown;
    EXPECT_FALSE(Has(shown, waitMsg)) << shown;
    EXPECT_FALSE(Has(shown, "SHELL-BEFORE")) << shown;

    // One key answers; the waiting program's popup comes up only then.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(Slurp(waitFile).empty()) << "the second popup did not wait";
    Shell(Tmux("send-keys -t popup c"));
    ASSERT_TRUE(WaitFile(upFile, "answer=")) << Screen();
    EXPECT_EQ(Slurp(upFile), "answer=1\n");
    ASSERT_TRUE(WaitScreen([&](const std::string &s) {
        shown = s;
        return Has(s, waitMsg);
    })) << shown;
    EXPECT_EQ(shown.rfind(ShownFrame() + waitMsg + "\nSecond line of the message\n", 0), 0u) << shown;

    Shell(Tmux("send-keys -t popup Escape"));
    ASSERT_TRUE(WaitFile(waitFile, "answer=")) << Screen();
    EXPECT_EQ(Slurp(waitFile), "answer=0\n");

    // The screen as it was, with what the programs wrote afterwards.
    ASSERT_TRUE(WaitScreen([&](const std::string &s) {
        shown = s;
        return Has(s, "SHELL-AFTER");
    })) << shown;
    EXPECT_TRUE(Has(shown, "SHELL-BEFORE")) << shown;
    EXPECT_FALSE(Has(shown, "Diagnostics Error")) << shown;
    EXPECT_FALSE(Has(shown, "Second line")) << shown;
    EXPECT_TRUE(Has(shown, "AFTER-POPUP SECOND-PROGRAM")) << shown;
}

} // namespace
