// VELT_Check over the test platform: the messages to the views, the failure
// report with its log entry, the critical error handler, the dialog and the
// popup, and what happens when any of them fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "check_alloc.h"
#include "error_info.h"
#include "dialog.h"
#include "popup.h"
#include "state.h"
#include "trace_test_data.h"
#include "velt.h"
#include "velt_viewer.h"
#include "veltplat_fake.hpp"

namespace {

using veltplat::fake::Entry;
using veltplat::fake::FakePlatform;
using veltplat::fake::Persist;
using veltplat::fake::ProcessExit;

// Two process ids let one test play both sides. kTracer's value also stands in expected texts such
// as the dialog title and "(1200," in the report, so it cannot change alone.
constexpr PID kTracer = 1200;
constexpr PID kViewer = 900;
constexpr const char *kProgram = "/opt/app/bin/ledger";
// The error text expected in the block, ERROR_DISK_FULL [112], and the stored log entry both
// follow from this value.
constexpr LONG kRc = 112;

// A copy of one message that outlives its shared block: Take fills it and then frees the block at
// once. cbElement is the size that the read reported for the whole queue element.
struct Message {
    VELT_MESSAGE_BLOCK header;
    std::string payload;
    ULONG cbElement;
    // Going through c_str() cuts the text at the first zero byte. A notice carries its terminator
    // in the payload, so cbPayload is one more than the length returned here.
    std::string Text() const { return payload.empty() ? "" : std::string(payload.c_str()); }
    // Starts from a zeroed block and copies no more than the payload holds, so a short payload
    // yields zero fields and never a read past its end.
    VELT_ERROR_INFO Info() const {
        VELT_ERROR_INFO info{};
        std::memcpy(&info, payload.data(), std::min(payload.size(), sizeof info));
        return info;
    }
};

// A traced process and, in the same test, a viewer process of its own: the
// viewer's queues and blocks belong to the viewer's process id.
class CheckedCall : public testing::Test {
protected:
    virtual ULONG ProcessType() const { return PT_WINDOWABLEVIO; }

    // The fake's process id, type and module path are set before LibraryEntry attaches the
    // library. The module handle 0x51 given here is the one the dialog test expects back as hmod.
    void SetUp() override {
        velt::ResetProcessForTest();
        fake.SetProcessId(kTracer);
        fake.SetProcessType(ProcessType());
        fake.SetModulePath(kProgram);
        ASSERT_EQ(velt::LibraryEntry(0x51, 0), 1u);
        velt::FailCheckAllocForTest(0);
    }

    // The views are destroyed under the viewer's id because their queues and blocks belong to that
    // process. Throwing on exit is switched off before the exit list runs, so that no ProcessExit
    // leaves the teardown.
    void TearDown() override {
        velt::FailCheckAllocForTest(0);
        AsViewer([&] {
            for (VELT_VIEWER_VIEW &v : views) {
                VeltDestroyView(&v);
            }
        });
        fake.SetExitThrows(false);
        fake.RunExitList();
        velt::ResetProcessForTest();
    }

    // Runs fn with the viewer's process id and then returns to the tracer's. fn has to return
    // normally, as the id is put back by a plain statement after the call.
    template <class Fn>
    void AsViewer(Fn fn) {
        fake.SetProcessId(kViewer);
        fn();
        fake.SetProcessId(kTracer);
    }

    // A view with one filter entry; it becomes the first in the list.
    VELT_VIEWER_VIEW &AddView(ULONG ulLow, ULONG ulHigh, const char *pszPattern = "<") {
        VELT_FILTER_ENTRY entry{};
        VeltCopyField(entry.szPattern, VELT_PATH_SIZE, pszPattern);
        entry.ulLowLevel = ulLow;
        entry.ulHighLevel = ulHigh;
        // The queue number is the position in order of creation: the first AddView of a test gets
        // CHECK1, the second CHECK2. A test that closes a queue by name relies on this.
        std::string queue = "\\QUEUES\\CHECK" + std::to_string(views.size() + 1);
        VELT_VIEWER_VIEW v{};
        AsViewer([&] { EXPECT_EQ(VeltCreateView(&v, queue.c_str(), 0, 1, &entry), NO_ERROR); });
        views.push_back(v);
        return views.back();
    }

