// The Critical Error dialog on a real X server: a failed checked call of a
// process without a terminal opens it; the test looks at it and answers it
// with the keyboard and the pointer, as a person would.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/terminal.h"
#include "xvfb.h"

namespace {

using support::Shell;
using support::Slurp;

using namespace std::chrono_literals;
using dialogtest::Image;
using dialogtest::Ink;
using dialogtest::Rect;

constexpr int kScreenX = 1024;
constexpr int kScreenY = 768;
const std::string kTitle = "Critical Error in velt_dialog_helper [Pid:";

bool IsInk(uint32_t p) { return ((p >> 16) & 0xFF) < 0x60 && ((p >> 8) & 0xFF) < 0x60 && (p & 0xFF) < 0x60; }

// A label whose first letter is underlined, as a person sees it: the
// leftmost ink of the label is a short line under the letters, not the
// letter's own stroke.
bool FirstLetterUnderlined(const Image &image, const Rect &label) {
    int left = -1;
    for (int x = label.x; x < label.x + label.cx && left < 0; ++x) {
        for (int y = label.y; y < label.y + label.cy; ++y) {
            if (IsInk(image.At(x, y))) {
                left = x;
                break;
            }
        }
    }
    if (left < 0) {
        return false;
    }
    std::vector<int> rows;
    for (int y = label.y; y < label.y + label.cy; ++y) {
        if (IsInk(image.At(left, y))) {
            rows.push_back(y);
        }
    }
    if (rows.empty() || rows.size() > 2 || rows.front() < label.y + label.cy / 2) {
        return false; // a letter's stroke, or nothing low enough
    }
    int run = 0;
    while (left + run < label.x + label.cx && IsInk(image.At(left + run, rows.front()))) {
        ++run;
    }
    return run >= 4;
}

bool HaveXvfb() { return Shell("command -v Xvfb").find("Xvfb") != std::string::npos; }

// One X server, one region and one state directory per test.
class DialogOnXvfb : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveXvfb()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_TRUE(xvfb_.Start(kScreenX, kScreenY)) << "Xvfb did not start";
        screen_ = std::make_unique<dialogtest::Screen>(xvfb_.Name());
        ASSERT_TRUE(screen_->Open());
        ASSERT_TRUE(screen_->HasXTest());
        ns_ = "dlg" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
        char dir[] = "/tmp/velt-dialog-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        state_ = dir;
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        screen_.reset();
        xvfb_.Stop();
        if (!ns_.empty()) {
            std::string region = "/veltplat-" + std::to_string(geteuid()) + "-" + ns_;
            shm_unlink(region.c_str());
            shm_unlink((region + ".lock").c_str());
        }
        if (!state_.empty()) {
            Shell("rm -rf '" + state_ + "'");
        }
    }

    // Starts the helper in a session of its own (no controlling terminal),
    // with the test's display unless display says otherwise.
    pid_t Start(const std::string &what, const char *display = nullptr, const std::vector<std::string> &extraEnv = {}) {
        out_ = state_ + "/out-" + std::to_string(++runs_) + ".txt";
        std::string displayVar = "DISPLAY=" + std::string(display ? display : xvfb_.Name().c_str());
        std::vector<std::string> env = {displayVar, "VELTPLAT_NAMESPACE=" + ns_, "XDG_STATE_HOME=" + state_,
                                        "PATH=/usr/bin:/bin"};
        for (const char *keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char *v = std::getenv(keep)) {
                env.push_back(std::string(keep) + "=" + v);
            }
        }
        const char *lsan = std::getenv("LSAN_OPTIONS");
        // detect_leaks=0: the leak checker's stop-the-world tracer faults at
        // the end of a helper that has had a display open (seen in most runs
        // of the sanitized build on a loaded machine), and the helper's
        // output is what the test reads. The suppressions stay for a run
        // that turns the check on again.
        env.push_back(std::string("LSAN_OPTIONS=") + (lsan ? lsan + std::string(":") : "") +
                      "detect_leaks=0:print_suppressions=0:suppressions=" VELT_DIALOG_LSAN_SUPPRESSIONS);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int in = open("/dev/null", O_RDONLY);
            int out = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            std::vector<char *> envp;
            for (std::string &e : env) {
                envp.push_back(e.data());
            }
            envp.push_back(nullptr);
            execle(VELT_DIALOG_HELPER, VELT_DIALOG_HELPER, what.c_str(), static_cast<char *>(nullptr), envp.data());
            _exit(127);
        }
        children_.push_back(pid);
        return pid;
    }
    // The child's exit code, or -1 when it did not end within ms.
    int Wait(pid_t pid, int ms = 15000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                std::erase(children_, pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < end);
        return -1;
    }
    bool Running(pid_t pid) const { return waitpid(pid, nullptr, WNOHANG) == 0; }
    std::string Output() const { return Slurp(out_); }

    // Opens the dialog from a failed call and waits until it is drawn.
    Window OpenDialog(pid_t &pid) {
        pid = Start("check");
        Window w = screen_->WaitForWindow(kTitle);
        if (w) {
            screen_->Shot(w); // returns once the drawing has settled
        }
        return w;
    }
    // Starts openbox on the test's display and waits until it has taken the
    // screen: its pid, 0 when it is not installed, -1 when it did not start.
    pid_t StartWindowManager() {
        if (Shell("command -v openbox").find("openbox") == std::string::npos) {
            return 0;
        }
        std::string home = state_ + "/home";
        mkdir(home.c_str(), 0700);
        pid_t wm = fork();
        if (wm == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            setenv("DISPLAY", xvfb_.Name().c_str(), 1);
            setenv("HOME", home.c_str(), 1);
            execlp("openbox", "openbox", "--sm-disable", static_cast<char *>(nullptr));
            _exit(127);
        }
        children_.push_back(wm);
        // It names itself on the root before it takes new windows: a probe
        // window that it frames shows that it is ready.
        Display *dpy = screen_->Dpy();
        Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        XMapWindow(dpy, probe);
        auto end = std::chrono::steady_clock::now() + 15s;
        bool framed = false;
        while (!framed && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            XMapWindow(dpy, probe); // again: a request made while it started may be lost
            XSync(dpy, False);
            framed = screen_->Property(probe, "_NET_FRAME_EXTENTS").size() == 4 && screen_->Viewable(probe);
        }
        XDestroyWindow(dpy, probe);
        XSync(dpy, False);
        return framed ? wm : -1;
    }
    // The whole frame that the window manager put round a client window.
    Rect FrameOf(Window w) const {
        std::vector<long> e = screen_->Property(w, "_NET_FRAME_EXTENTS");
        e.resize(4);
        Rect client = screen_->Geometry(w);
        return Rect{client.x - static_cast<int>(e[0]), client.y - static_cast<int>(e[2]),
                    client.cx + static_cast<int>(e[0] + e[1]), client.cy + static_cast<int>(e[2] + e[3])};
    }
    static void ExpectCentred(const Rect &frame) {
        EXPECT_EQ(frame.x, (kScreenX - frame.cx) / 2);
        EXPECT_EQ(kScreenY - (frame.y + frame.cy), (kScreenY - frame.cy) / 2) << "the lower edge, counted upwards";
    }
    // A rectangle of the template (dialog units, y upwards) in the
    // dialog's pixels: the template's 285 by 186 units are the client area.
    static Rect Units(const Rect &client, int x, int y, int cx, int cy) {
        auto px = [&](int u) { return u * client.cx / 285; };
        auto py = [&](int u) { return client.y + client.cy - u * client.cy / 186; };
        return Rect{px(x), py(y + cy), px(x + cx) - px(x), py(y) - py(y + cy)};
    }
    // The rows of the title bar that the dialog draws itself at the top of
    // its window (dark blue), 0 when it draws none.
    static int OwnTitleBar(const Image &shot) {
        int rows = 0;
        while (rows < shot.cy && shot.At(1, rows) == kOwnTitleBlue) {
            ++rows;
        }
        return rows;
    }
    static constexpr uint32_t kOwnTitleBlue = 0x000080;
    // Runs xdotool on the test's display, as another client would.
    bool Xdotool(const std::string &args) {
        int st = 0;
        Shell("DISPLAY=" + xvfb_.Name() + " xdotool " + args + " 2>&1", &st);
        return st == 0;
    }
    static bool HaveXdotool() { return Shell("command -v xdotool").find("xdotool") != std::string::npos; }

    static inline int counter_ = 0;
    dialogtest::Xvfb xvfb_;
    std::unique_ptr<dialogtest::Screen> screen_;
    std::string ns_;
    std::string state_;
    std::string out_;
    int runs_ = 0;
    std::vector<pid_t> children_;
};

