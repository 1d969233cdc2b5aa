// The diagnostics popup over the test platform: the frame and the message as
// written, the beeps, the one key and its answer, the popup mutex, and what a
// send error does when the popup cannot be shown.
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "calls_fixture.h"
#include "popup.h"
#include "velt.h"

namespace {

using calls::TracedProcess;
using veltplat::fake::BeepRecord;
using veltplat::fake::Entry;
using veltplat::fake::Persist;
using veltplat::fake::ProcessExit;

// Drives the popup on the test platform: a test scripts keys or makes a call fail, shows the
// popup, then reads back the recorded text, keys, beeps, mutex state and exits. Answer 1 means go
// on and 0 means stop. The diagnostics and the send error popup treat keys alike and differ in the
// answer when there is no terminal. The SendErrors tests reach the popup through Tracef, by
// closing a view's queue first, and check whether the traced program goes on or ends.
std::string Repeat(const std::string &s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) {
        r += s;
    }
    return r;
}

// The frame, line by line, in code page 437.
std::string ExpectedFrame() {
    const std::string end = "\n\r";
    const std::string bar = "\xB3";
    // Each line takes 80 bytes: two bars, 76 columns and the two end bytes, LF before CR. The
    // frame has ten such lines, which gives the 800 bytes checked below.
    const std::string blank = bar + std::string(76, ' ') + bar + end;
    return "\xDA" + Repeat("\xC4", 76) + "\xBF" + end +                                                         //
           bar + " " + std::string(27, '-') + " Diagnostics Error " + std::string(27, '-') + "  " + bar + end + //
           Repeat(blank, 3) +                                                                                   //
           bar + " ===>  PLEASE INFORM YOUR ADMINISTRATOR" + std::string(37, ' ') + bar + end +                 //
           Repeat(blank, 3) +                                                                                   //
           "\xC0" + Repeat("\xC4", 76) + "\xD9" + end;
}

// Reduces the records to (frequency, duration) pairs in the order played, so that a whole sequence
// compares with one ==.
std::vector<std::pair<ULONG, ULONG>> Tones(const std::vector<BeepRecord> &beeps) {
    std::vector<std::pair<ULONG, ULONG>> out;
    for (const BeepRecord &b : beeps) {
        out.emplace_back(b.frequency, b.duration);
    }
    return out;
}

using Tone = std::vector<std::pair<ULONG, ULONG>>;
const Tone kRising = {{100, 100}, {200, 100}, {300, 100}};
const Tone kCannotOpen = {{200, 100}, {300, 150}};

class Popup : public TracedProcess {};

TEST_F(Popup, ShowsTheFrameWithTheMessageBelowItAndRisingBeeps) {
    const char *message = "VELT Alloc-Error";
    fake.ScriptKeys("c");
    EXPECT_EQ(velt::ShowDiagnosticsPopup(message), 1u);
    ASSERT_EQ(fake.Popups().size(), 1u);
    const auto popup = fake.Popups()[0];
    ASSERT_EQ(velt::kPopupFrame.size(), 800u);
    EXPECT_EQ(std::string(velt::kPopupFrame.data(), velt::kPopupFrame.size()), ExpectedFrame());
    EXPECT_EQ(popup.text, ExpectedFrame() + message);
    EXPECT_TRUE(popup.ended);
    EXPECT_EQ(popup.keys, std::vector<int>{'c'});
    EXPECT_EQ(Tones(fake.Beeps()), kRising);
    EXPECT_FALSE(fake.PopupUp());
}

TEST_F(Popup, OnlyCGoesOn) {
    // 'c' + 256 would equal 'c' if the key were cut to a byte, so its answer of 0 shows that the
    // whole value is compared. 'b' and 'D' are the neighbours of the two accepted letters.
    struct Row {
        int key; // -1: no key can be read
        ULONG answer;
    } rows[] = {{'c', 1}, {'C', 1}, {'x', 0},       {'Y', 0},  {'\r', 0}, {'\n', 0}, {0x1B, 0},
                {0, 0},   {-1, 0},  {'c' + 256, 0}, {0xE3, 0}, {'b', 0},  {'D', 0}};
    for (const Row &r : rows) {
        if (r.key >= 0) {
            fake.PushKey(r.key);
        }
        EXPECT_EQ(velt::ShowDiagnosticsPopup("question"), r.answer) << r.key;
        if (r.key >= 0) {
            // The first popup used up its key, so the second needs one of its own. For -1 nothing
            // is pushed and both popups must answer 0 without a key.
            fake.PushKey(r.key);
        }
        EXPECT_EQ(velt::ShowSendErrorPopup("question"), r.answer) << r.key;
    }
    // Several lines with LF CR ends are written as they stand.
    fake.ScriptKeys("C");
    EXPECT_EQ(velt::ShowDiagnosticsPopup("Function Name: Book\n\rSource Line: 12\n\r"), 1u);
    EXPECT_EQ(fake.Popups().back().text, ExpectedFrame() + "Function Name: Book\n\rSource Line: 12\n\r");
}