    // Empties the view's queue as the viewer. SEM_IMMEDIATE_RETURN makes the read fail instead of
    // waiting once nothing is left, which ends the loop. What is taken is gone, so a second Take
    // returns only messages sent since.
    std::vector<Message> Take(const VELT_VIEWER_VIEW &v) {
        std::vector<Message> out;
        AsViewer([&] {
            VELT_MESSAGE_BLOCK *block = nullptr;
            ULONG cb = 0;
            while (VeltReadMessage(&v, &block, &cb, SEM_IMMEDIATE_RETURN) == NO_ERROR) {
                // The payload is copied by its length, not as a C string, because an error info
                // block contains zero bytes. This has to happen before the block is freed.
                out.push_back(
                    {*block, std::string(reinterpret_cast<const char *>(VeltPayload(block)), block->cbPayload), cb});
                VeltFreeMessage(block);
            }
        });
        return out;
    }

    // A failed checked call of the sample; the exit code when it ended the process.
    std::optional<ULONG> Fail(LONG *plResult = nullptr, const char *pszFunction = "SaveLedger") {
        // The fake reports the end of a process as a ProcessExit exception, so one test can go
        // through several fatal failures. An empty optional means that the call returned, and only
        // then is *plResult written.
        try {
            // Serial 7 and level 5 are fixed: a view gets these messages only if its range
            // includes 5. The last three values are the C runtime's code, its text and the DOS
            // error code.
            LONG l = VELT_Check(7, pszFunction, "src/ledger.cpp", 88, 5, "rc = DosWrite(hf, pv, cb, &cbDone)", kRc, 28,
                                "No space left on device", 112);
            if (plResult) {
                *plResult = l;
            }
            return std::nullopt;
        } catch (const ProcessExit &e) {
            EXPECT_EQ(e.action, EXIT_PROCESS);
            return e.result;
        }
    }

    // Drops the frame characters in front of each popup's text so that tests compare the message
    // alone. A text shorter than the frame is kept whole, since substr would throw if it started
    // past the end.
    std::vector<std::string> PopupMessages() const {
        std::vector<std::string> out;
        for (const auto &p : fake.Popups()) {
            out.push_back(p.text.size() >= velt::kPopupFrameSize ? p.text.substr(velt::kPopupFrameSize) : p.text);
        }
        return out;
    }

    // Number 1 gives C:\VELT_001.LOG. A missing file and an empty one both come back as "", so a
    // test that a log was written checks for a non-empty result.
    std::string LogFile(ULONG i) const {
        char name[32];
        std::snprintf(name, sizeof name, "C:\\VELT_%03u.LOG", i);
        return fake.File(name).value_or("");
    }

    FakePlatform fake;
    // A deque, because AddView hands out references that tests keep while adding more views.
    // push_back on a deque leaves references to its elements valid, which a vector would not.
    std::deque<VELT_VIEWER_VIEW> views;
};

// The same fixture attached as a PM process: here a failure is put to the user in a dialog, with
// the popup as fallback, and the block can carry a PM error text.
class PmCheckedCall : public CheckedCall {
protected:
    ULONG ProcessType() const override { return PT_PM; }
};

// ---- Calls that succeed

TEST_F(CheckedCall, SuccessWithoutViewerDoesNothing) {
    EXPECT_EQ(VELT_Check(1, "f", "a.c", 1, 5, "x", 0, 0, nullptr, 0), 0);
    EXPECT_EQ(fake.Calls(Entry::DosSetExceptionHandler), 0u) << "no guard is set up";
    EXPECT_TRUE(fake.Files().empty());
    EXPECT_TRUE(fake.Popups().empty());
}

// All calls here have level 5. The range 20 to 30 excludes it, 0 to 10 includes it, and 5 to 5
// shows that both bounds belong to the range. One view also names the program's full path where
// the others use "<".
TEST_F(CheckedCall, SuccessTellsEachMatchingViewDoneAndNothingElse) {
    VELT_VIEWER_VIEW &outside = AddView(20, 30);
    VELT_VIEWER_VIEW &second = AddView(0, 10);
    VELT_VIEWER_VIEW &first = AddView(5, 5, kProgram);
    EXPECT_EQ(VELT_Check(77, "OpenLedger", "src/ledger.cpp", 12, 5, "rc = DosOpen()", 0, 0, nullptr, 0), 0);
    for (VELT_VIEWER_VIEW *v : {&first, &second}) {
        std::vector<Message> got = Take(*v);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].header.ucType, VELT_MSG_CHECK);
        EXPECT_EQ(got[0].header.ulSerial, 77u);
        EXPECT_EQ(got[0].header.ulLevel, 5u);
        EXPECT_EQ(got[0].Text(), "OpenLedger (src/ledger.cpp[12]) - done");
        EXPECT_EQ(got[0].header.cbPayload, got[0].Text().size() + 1);
    }
    EXPECT_TRUE(Take(outside).empty());
    EXPECT_TRUE(fake.Files().empty()) << "no log entry";
    EXPECT_TRUE(fake.Popups().empty());
    EXPECT_EQ(fake.MutexOwner(velt::Seg().hmtxShared), 0u);
}