TEST_F(DialogOnXvfb, ShowsTheFailureCentredAndEnterAborts) {
    pid_t pid = 0;
    Window w = OpenDialog(pid);
    ASSERT_NE(w, 0u) << Output();
    EXPECT_EQ(screen_->Name(w), kTitle + std::to_string(pid) + ",Tid:1]");

    // Centred on the screen, whatever the template says.
    Rect at = screen_->Geometry(w);
    EXPECT_GT(at.cx, 285) << "wider than a pixel per dialog unit";
    EXPECT_GT(at.cy, 186);
    EXPECT_EQ(at.x, (kScreenX - at.cx) / 2);
    EXPECT_EQ(kScreenY - (at.y + at.cy), (kScreenY - at.cy) / 2) << "the lower edge, counted upwards";

    Image shot = screen_->Shot(w);
    ASSERT_TRUE(dialogtest::WritePng(VELT_DIALOG_ARTEFACTS "/critical-error-dialog.png", shot));

    // Without a window manager it shows its title in a title bar of its own:
    // light letters centred on dark blue, above the client area.
    int title = OwnTitleBar(shot);
    ASSERT_GT(title, 10) << "a title bar of its own";
    int left = at.cx, right = -1, letters = 0;
    for (int y = 0; y < title; ++y) {
        for (int x = 0; x < at.cx; ++x) {
            uint32_t p = shot.At(x, y);
            if (((p >> 16) & 0xFF) > 0xA0 && ((p >> 8) & 0xFF) > 0xA0 && (p & 0xFF) > 0xA0) {
                ++letters;
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    EXPECT_GT(letters, 150) << "the title is written in the bar";
    EXPECT_GT(right - left, at.cx / 3) << "the whole title, program, process and thread";
    EXPECT_LE(std::abs((left + right) / 2 - at.cx / 2), 4) << "centred";
    Rect client{0, title, at.cx, at.cy - title};

    // The labels and the filled value fields carry text; the PM and C
    // runtime boxes of this failure stay empty inside.
    std::map<std::string, Rect> written = {
        {"Module (Line):", Units(client, 5, 175, 68, 8)},      {"module and line", Units(client, 76, 175, 198, 8)},
        {"function and rc", Units(client, 76, 165, 198, 8)},   {"log file", Units(client, 76, 155, 198, 8)},
        {"failed expression", Units(client, 6, 126, 278, 22)}, {"kernel text", Units(client, 6, 60, 278, 22)},
        {"box title", Units(client, 4, 144, 120, 8)},
    };
    for (const auto &[what, r] : written) {
        EXPECT_GT(Ink(shot, r), 20) << what;
    }
    EXPECT_EQ(Ink(shot, Units(client, 7, 27, 276, 18)), 0) << "PM Return Code box";
    EXPECT_EQ(Ink(shot, Units(client, 7, 94, 276, 18)), 0) << "C-Runtime Return Code box";

    // Three push buttons in a row, each with its label; Abort, the default
    // button, has the extra frame.
    Window abort = screen_->Child(w, "Abort"), ignore = screen_->Child(w, "Ignore"), help = screen_->Child(w, "Help");
    ASSERT_TRUE(abort && ignore && help);
    Rect a = screen_->Geometry(abort), i = screen_->Geometry(ignore), h = screen_->Geometry(help);
    EXPECT_LT(a.x + a.cx, i.x);
    EXPECT_LT(i.x + i.cx, h.x);
    EXPECT_EQ(a.y, i.y);
    EXPECT_GT(a.y, at.y + at.cy * 3 / 4) << "in the bottom row";
    for (const Rect &b : {a, i, h}) {
        Rect label{b.x - at.x + 4, b.y - at.y + 4, b.cx - 8, b.cy - 8};
        EXPECT_GT(Ink(shot, label), 15);
    }
    // The mnemonics of the buttons without the focus (its frame would cross
    // the focused one's label) are underlined.
    for (const Rect &b : {i, h}) {
        EXPECT_TRUE(FirstLetterUnderlined(shot, Rect{b.x - at.x + 3, b.y - at.y + 3, b.cx - 6, b.cy - 6}));
    }
    auto outer = [&](const Rect &b) { return shot.At(b.x - at.x, b.y + b.cy / 2 - at.y); };
    auto inner = [&](const Rect &b) { return shot.At(b.x - at.x + 1, b.y + b.cy / 2 - at.y); };
    EXPECT_EQ(outer(a), 0x000000u);
    EXPECT_EQ(inner(a), 0x000000u) << "the default button's double frame";
    EXPECT_NE(inner(i), 0x000000u);

    // Only a title bar for the window manager: a dialog, moved but not
    // resized or closed, and a request to close it is refused.
    EXPECT_EQ(screen_->Property(w, "_NET_WM_WINDOW_TYPE"),
              std::vector<long>{static_cast<long>(XInternAtom(screen_->Dpy(), "_NET_WM_WINDOW_TYPE_DIALOG", False))});
    std::vector<long> motif = screen_->Property(w, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u);
    EXPECT_EQ(motif[1], 4) << "functions: move only";
    EXPECT_EQ(motif[2], 2 | 8) << "decorations: border and title";
    screen_->AskToClose(w);
    EXPECT_TRUE(screen_->Viewable(w));
    EXPECT_TRUE(Running(pid));

    screen_->Key("Return");
    EXPECT_EQ(Wait(pid), 999 & 0xFF) << Output();
    EXPECT_EQ(Output(), "") << "the call did not return";
    EXPECT_TRUE(screen_->NoWindow(kTitle));
}

// Under a real window manager: the frame has a title bar, the dialog can be
// moved but not resized, a request to close it is refused, and the whole
// frame is centred on the screen.
TEST_F(DialogOnXvfb, UnderAWindowManagerTheFrameIsCentredAndKeepsItsSize) {
    pid_t wm = StartWindowManager();
    if (wm == 0) {
        GTEST_SKIP() << "openbox is not installed";
    }
    ASSERT_GT(wm, 0) << "openbox did not start";

    pid_t pid = 0;
    Window w = OpenDialog(pid);
    ASSERT_NE(w, 0u) << Output();
    std::vector<long> extents = screen_->Property(w, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4u);
    EXPECT_GT(extents[2], 0) << "a title bar";
    Rect frame = FrameOf(w);
    ExpectCentred(frame);

    auto atom = [&](const char *name) { return static_cast<long>(XInternAtom(screen_->Dpy(), name, False)); };
    std::vector<long> allowed = screen_->Property(w, "_NET_WM_ALLOWED_ACTIONS");
    auto has = [&](const char *name) { return std::find(allowed.begin(), allowed.end(), atom(name)) != allowed.end(); };
    // This window manager keeps close, minimize and full screen whatever the
    // hints say; a close request is refused below.
    EXPECT_TRUE(has("_NET_WM_ACTION_MOVE"));
    for (const char *no : {"_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"}) {
        EXPECT_FALSE(has(no)) << no;
    }

    Image shot = screen_->Shot(frame);
    ASSERT_TRUE(dialogtest::WritePng(VELT_DIALOG_ARTEFACTS "/critical-error-dialog-framed.png", shot));
    EXPECT_EQ(OwnTitleBar(screen_->Shot(w)), 0) << "the window manager's title bar, not one of its own";
    std::vector<uint32_t> titleColours;
    for (int y = 0; y < extents[2]; ++y) {
        for (int x = 0; x < frame.cx; ++x) {
            titleColours.push_back(shot.At(x, y));
        }
    }
    std::sort(titleColours.begin(), titleColours.end());
    titleColours.erase(std::unique(titleColours.begin(), titleColours.end()), titleColours.end());
    EXPECT_GT(titleColours.size(), 8u) << "the title is written in the title bar";

    screen_->AskWindowManagerToClose(w);
    EXPECT_TRUE(screen_->Viewable(w));
    ASSERT_TRUE(Running(pid));
    screen_->Key("Alt_L+i");
    EXPECT_EQ(Wait(pid), 0) << Output();
    EXPECT_EQ(Output(), "returned 2\n");
}

// A window manager that is busy when the dialog opens (as at its start on a
// loaded machine) answers the question for the frame late; the frame is
// still centred.
TEST_F(DialogOnXvfb, AWindowManagerThatAnswersLateStillGetsTheFrameCentred) {
    pid_t wm = StartWindowManager();
    if (wm == 0) {
        GTEST_SKIP() << "openbox is not installed";
    }
    ASSERT_GT(wm, 0) << "openbox did not start";
    ASSERT_EQ(kill(wm, SIGSTOP), 0);
    pid_t pid = Start("check");
    std::this_thread::sleep_for(1000ms); // longer than it used to be waited for
    ASSERT_EQ(kill(wm, SIGCONT), 0);
    Window w = screen_->WaitForWindow(kTitle);
    ASSERT_NE(w, 0u) << Output();
    screen_->Shot(w);
    ASSERT_EQ(screen_->Property(w, "_NET_FRAME_EXTENTS").size(), 4u);
    ExpectCentred(FrameOf(w));
    screen_->Key("Alt_L+i");
    EXPECT_EQ(Wait(pid), 0) << Output();
}

struct KeyCase {
    const char *name;
    std::vector<std::string> keys;
    bool ignore; // else Abort
};

class DialogKeys : public DialogOnXvfb, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(DialogKeys, ChooseTheButton) {
    pid_t pid = 0;
    Window w = OpenDialog(pid);
    ASSERT_NE(w, 0u) << Output();
    for (const std::string &key : GetParam().keys) {
        screen_->Key(key);
    }
    if (GetParam().ignore) {
        EXPECT_EQ(Wait(pid), 0) << Output();
        EXPECT_EQ(Output(), "returned 2\n") << "VELT_Check gave lRc back";
    } else {
        EXPECT_EQ(Wait(pid), 999 & 0xFF) << Output();
    }
}

INSTANTIATE_TEST_SUITE_P(Keyboard, DialogKeys,
                         ::testing::Values(KeyCase{"AltI", {"Alt_L+i"}, true}, KeyCase{"LetterAlone", {"i"}, true},
                                           KeyCase{"AltA", {"Alt_L+a"}, false},
                                           KeyCase{"TabThenEnter", {"Tab", "Return"}, true},
                                           KeyCase{"TabWrapsRound", {"Tab", "Tab", "Tab", "Return"}, false},
                                           KeyCase{"ShiftTabBackwards", {"Shift_L+Tab", "Shift_L+Tab", "Return"}, true},
                                           KeyCase{"ArrowInTheGroup", {"Right", "space"}, true},
                                           KeyCase{"ArrowBackWraps", {"Left", "Left", "Return"}, true},
                                           KeyCase{"SpaceOnTheFocus", {"space"}, false}),
                         [](const ::testing::TestParamInfo<KeyCase> &param) { return std::string(param.param.name); });

TEST_F(DialogOnXvfb, AClickOnIgnoreGoesOn) {
    pid_t pid = 0;
    Window w = OpenDialog(pid);
    ASSERT_NE(w, 0u) << Output();
    Window abort = screen_->Child(w, "Abort"), ignore = screen_->Child(w, "Ignore");
    ASSERT_TRUE(abort && ignore);
    // Pressed on Abort but let go elsewhere: no choice.
    screen_->Press(abort);
    screen_->Release(w);
    EXPECT_TRUE(Running(pid));
    EXPECT_TRUE(screen_->Viewable(w));
    screen_->Press(ignore);
    screen_->Release(ignore);
    EXPECT_EQ(Wait(pid), 0) << Output();
    EXPECT_EQ(Output(), "returned 2\n");
}

TEST_F(DialogOnXvfb, EscapeAndHelpLeaveItOpen) {
    pid_t pid = 0;
    Window w = OpenDialog(pid);
    ASSERT_NE(w, 0u) << Output();
    screen_->Key("Escape");
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(screen_->Viewable(w));
    ASSERT_TRUE(Running(pid));

    screen_->Key("Alt_L+h");
    Window box = screen_->WaitForWindow("Help for Critical Error Dialog");
    ASSERT_NE(box, 0u);
    EXPECT_EQ(screen_->Property(box, "WM_TRANSIENT_FOR"), std::vector<long>{static_cast<long>(w)});
    Image shot = screen_->Shot(box);
    ASSERT_TRUE(dialogtest::WritePng(VELT_DIALOG_ARTEFACTS "/help-message-box.png", shot));
    Rect b = screen_->Geometry(box);
    EXPECT_GT(Ink(shot, Rect{0, 0, b.cx, b.cy}), 200) << "its text and its OK button";
    EXPECT_GT(OwnTitleBar(shot), 10) << "its caption in a title bar of its own";
    Window ok = screen_->Child(box, "OK");
    ASSERT_NE(ok, 0u);
    // While the box is up, the dialog takes no input.
    Window abort = screen_->Child(w, "Abort");
    screen_->Press(abort);
    screen_->Release(abort);
    EXPECT_TRUE(Running(pid));

    screen_->Key("Return");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(screen_->NoWindow("Help for Critical Error Dialog"));
    EXPECT_TRUE(screen_->Viewable(w));
    ASSERT_TRUE(Running(pid));
    // Help again, closed with a click this time, then Escape once more.
    screen_->Key("h");
    box = screen_->WaitForWindow("Help for Critical Error Dialog");
    ASSERT_NE(box, 0u);
    ok = screen_->Child(box, "OK");
    screen_->Press(ok);
    screen_->Release(ok);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(screen_->NoWindow("Help for Critical Error Dialog"));
    screen_->Key("Escape");
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(screen_->Viewable(w));
    ASSERT_TRUE(Running(pid));

    screen_->Key("Alt_L+i");
    EXPECT_EQ(Wait(pid), 0) << Output();
    EXPECT_EQ(Output(), "returned 2\n");
}

// Each thread's dialog runs on its own: two are open at once, and each is
// answered for its own call.
TEST_F(DialogOnXvfb, TwoThreadsAskAtTheSameTime) {
    pid_t pid = Start("threads");
    std::vector<Window> dialogs;
    auto end = std::chrono::steady_clock::now() + 15s;
    while (dialogs.size() < 2 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        dialogs = screen_->Windows(kTitle);
    }
    ASSERT_EQ(dialogs.size(), 2u) << Output();
    EXPECT_NE(screen_->Name(dialogs[0]), screen_->Name(dialogs[1])) << "each names its thread";
    for (Window w : dialogs) {
        screen_->Shot(w);
        screen_->Focus(w);
        screen_->Key("Alt_L+i");
    }
    EXPECT_EQ(Wait(pid), 0) << Output();
    EXPECT_EQ(Output(), "returned 2 2\n");
}

// The X server goes while the dialog is open: the dialog ends as one that
// cannot be shown, and with no terminal to ask, the process ends with 999
// (not with the X library's own exit).
TEST_F(DialogOnXvfb, AServerThatGoesEndsTheDialogAsOneThatCannotBeShown) {
    pid_t pid = 0;
    ASSERT_NE(OpenDialog(pid), 0u) << Output();
    screen_.reset();
    xvfb_.Stop();
    EXPECT_EQ(Wait(pid), 999 & 0xFF) << Output();
    EXPECT_EQ(Output().find("returned"), std::string::npos) << Output();
}

// Another client destroys the dialog's window (xdotool windowclose) or ends
// its connection (windowkill, a window manager's kill): the dialog cannot be
// shown, and as when the display goes, with no terminal to ask, the process
// ends with 999 instead of waiting for ever.
TEST_F(DialogOnXvfb, AWindowDestroyedByAnotherClientEndsTheDialogAsOneThatCannotBeShown) {
    if (!HaveXdotool()) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    for (const char *how : {"windowclose", "windowkill"}) {
        pid_t pid = 0;
        Window w = OpenDialog(pid);
        ASSERT_NE(w, 0u) << Output();
        ASSERT_TRUE(Xdotool(std::string(how) + " " + std::to_string(w))) << how;
        EXPECT_EQ(Wait(pid), 999 & 0xFF) << how << ": " << Output();
        EXPECT_EQ(Output().find("returned"), std::string::npos) << Output();
        EXPECT_TRUE(screen_->NoWindow(kTitle)) << how;
    }
}

// The Help box the same way: one destroyed by another client is a box that
// cannot be shown, and the dialog goes on asking; the dialog destroyed while
// its Help box is up ends both.
TEST_F(DialogOnXvfb, AHelpBoxOrItsDialogDestroyedByAnotherClient) {
    if (!HaveXdotool()) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    const std::string kHelp = "Help for Critical Error Dialog";
    pid_t pid = 0;
    Window w = OpenDialog(pid);
    ASSERT_NE(w, 0u) << Output();
    screen_->Key("Alt_L+h");
    Window box = screen_->WaitForWindow(kHelp);
    ASSERT_NE(box, 0u);
    ASSERT_TRUE(Xdotool("windowclose " + std::to_string(box)));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(screen_->NoWindow(kHelp));
    EXPECT_TRUE(screen_->Viewable(w));
    ASSERT_TRUE(Running(pid));
    screen_->Focus(w);
    screen_->Key("Alt_L+i");
    EXPECT_EQ(Wait(pid), 0) << Output();
    EXPECT_EQ(Output(), "returned 2\n") << "the dialog took input again";

    w = OpenDialog(pid);
    ASSERT_NE(w, 0u) << Output();
    screen_->Key("Alt_L+h");
    ASSERT_NE(screen_->WaitForWindow(kHelp), 0u);
    ASSERT_TRUE(Xdotool("windowclose " + std::to_string(w)));
    EXPECT_EQ(Wait(pid), 999 & 0xFF) << Output();
    EXPECT_TRUE(screen_->NoWindow(kHelp));
}

// Minimising is refused: the dialog that a window manager iconified, or
// that another client unmapped, is back on the screen and still answers.
TEST_F(DialogOnXvfb, MinimisingIsRefused) {
    if (!HaveXdotool()) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    auto backOnScreen = [&](Window w) {
        auto end = std::chrono::steady_clock::now() + 5s;
        std::this_thread::sleep_for(300ms);
        while (!screen_->Viewable(w) && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        return screen_->Viewable(w);
    };
    pid_t pid = 0;
    Window w = OpenDialog(pid);
    ASSERT_NE(w, 0u) << Output();
    ASSERT_TRUE(Xdotool("windowunmap " + std::to_string(w)));
    EXPECT_TRUE(backOnScreen(w)) << "unmapped by another client";
    ASSERT_TRUE(Running(pid));

    pid_t wm = StartWindowManager();
    if (wm > 0) {
        w = screen_->WaitForWindow(kTitle);
        ASSERT_NE(w, 0u);
        ASSERT_TRUE(Xdotool("windowminimize " + std::to_string(w)));
        EXPECT_TRUE(backOnScreen(w)) << "iconified by the window manager";
        std::vector<long> state = screen_->Property(w, "WM_STATE");
        ASSERT_FALSE(state.empty());
        EXPECT_EQ(state[0], 1) << "not iconic (WM_STATE NormalState)";
        EXPECT_FALSE(screen_->Shot(w).rgb.empty());
    }
    ASSERT_TRUE(Running(pid));
    screen_->Focus(w);
    screen_->Key("Alt_L+i");
    EXPECT_EQ(Wait(pid), 0) << Output();
    EXPECT_EQ(Output(), "returned 2\n");
}

// The calls also work without a dialog: the screen's size, and a message
// box on a connection of its own, whose Escape is its Cancel.
TEST_F(DialogOnXvfb, WithoutADialogTheScreenAndAMessageBoxStillWork) {
    pid_t pid = Start("screen");
    Window box = screen_->WaitForWindow("A box");
    ASSERT_NE(box, 0u) << Output();
    EXPECT_TRUE(screen_->Child(box, "OK") && screen_->Child(box, "Cancel"));
    EXPECT_TRUE(screen_->Property(box, "WM_TRANSIENT_FOR").empty()) << "no owner";
    Rect at = screen_->Geometry(box);
    EXPECT_EQ(at.x, (kScreenX - at.cx) / 2);
    EXPECT_GT(Ink(screen_->Shot(box), Rect{0, 0, at.cx, at.cy}), 200);
    screen_->Key("Escape");
    EXPECT_EQ(Wait(pid), 0) << Output();
    EXPECT_EQ(Output(), "screen 1024 768\nanswer 2\n");
}

// The PM-process flag: no terminal, and a display whose server answers.
TEST_F(DialogOnXvfb, AProcessWithoutTerminalThatReachesTheDisplayIsAPmProcess) {
    struct Case {
        std::string display;
        const char *want;
    };
    std::string unused = ":" + std::to_string(xvfb_.Number() + 500);
    ASSERT_NE(access(("/tmp/.X11-unix/X" + std::to_string(xvfb_.Number() + 500)).c_str(), F_OK), 0);
    for (const Case &c : {Case{xvfb_.Name(), "type 3\n"}, Case{"", "type 4\n"}, Case{unused, "type 4\n"},
                          Case{"not a display", "type 4\n"}}) {
        pid_t pid = Start("type", c.display.c_str());
        EXPECT_EQ(Wait(pid), 0) << c.display;
        EXPECT_EQ(Output(), c.want) << "DISPLAY=" << c.display;
    }
}

// Without the display module (a machine without X11 libraries) both
// libraries load and work; the dialog fails at once, and with nobody to ask
// the process ends as after any answer but C.
TEST_F(DialogOnXvfb, WithoutTheDisplayModuleTheDialogFailsAtOnce) {
    std::string libs = state_ + "/libs";
    ASSERT_EQ(mkdir(libs.c_str(), 0700), 0);
    int st = 0;
    Shell("cp '" VELTPLAT_LIBRARY "' '" VELT_LIBRARY "' '" + libs + "/'", &st);
    ASSERT_EQ(st, 0);
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = Start("check", nullptr, {"LD_LIBRARY_PATH=" + libs});
    EXPECT_EQ(Wait(pid), 999 & 0xFF) << Output();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_TRUE(screen_->NoWindow(kTitle));
    std::string maps = Shell("LD_LIBRARY_PATH='" + libs + "' ldd '" VELT_DIALOG_HELPER "'");
    EXPECT_NE(maps.find(libs + "/libveltplat.so"), std::string::npos) << maps << " (the copies were used)";
}

// The display goes between the start of a PM process and its failed call:
// the dialog cannot be shown, and the failure report asks in the popup.
TEST_F(DialogOnXvfb, WithoutADisplayTheReportFallsBackToThePopup) {
    if (Shell("command -v tmux").find("tmux") == std::string::npos) {
        GTEST_SKIP() << "tmux is not installed";
    }
    std::string socket = "dlg-" + std::to_string(getpid());
    auto tmux = [&](const std::string &args) {
        return "env -u TMUX LC_ALL=C.UTF-8 tmux -u -f /dev/null -L " + socket + " " + args;
    };
    std::string cmd = "exec env DISPLAY=" + xvfb_.Name() + " VELTPLAT_NAMESPACE=" + ns_ + " XDG_STATE_HOME=" + state_ +
                      " " VELT_DIALOG_LATE_HELPER;
    int st = 0;
    Shell(tmux("new-session -d -s popup -x 100 -y 30 '" + cmd + "'"), &st);
    ASSERT_EQ(st, 0) << "tmux did not start";
    auto waitFor = [&](const std::string &text) {
        auto end = std::chrono::steady_clock::now() + 15s;
        while (std::chrono::steady_clock::now() < end) {
            if (Shell(tmux("capture-pane -p -t popup")).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    };
    bool popup = waitFor("Press any Key to stop the Program or enter C to continue");
    EXPECT_TRUE(popup) << Shell(tmux("capture-pane -p -t popup"));
    EXPECT_NE(Shell(tmux("capture-pane -p -t popup")).find("Function Name    : OpenLedger"), std::string::npos);
    EXPECT_TRUE(screen_->NoWindow(kTitle));
    if (popup) {
        Shell(tmux("send-keys -t popup c"));
        EXPECT_TRUE(waitFor("returned 2")) << Shell(tmux("capture-pane -p -t popup"));
        EXPECT_NE(Shell(tmux("capture-pane -p -t popup")).find("type 3\nreturned 2"), std::string::npos)
            << "a PM process, whose dialog could not be shown";
    }
    Shell(tmux("kill-server") + " 2>/dev/null");
}

// The libraries themselves name no X11 library; the module does.
TEST(DisplayModule, OnlyTheModuleNeedsX11) {
    auto needed = [](const char *path) {
        std::string out = Shell(std::string("readelf -d '") + path + "' | grep NEEDED");
        EXPECT_NE(out, "") << path;
        return out;
    };
    for (const char *lib : {VELTPLAT_LIBRARY, VELT_LIBRARY}) {
        std::string out = needed(lib);
        for (const char *x : {"libX11", "libXft", "libxcb", "libfontconfig", "libfreetype", "libXrender"}) {
            EXPECT_EQ(out.find(x), std::string::npos) << lib << " needs " << x;
        }
    }
    EXPECT_NE(needed(VELTPLAT_DISPLAY_MODULE).find("libX11.so"), std::string::npos);
}

} // namespace
