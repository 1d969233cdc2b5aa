// The popup on a real terminal (a detached tmux session), and without one.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/terminal.h"
#include "support/children.h"
#include "support/program.h"

namespace {

using support::HaveTmux;
using support::Shell;
using support::Slurp;

using support::Api;
using namespace std::chrono_literals;

// A command line of the terminal's tools; its output, and its exit status as
// the shell gives it.
std::string Repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}

class TerminalPopup : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveTmux()) {
            GTEST_SKIP() << "tmux is not installed";
        }
        socket_ = "platproc-" + std::to_string(getpid());
        result_ = support::OwnStateHome() + "/popup-result.txt";
        std::remove(result_.c_str());
    }
    void TearDown() override {
        if (!socket_.empty()) {
            Shell(Tmux("kill-server") + " 2>/dev/null");
        }
    }
    std::string Tmux(const std::string &args) const { return support::TmuxCommand(socket_, args); }
    std::string Screen() const { return Shell(Tmux("capture-pane -p -t popup")); }
    // Waits (bounded) until the screen or the result file holds the text.
    bool WaitFor(const std::string &text, bool inResult) const {
        auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end) {
            std::string have = inResult ? Slurp(result_) : Screen();
            if (have.find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string socket_;
    std::string result_;
};

TEST_F(TerminalPopup, ShowsFrameAndMessageTakesAKeyAndRestoresTheScreen) {
    std::string cmd = "env XDG_STATE_HOME=" + support::OwnStateHome() +
                      " VELTPLAT_NAMESPACE=" + support::OwnNamespace() + " " + PLATPROC_HELPER + " popup " + result_;
    int st = 0;
    Shell(Tmux("new-session -d -s popup -x 100 -y 30 '" + cmd + "'"), &st);
    ASSERT_EQ(st, 0) << "tmux did not start";
    ASSERT_TRUE(WaitFor("shown", true)) << Slurp(result_);

    std::string screen = Screen();
    std::string top = "┌" + Repeat("─", 76) + "┐";
    std::string title = "│ " + std::string(27, '-') + " Diagnostics Error " + std::string(27, '-') + "  │";
    std::string please = "│ ===>  PLEASE INFORM YOUR ADMINISTRATOR" + std::string(37, ' ') + "│";
    std::string empty = "│" + std::string(76, ' ') + "│";
    std::string bottom = "└" + Repeat("─", 76) + "┘";
    std::string frame =
        top + "\n" + title + "\n" + Repeat(empty + "\n", 3) + please + "\n" + Repeat(empty + "\n", 3) + bottom + "\n";
    // The frame starts on the first line of a cleared screen; the message
    // follows on the next lines, each at the start of its line.
    EXPECT_EQ(screen.rfind(frame, 0), 0u) << screen;
    // Control bytes other than LF and CR, and the high half, show as their code page 437 glyphs.
    EXPECT_NE(screen.find(frame + "HELLO POPUP line one\nline two ←[2J end\n☺╔═╗█¢ß |"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("BEFORE-POPUP-TEXT"), std::string::npos) << screen;

    std::string result = Slurp(result_);
    EXPECT_NE(result.find("type=2 open=0"), std::string::npos) << result; // a windowed text process
    EXPECT_NE(result.find("write=0,0 framebytes=800"), std::string::npos) << result;
    EXPECT_NE(result.find("same=406"), std::string::npos) << result;
    EXPECT_NE(result.find("other=406"), std::string::npos) << result;
    size_t ms = result.find("otherms=");
    ASSERT_NE(ms, std::string::npos);
    EXPECT_LT(std::stol(result.substr(ms + 8)), 1000) << "the second popup waited";

    // An arrow key and a function key are one key each: their escape
    // sequences do not leak into the next read, even when typed in one go.
    Shell(Tmux("send-keys -t popup Up F1 c"));
    ASSERT_TRUE(WaitFor("done", true)) << Slurp(result_);
    result = Slurp(result_);
    EXPECT_NE(result.find("key1=27 key2=27 key3=99 end=0 endagain=405"), std::string::npos) << result;

    ASSERT_TRUE(WaitFor("AFTER-POPUP", false));
    screen = Screen();
    EXPECT_NE(screen.find("BEFORE-POPUP-TEXT"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Diagnostics Error"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("HELLO POPUP"), std::string::npos) << screen;

    // A key outside a popup: read raw, not echoed, the settings given back.
    Shell(Tmux("send-keys -t popup q"));
    ASSERT_TRUE(WaitFor("last=", true)) << Slurp(result_);
    EXPECT_NE(Slurp(result_).find("last=113 restored=1"), std::string::npos) << Slurp(result_);
    ASSERT_TRUE(WaitFor("END", false));
    screen = Screen();
    EXPECT_NE(screen.find("AFTER-POPUP\nEND"), std::string::npos) << screen; // no 'q' echoed between
}

// A signal that ends the process while its popup is up gives the screen
// and the terminal settings back first, then ends it as the signal would.
class PopupEndedBySignal : public TerminalPopup, public ::testing::WithParamInterface<int> {};

TEST_P(PopupEndedBySignal, RestoresTheScreen) {
    const int sig = GetParam();
    std::string cmd = "env XDG_STATE_HOME=" + support::OwnStateHome() +
                      " VELTPLAT_NAMESPACE=" + support::OwnNamespace() + " " + PLATPROC_HELPER + " hold " + result_ +
                      "; echo EXIT=\\$?; stty -a; echo STTY-DONE; sleep 60";
    int st = 0;
    Shell(Tmux("new-session -d -s popup -x 100 -y 30 \"" + cmd + "\""), &st);
    ASSERT_EQ(st, 0) << "tmux did not start";
    ASSERT_TRUE(WaitFor("up pid=", true)) << Slurp(result_);
    ASSERT_TRUE(WaitFor("HOLD-POPUP", false)) << Screen();
    EXPECT_EQ(Shell(Tmux("display -p -t popup '#{alternate_on}'")), "1\n");
    std::string up = Slurp(result_);
    pid_t pid = static_cast<pid_t>(std::atol(up.c_str() + up.find("pid=") + 4));
    ASSERT_GT(pid, 0) << up;
    ASSERT_EQ(kill(pid, sig), 0);
    ASSERT_TRUE(WaitFor("STTY-DONE", false)) << Screen();
    std::string screen = Screen();
    EXPECT_NE(screen.find("EXIT=" + std::to_string(128 + sig)), std::string::npos) << screen;
    EXPECT_NE(screen.find("BEFORE-HOLD"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("HOLD-POPUP"), std::string::npos) << screen;
    EXPECT_EQ(Shell(Tmux("display -p -t popup '#{alternate_on}'")), "0\n");
    // The settings of before: echo and line editing are on again.
    EXPECT_NE(screen.find(" icanon"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("-echo "), std::string::npos) << screen;
}

INSTANTIATE_TEST_SUITE_P(Signals, PopupEndedBySignal, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int> &row) {
                             return std::string(row.param == SIGTERM  ? "SIGTERM"
                                                : row.param == SIGHUP ? "SIGHUP"
                                                                      : "SIGINT");
                         });

TEST(PopupWithoutTerminal, FailsAtOnce) {
    int status = support::RunForStatus([] {
        setsid();
        USHORT wait = VP_NOWAIT;
        auto t0 = std::chrono::steady_clock::now();
        APIRET rc = Api().VioPopUp(&wait, 0);
        auto dt = std::chrono::steady_clock::now() - t0;
        int key = Api().GetCh();
        APIRET wr = Api().VioWrtTTY("x", 1, 0);
        APIRET end = Api().VioEndPopUp(0);
        bool ok =
            rc == ERROR_VIO_DETACHED && dt < 1s && key == -1 && wr == ERROR_VIO_NO_POPUP && end == ERROR_VIO_NO_POPUP;
        _exit(ok ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PopupArguments, AreChecked) {
    EXPECT_EQ(Api().VioPopUp(nullptr, 0), ERROR_INVALID_PARAMETER);
    USHORT wait = VP_NOWAIT;
    EXPECT_EQ(Api().VioPopUp(&wait, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Api().VioWrtTTY(nullptr, 3, 0), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Api().VioEndPopUp(0), ERROR_VIO_NO_POPUP);
}

} // namespace