// ---- Failures: the messages

TEST_F(CheckedCall, FailureSendsTheNoticeThenTheBlockToEachView) {
    VELT_VIEWER_VIEW &second = AddView(0, 10);
    VELT_VIEWER_VIEW &first = AddView(0, 10);
    // This key answers the popup. With no key scripted the answer counts as a refusal and the call
    // would end the process with 999.
    fake.ScriptKeys("c");
    LONG l = 0;
    EXPECT_EQ(Fail(&l), std::nullopt);
    EXPECT_EQ(l, kRc);
    // Both messages of a view go out before the next view is searched.
    std::vector<veltplat::fake::QueueWrite> writes = fake.QueueWrites();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].queue, writes[1].queue);
    EXPECT_EQ(writes[2].queue, writes[3].queue);
    EXPECT_NE(writes[0].queue, writes[2].queue);
    for (VELT_VIEWER_VIEW *v : {&first, &second}) {
        std::vector<Message> got = Take(*v);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].header.ucType, VELT_MSG_CHECK);
        EXPECT_EQ(got[0].Text(), "SaveLedger (src/ledger.cpp[88]) - failed");
        EXPECT_EQ(got[0].header.ulSerial, 7u);
        EXPECT_EQ(got[1].header.ucType, VELT_MSG_ERRORINFO);
        // Both sizes are fixed numbers on purpose: the element is 1080 - 1048 = 32 bytes larger
        // than the payload, and any change to the size of the error info block shows up here.
        EXPECT_EQ(got[1].header.cbPayload, 1048u);
        EXPECT_EQ(got[1].cbElement, 1080u);
        EXPECT_EQ(got[1].header.ulSerial, 0u);
        EXPECT_EQ(got[1].header.ulLevel, 0u);
        VELT_ERROR_INFO info = got[1].Info();
        EXPECT_STREQ(info.szFunction, "SaveLedger");
        EXPECT_STREQ(info.szKernelText, "ERROR_DISK_FULL [112]");
        EXPECT_EQ(info.lRc, kRc);
        EXPECT_EQ(info.ulPid, kTracer);
        EXPECT_EQ(info.ulTid, fake.CurrentThreadId());
    }
}

TEST_F(CheckedCall, ALongFunctionNameGoesWholeInTheNoticeAndCutInTheBlock) {
    VELT_VIEWER_VIEW &v = AddView(0, 10);
    fake.ScriptKeys("c");
    std::string name(200, 'n');
    Fail(nullptr, name.c_str());
    std::vector<Message> got = Take(v);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Text(), name + " (src/ledger.cpp[88]) - failed");
    // The notice is built to the length of the name, but the field in the block keeps only its
    // first 120 characters, so 80 of the 200 are lost there.
    EXPECT_EQ(std::string(got[1].Info().szFunction), name.substr(0, 120));
}

TEST_F(CheckedCall, AViewThatDeliveryRemovesGetsNothingMoreAndTheNextStillGetsBoth) {
    VELT_VIEWER_VIEW &second = AddView(0, 10);
    // Added last, so it heads the list and delivery meets the dead queue before it reaches the
    // good view.
    VELT_VIEWER_VIEW &gone = AddView(0, 10);
    std::string goneQueue = "\\QUEUES\\CHECK2";
    // Only the queue goes away; the view's record stays in the list. Delivery itself has to
    // discover the failure and remove the record.
    AsViewer([&] { fake.CloseQueue(goneQueue); });
    fake.ScriptKeys("cc"); // the send error's popup, then the report's
    EXPECT_EQ(Fail(), std::nullopt);
    std::vector<Message> got = Take(second);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.ucType, VELT_MSG_CHECK);
    EXPECT_EQ(got[1].header.ucType, VELT_MSG_ERRORINFO);
    for (const auto &w : fake.QueueWrites()) {
        EXPECT_NE(w.queue, goneQueue);
    }
    EXPECT_EQ(velt::Seg().ulViewAnchor, velt::ToAddr(second.pRecord)) << "the library removed the other";
    (void)gone;
}