TEST_F(Popup, TakesThePopupMutexForItsWholeTimeAndGivesItBack) {
    HMTX popupMutex = velt::Seg().hmtxPopup;
    ASSERT_NE(popupMutex, 0u);
    // Counted beforehand because the fixture's set-up may already have used these calls; the
    // checks below look at the difference.
    unsigned requests = fake.Calls(Entry::DosRequestMutexSem);
    unsigned releases = fake.Calls(Entry::DosReleaseMutexSem);
    fake.ScriptKeys("c");
    EXPECT_EQ(velt::ShowDiagnosticsPopup("m"), 1u);
    EXPECT_EQ(fake.Calls(Entry::DosRequestMutexSem), requests + 1);
    EXPECT_EQ(fake.Calls(Entry::DosReleaseMutexSem), releases + 1);
    EXPECT_EQ(fake.MutexOwner(popupMutex), 0u);
    EXPECT_EQ(fake.MutexCount(popupMutex), 0u);

    // Another thread holds it past the time-out: the popup goes on without it.
    fake.SetMutexWaitCap(10);
    // The owner must be another thread, since a mutex can be requested again by the thread that
    // holds it. The join ensures that it is taken before the popup asks, and the thread ends
    // without releasing it.
    std::thread holder([&] { ASSERT_EQ(fake.Api().DosRequestMutexSem(popupMutex, 0), NO_ERROR); });
    holder.join();
    fake.ScriptKeys("c");
    EXPECT_EQ(velt::ShowDiagnosticsPopup("m"), 1u);
    EXPECT_EQ(fake.Popups().size(), 2u);
}

TEST_F(Popup, AScreenHeldByAnotherPopupGivesTwoBeepsNoFrameAndNo) {
    // This key would give the answer 1 if it were read, so the 0 below comes from the failed open.
    fake.ScriptKeys("c");
    fake.Fail(Entry::VioPopUp, 1, ERROR_VIO_EXISTING_POPUP);
    EXPECT_EQ(velt::ShowDiagnosticsPopup("m"), 0u);
    EXPECT_TRUE(fake.Popups().empty());
    EXPECT_TRUE(fake.KeysRead().empty()) << "no key is read";
    EXPECT_EQ(Tones(fake.Beeps()), kCannotOpen);
    // A send error asks the same way, and gets the same answer.
    fake.Fail(Entry::VioPopUp, 1, ERROR_VIO_EXISTING_POPUP);
    EXPECT_EQ(velt::ShowSendErrorPopup("VELT SendError (DosWriteQueue)"), 0u);
    EXPECT_EQ(fake.MutexOwner(velt::Seg().hmtxPopup), 0u);
}

TEST_F(Popup, WithoutATerminalOnlyASendErrorGoesOn) {
    // The failure lasts for both calls, so the pair of beeps is expected twice.
    fake.Fail(Entry::VioPopUp, 1, ERROR_VIO_DETACHED, Persist::FromThenOn);
    EXPECT_EQ(velt::ShowSendErrorPopup("VELT SendError (DosOpenQueue)"), 1u);
    EXPECT_EQ(velt::ShowDiagnosticsPopup("VELT Alloc-Error"), 0u);
    EXPECT_EQ(Tones(fake.Beeps()), (Tone{{200, 100}, {300, 150}, {200, 100}, {300, 150}}));
    EXPECT_TRUE(fake.Popups().empty());
}

// A viewer that has gone: its queue cannot be opened, and the send error asks.
class SendErrors : public TracedProcess {
protected:
    // Closes the queue but leaves the view linked, so the next delivery is what discovers the
    // loss.
    void LoseTheViewer(const calls::View &v) { fake.CloseQueue(v.queue); }
};

TEST_F(SendErrors, WithoutATerminalTheTracedProgramGoesOn) {
    calls::View &view = AddView(0, 9);
    LoseTheViewer(view);
    fake.Fail(Entry::VioPopUp, 1, ERROR_VIO_DETACHED, Persist::FromThenOn);
    Tracef(1, "into the void");
    EXPECT_TRUE(fake.Exits().empty());
    EXPECT_EQ(velt::Seg().fVeltRunning, 0u) << "the view was removed";
    EXPECT_EQ(fake.MutexOwner(SharedLock()), 0u);
    // With the view gone there is nothing to deliver to, so no second popup can ask and the
    // program still does not exit.
    Tracef(1, "nothing more");
    EXPECT_TRUE(fake.Exits().empty());
}

TEST_F(SendErrors, WhileAnotherPopupHoldsTheScreenTheProgramEnds) {
    calls::View &view = AddView(0, 9);
    LoseTheViewer(view);
    fake.Fail(Entry::VioPopUp, 1, ERROR_VIO_EXISTING_POPUP, Persist::FromThenOn);
    // The popup answers 0 here, and the test platform turns the process exit into an exception.
    // The test can therefore go on to check the recorded exit and the lock.
    EXPECT_THROW(Tracef(1, "into the void"), ProcessExit);
    ASSERT_EQ(fake.Exits().size(), 1u);
    EXPECT_EQ(fake.Exits()[0].result, 999u);
    EXPECT_EQ(fake.Exits()[0].action, EXIT_PROCESS);
    EXPECT_EQ(fake.MutexOwner(SharedLock()), 0u) << "the guard gave the lock back on the way out";
}

} // namespace