// ---- Failures: the report

TEST_F(CheckedCall, ReportWithoutViewerWritesTheLogAndAsks) {
    // An old file in the second slot shows the rotation at work: writing entry 1 has to clear slot
    // 2 and move the index there.
    fake.SetFile("C:\\VELT_002.LOG", "older");
    fake.ScriptKeys("c");
    LONG l = 0;
    EXPECT_EQ(Fail(&l), std::nullopt);
    EXPECT_EQ(l, kRc);
    EXPECT_TRUE(fake.QueueWrites().empty());
    std::string expected = ExpectedFile("check_log_entry.txt");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(LogFile(1), expected);
    EXPECT_FALSE(fake.File("C:\\VELT_002.LOG")) << "the next file of the rotation is deleted";
    // The popup shows the report text, which the log entry carries between its line breaks.
    std::vector<std::string> shown = PopupMessages();
    ASSERT_EQ(shown.size(), 1u);
    std::string header = "C:\\VELT_001.LOG-Entry written at 19Jun95  14:16:50.05  \r\n\r\n";
    // Cuts the header line and the blank line after it from the front and four characters of line
    // breaks from the end. The rest must match the popup byte for byte.
    EXPECT_EQ(shown[0], expected.substr(header.size(), expected.size() - header.size() - 4));
    EXPECT_EQ(velt::Seg().ulLogIndex, 2u);
    EXPECT_EQ(fake.OpenFiles(), 0u);
    EXPECT_EQ(fake.MutexOwner(velt::Seg().hmtxLog), 0u);
}

TEST_F(CheckedCall, OnlyCGoesOn) {
    // Enter, Escape, another letter and no key at all end the process with 999; only c in either
    // case goes on. Six reports move the log index from 1 to 7, including those that ended in an
    // exit.
    const struct {
        const char *keys;
        std::optional<ULONG> exit;
    } answers[] = {{"c", std::nullopt}, {"C", std::nullopt}, {"x", 999}, {"\r", 999}, {"\x1b", 999}, {"", 999}};
    for (const auto &a : answers) {
        SCOPED_TRACE(testing::Message() << "keys '" << a.keys << "'");
        fake.ScriptKeys(a.keys);
        EXPECT_EQ(Fail(), a.exit);
    }
    EXPECT_EQ(fake.Popups().size(), 6u);
    EXPECT_EQ(fake.MutexOwner(velt::Seg().hmtxShared), 0u);
    EXPECT_EQ(velt::Seg().ulLogIndex, 7u) << "one log file per report";
}

// Doubles as a check that the block is complete before the handler sees it. With a wrong pid or
// function name it returns 1, and the failure would go on to a popup that its tests do not expect.
int32_t TakesItOver(VELT_ERROR_INFO *info) {
    return info->ulPid == kTracer && std::strcmp(info->szFunction, "SaveLedger") == 0 ? 0 : 1;
}
int32_t LeavesIt(VELT_ERROR_INFO *) { return 1; }
// The handlers are plain functions and cannot capture the fixture, so Faults reaches the fake
// through this pointer. TheHandlerDecides sets it before any handler runs.
FakePlatform *g_fake = nullptr;
int32_t Faults(VELT_ERROR_INFO *) {
    EXCEPTIONREPORTRECORD report{};
    report.ExceptionNum = XCPT_ACCESS_VIOLATION;
    g_fake->RaiseException(report);
    return 0; // never reached: the guard resumes
}
// The exception must stop inside the library: the call still returns lRc to its caller and the
// popup asks as if there were no handler.
int32_t Throws(VELT_ERROR_INFO *) { throw std::runtime_error("handler trouble"); }

TEST_F(CheckedCall, TheHandlerDecides) {
    const struct {
        const char *what;
        PFNVELTERRORHANDLER handler;
        size_t popups;
    } cases[] = {
        {"a handler that returns 0 takes the failure over", TakesItOver, 0},
        {"one that returns 1 leaves it to the user", LeavesIt, 1},
        {"one that faults has not taken it over", Faults, 1},
        {"one that throws has not taken it over", Throws, 1},
    };
    g_fake = &fake;
    ULONG logs = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = fake.Popups().size();
        velt::Proc().pfnErrorHandler = c.handler;
        fake.ScriptKeys("c");
        LONG l = 0;
        EXPECT_EQ(Fail(&l), std::nullopt);
        EXPECT_EQ(l, kRc);
        EXPECT_EQ(fake.Popups().size() - before, c.popups);
        // The count goes up with each case, so the third one looks for file 3 and index 4. A
        // second entry for the same failure would push the index too far.
        EXPECT_FALSE(LogFile(++logs).empty()) << "the log entry comes first, and once";
        EXPECT_EQ(velt::Seg().ulLogIndex, logs + 1);
    }
    velt::Proc().pfnErrorHandler = nullptr;
    EXPECT_EQ(fake.MutexOwner(velt::Seg().hmtxShared), 0u);
}

TEST_F(CheckedCall, AnEmptyModulePathIsNotAvailable) {
    // Emptied after the attach, because SetUp has already given the library a path.
    velt::Proc().szModulePath[0] = '\0';
    fake.ScriptKeys("c");
    Fail();
    ASSERT_EQ(PopupMessages().size(), 1u);
    EXPECT_NE(PopupMessages()[0].find("\n\rProgram (Pid,Tid): (n.a) (1200,"), std::string::npos);
}

TEST_F(CheckedCall, AnUnwritableLogIsPassedOverInSilence) {
    // Every open fails from the first one on, so no later attempt can create the file either.
    fake.Fail(Entry::DosOpen, 1, ERROR_ACCESS_DENIED, Persist::FromThenOn);
    // A handler that takes the failure over keeps the report's own popup away. Any popup left
    // would be a complaint about the log.
    velt::Proc().pfnErrorHandler = TakesItOver;
    LONG l = 0;
    EXPECT_EQ(Fail(&l), std::nullopt);
    EXPECT_EQ(l, kRc);
    EXPECT_TRUE(fake.Files().empty());
    EXPECT_TRUE(fake.Popups().empty());
    velt::Proc().pfnErrorHandler = nullptr;
}

TEST_F(CheckedCall, NoLogMutexInTimeMeansNoLogFile) {
    ULONG index = velt::Seg().ulLogIndex;
    fake.Fail(Entry::DosRequestMutexSem, 1, ERROR_TIMEOUT); // no viewer: the first request is the log mutex's
    fake.ScriptKeys("c");
    EXPECT_EQ(Fail(), std::nullopt);
    EXPECT_TRUE(fake.Files().empty());
    // The index stays put because nothing was written, so the next report still gets this number.
    EXPECT_EQ(velt::Seg().ulLogIndex, index);
    auto beeps = fake.Beeps();
    ASSERT_FALSE(beeps.empty());
    EXPECT_EQ(beeps[0].frequency, 300u);
    EXPECT_EQ(beeps[0].duration, 100u);
    ASSERT_EQ(PopupMessages().size(), 1u);
    EXPECT_NE(PopupMessages()[0].find("\n\rLogfile          : (n/a)\n\r"), std::string::npos);
}

TEST_F(CheckedCall, NoErrorInfoBlock) {
    VELT_VIEWER_VIEW &v = AddView(0, 10);
    // The number says which of the check's allocations fails, counted from this call; 1 is the
    // error info block. It is set again before the second failure below.
    velt::FailCheckAllocForTest(1);
    fake.ScriptKeys("c");
    LONG l = 0;
    EXPECT_EQ(Fail(&l), std::nullopt);
    EXPECT_EQ(l, kRc);
    // Without a block there is nothing to report, so this short popup asks in its place. Its
    // answer counts in the same way: c goes on, q ends the process.
    EXPECT_EQ(PopupMessages(), std::vector<std::string>{"VELT Alloc-Error"});
    EXPECT_TRUE(Take(v).empty()) << "nothing is sent";
    EXPECT_TRUE(fake.Files().empty()) << "and nothing reported";
    velt::FailCheckAllocForTest(1);
    fake.ScriptKeys("q");
    EXPECT_EQ(Fail(), 999u);
}

TEST_F(CheckedCall, NoReportText) {
    VELT_VIEWER_VIEW &v = AddView(0, 10);
    velt::Proc().pfnErrorHandler = LeavesIt;
    velt::FailCheckAllocForTest(2); // the block is the first, the report text the second
    fake.ScriptKeys("c");
    EXPECT_EQ(Fail(), std::nullopt);
    EXPECT_EQ(Take(v).size(), 2u) << "the views were told";
    EXPECT_EQ(PopupMessages(), std::vector<std::string>{"VELT Alloc-Error"});
    // The log entry is made from the report text, so without the text there is no file either,
    // although both messages had already gone out.
    EXPECT_TRUE(fake.Files().empty());
    velt::FailCheckAllocForTest(2);
    fake.ScriptKeys("n");
    EXPECT_EQ(Fail(), 999u);
    velt::Proc().pfnErrorHandler = nullptr;
}

// A fault while the views are served, after the block was complete: the
// lock is given back, the views get nothing more, and the report follows.
TEST_F(CheckedCall, AFaultWhileSendingStillReports) {
    VELT_VIEWER_VIEW &second = AddView(0, 10);
    VELT_VIEWER_VIEW &first = AddView(0, 10);
    // The hook takes itself off before it raises the fault, because control does not come back
    // here afterwards and a hook left in place would fire on later writes.
    fake.OnQueueWrite([&](const veltplat::fake::QueueWrite &) {
        EXCEPTIONREPORTRECORD report{};
        report.ExceptionNum = XCPT_ACCESS_VIOLATION;
        fake.OnQueueWrite(nullptr);
        fake.RaiseException(report);
    });
    fake.ScriptKeys("c");
    LONG l = 0;
    EXPECT_EQ(Fail(&l), std::nullopt);
    EXPECT_EQ(l, kRc);
    EXPECT_EQ(fake.QueueWrites().size(), 1u);
    // The notice was already in the queue when the fault struck. Of the four messages due, the
    // block for this view and both for the other are never sent.
    EXPECT_EQ(Take(first).size(), 1u);
    EXPECT_TRUE(Take(second).empty());
    EXPECT_EQ(fake.MutexOwner(velt::Seg().hmtxShared), 0u);
    EXPECT_EQ(PopupMessages().size(), 1u);
    EXPECT_FALSE(LogFile(1).empty());
}

// ---- PM processes: the dialog, and the PM text

using veltplat::fake::PressButton;
using veltplat::fake::PressEnter;
using veltplat::fake::PressEscape;

TEST_F(PmCheckedCall, TheDialogAnswers) {
    // All cases run in one attached process. Escape and Help are not answers, so that case needs a
    // third step to close the dialog. When creation fails, the scripted key answers the popup.
    const struct {
        const char *what;
        std::vector<veltplat::fake::DialogStep> steps;
        bool failCreation;
        std::optional<ULONG> exit;
        size_t popups;
    } cases[] = {
        {"Ignore goes on", {PressButton(velt::kIdIgnore)}, false, std::nullopt, 0},
        {"Abort ends", {PressButton(velt::kIdAbort)}, false, 999, 0},
        {"Enter chooses Abort", {PressEnter()}, false, 999, 0},
        {"Escape and Help leave it open",
         {PressEscape(), PressButton(velt::kIdHelp), PressButton(velt::kIdIgnore)},
         false,
         std::nullopt,
         0},
        {"no dialog: the popup asks", {}, true, std::nullopt, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = fake.Popups().size();
        fake.ScriptDialog(c.steps);
        if (c.failCreation) {
            fake.Fail(Entry::WinDlgBox, 1, DID_ERROR);
            fake.ScriptKeys("c");
        }
        EXPECT_EQ(Fail(), c.exit);
        EXPECT_EQ(fake.Popups().size() - before, c.popups);
    }
    auto dialogs = fake.Dialogs();
    // Five cases but four dialogs: the one whose creation failed is not recorded. The title below
    // uses only the last part of the module path, "ledger" from /opt/app/bin/ledger.
    ASSERT_EQ(dialogs.size(), 4u);
    EXPECT_EQ(dialogs[0].title,
              "Critical Error in ledger [Pid:1200,Tid:" + std::to_string(fake.CurrentThreadId()) + "]");
    EXPECT_EQ(dialogs[0].itemTexts[velt::kIdLogFile], "C:\\VELT_001.LOG");
    EXPECT_EQ(dialogs[0].hmod, 0x51u) << "the library's own module";
}

TEST_F(PmCheckedCall, ThePmTextComesFromTheThreadsLastError) {
    VELT_VIEWER_VIEW &v = AddView(0, 10);
    fake.ScriptDialog({PressButton(velt::kIdIgnore)});
    fake.SetPmError(fake.CurrentThreadId(), MAKEERRORID(SEVERITY_ERROR, 0x1001), "The window handle is not valid.\r\n");
    Fail();
    fake.ScriptDialog({PressButton(velt::kIdIgnore)});
    fake.SetPmError(fake.CurrentThreadId(), MAKEERRORID(SEVERITY_ERROR, 0x1001));
    Fail();
    fake.ScriptDialog({PressButton(velt::kIdIgnore)});
    Fail(); // the error was taken: none left
    std::vector<Message> got = Take(v);
    // Three failures give a notice and a block each, so the blocks sit at 1, 3 and 5: an error
    // with its message, one without, and none. The line break at the end of the system's message
    // is trimmed.
    ASSERT_EQ(got.size(), 6u);
    EXPECT_STREQ(got[1].Info().szPmText, "PMERR_INVALID_HWND [0x1001]  : The window handle is not valid.");
    EXPECT_STREQ(got[3].Info().szPmText, "PMERR_INVALID_HWND [0x1001]");
    EXPECT_STREQ(got[5].Info().szPmText, "");
    // Each error information fetched from PM has been freed again.
    EXPECT_EQ(fake.OpenErrorInfos(), 0u);
    EXPECT_EQ(fake.Dialogs()[0].itemTexts[velt::kIdPmText],
              "PMERR_INVALID_HWND [0x1001]  : The window handle is not valid.");
}

// The two steps on their own, as the call uses them.
TEST_F(PmCheckedCall, BuildErrorInfoAndReportFailure) {
    fake.SetPmError(fake.CurrentThreadId(), MAKEERRORID(SEVERITY_ERROR, 0x1700));
    // The caller owns the returned block and releases it with free(). ReportFailure only reads the
    // decision out of the dialog and leaves the block alone, so the same one serves both reports
    // below.
    VELT_ERROR_INFO *info = velt::BuildErrorInfo("f", "a.c", 1, "DosClose(hf)", 6, 0, nullptr, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->szPmText, "PMERR_PROTECTED_CLASS [0x1700]");
    EXPECT_STREQ(info->szKernelText, "ERROR_INVALID_HANDLE [6]");
    EXPECT_EQ(info->ulPid, 0u) << "filled in by the call";
    fake.ScriptDialog({PressButton(velt::kIdAbort)});
    // Abort only yields a result code here; the process is still running after this line.
    EXPECT_EQ(velt::ReportFailure(info), velt::kReportEndProcess);
    fake.ScriptDialog({PressButton(velt::kIdIgnore)});
    EXPECT_EQ(velt::ReportFailure(info), velt::kReportGoOn);
    std::free(info);
    velt::FailCheckAllocForTest(1);
    fake.ScriptKeys("c");
    EXPECT_EQ(velt::BuildErrorInfo("f", "a.c", 1, "x", 6, 0, nullptr, 0), nullptr);
    // Only the first build asked PM. The failed allocation came before that step, so the thread's
    // error was not taken for a block that does not exist.
    EXPECT_EQ(fake.Calls(Entry::WinGetLastError), 1u);
}

TEST_F(CheckedCall, AProcessThatIsNotPmHasNoPmText) {
    VELT_VIEWER_VIEW &v = AddView(0, 10);
    fake.SetPmError(fake.CurrentThreadId(), MAKEERRORID(SEVERITY_ERROR, 0x1001), "message");
    fake.ScriptKeys("c");
    Fail();
    std::vector<Message> got = Take(v);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(got[1].Info().szPmText, "");
    // A PM error is waiting on the thread, yet the library does not even ask for it: the process
    // type decides, not the presence of an error.
    EXPECT_EQ(fake.Calls(Entry::WinGetLastError), 0u);
    EXPECT_TRUE(fake.Dialogs().empty()) << "the popup asks";
}

// ---- Every documented failure of every entry a failed checked call uses

// One failed checked call with one view, for each fault in turn: afterwards
// no lock is held, no file is open, no popup is up, no block or error
// information is left; the call returned lRc or ended the process with 999.
TEST(CheckedCallFaults, EachFaultLeavesNothingBehind) {
    using veltplat::fake::FaultCase;
    using veltplat::fake::FaultLoop;
    // Lives outside the lambdas because setup fills it by reference for each run, and its record
    // must stay valid until that run's scenario is over.
    VELT_VIEWER_VIEW view{};
    FaultLoop loop;
    // A failed close leaves nothing the library could do about it; the
    // file existence test runs only at the attach.
    loop.entries = {Entry::DosAllocSharedMem,  Entry::DosGiveSharedMem,   Entry::DosOpenQueue, Entry::DosWriteQueueWithin,
                    Entry::DosRequestMutexSem, Entry::DosReleaseMutexSem, Entry::DosOpen,      Entry::DosWrite,
                    Entry::DosDelete,          Entry::VioPopUp,           Entry::VioWrtTTY,    Entry::GetCh,
                    Entry::DosGetDateTime};
    // Runs before each fault. The library's state is global and would otherwise carry over from
    // the previous run, so it is reset and attached again to the new platform.
    loop.setup = [&](FakePlatform &fake) {
        velt::ResetProcessForTest();
        velt::FailCheckAllocForTest(0);
        fake.SetProcessId(kTracer);
        fake.SetModulePath(kProgram);
        ASSERT_EQ(velt::LibraryEntry(0x51, 0), 1u);
        VELT_FILTER_ENTRY entry{};
        VeltCopyField(entry.szPattern, VELT_PATH_SIZE, "<");
        entry.ulHighLevel = 10;
        fake.SetProcessId(kViewer);
        ASSERT_EQ(VeltCreateView(&view, "\\QUEUES\\FAULTS", 0, 1, &entry), NO_ERROR);
        fake.SetProcessId(kTracer);
        // More keys than a single report needs, since a fault can bring up a popup of its own
        // before the report asks.
        fake.ScriptKeys("cccc");
    };
    // The viewer ends, then the traced process: what is left must be nothing.
    auto endBoth = [&](FakePlatform &fake) {
        // The faults are cleared first so that the clean-up cannot run into the injected failure
        // and leave something behind that the call did not.
        fake.ClearFaults();
        fake.EndProcess(kViewer);
        fake.SetExitThrows(false);
        fake.RunExitList();
        velt::ResetProcessForTest();
    };
    loop.scenario = [&](FakePlatform &fake, const FaultCase &) {
        LONG l = 0;
        try {
            l = VELT_Check(7, "SaveLedger", "src/ledger.cpp", 88, 5, "rc = DosWrite()", kRc, 0, nullptr, 0);
        } catch (const ProcessExit &e) {
            EXPECT_EQ(e.result, 999u);
            // The same clean-up for a run that ended in an exit. The exception is then passed on,
            // so that the fault loop sees the run as one that ended the process.
            fake.ClearFaults();
            fake.EndProcess(kViewer);
            throw;
        }
        EXPECT_EQ(l, kRc);
        endBoth(fake);
    };
    veltplat::fake::FaultLoopResult result = veltplat::fake::RunFaultLoop(loop);
    // An entry that the scenario never reaches would have its failures counted as covered without
    // a single run, so it fails the test.
    for (Entry e : result.neverCalled) {
        ADD_FAILURE() << veltplat::fake::EntryName(e) << " is never called";
    }
    size_t exits = 0;
    for (const auto &run : result.runs) {
        SCOPED_TRACE(testing::Message() << veltplat::fake::EntryName(run.fault.entry) << " call " << run.fault.nth
                                        << " fails with " << run.fault.rc);
        EXPECT_TRUE(run.broken.empty()) << (run.broken.empty() ? "" : run.broken[0]);
        exits += run.exit ? 1 : 0;
    }
    // Guards against a loop that passes because it hardly ran: there must be more than 20 faults,
    // and at least one of them must let the call return.
    EXPECT_GT(result.runs.size(), 20u);
    EXPECT_LT(exits, result.runs.size()) << "most faults let the call go on";
}

} // namespace
