// The Critical Error dialog: its template, its data block, and its
// procedure run by a scripted user over the test platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "check_alloc.h"
#include "dialog.h"
#include "veltplat_fake.hpp"

namespace {

using veltplat::fake::DialogRecord;
using veltplat::fake::Entry;
using veltplat::fake::FakePlatform;
using veltplat::fake::PressButton;
using veltplat::fake::PressEnter;
using veltplat::fake::PressEscape;

// Checks the Critical Error dialog in three layers: the static template, the texts built from an
// error info block, and a whole run in which the fake platform plays the user. A run allocates the
// data block, sounds the tones and opens the dialog with that block as its create parameter. The
// procedure then fills the controls, centres the window and turns the pressed button into a
// result. A script of steps must be set before the run that uses it, and the fake keeps a record
// of each dialog for the checks.
constexpr HMODULE kModule = 0x51;

// A complete failure of a file open. The PM text is left empty by the zero initialisation, so the
// tests can check that a missing text gives an empty box.
VELT_ERROR_INFO SampleInfo() {
    VELT_ERROR_INFO info{};
    std::strcpy(info.szFunction, "LoadConfig");
    std::strcpy(info.szSourceFile, "src/config.cpp");
    info.lLine = 417;
    std::strcpy(info.szSource, "rc = DosOpen(pszName, &hf)");
    info.lRc = 2;
    std::strcpy(info.szKernelText, "ERROR_FILE_NOT_FOUND [2]");
    std::strcpy(info.szCrtText, "No such file [2]");
    info.ulTid = 3;
    info.ulPid = 4711;
    return info;
}

TEST(CriticalErrorTemplate, AbortIsTheDefaultAndFirstInTheKeyboardOrder) {
    const DLGTEMPLATE &t = velt::kCriticalErrorDialog;
    ASSERT_EQ(t.idDlg, 2001u);
    ASSERT_EQ(t.cItems, 18u);
    // Item 0 is the frame and the other 17 are its controls, so the loop below starts at 1.
    const DLGTITEM &frame = t.paItems[0];
    EXPECT_EQ(frame.ulClass, WC_FRAME);
    EXPECT_EQ(frame.flFrame, FCF_TITLEBAR) << "a title bar only: no system menu, no Close";
    EXPECT_STREQ(frame.pszText, "Critical Error");
    unsigned defaults = 0;
    for (ULONG i = 1; i < t.cItems; ++i) {
        const DLGTITEM &item = t.paItems[i];
        SCOPED_TRACE(item.pszText);
        EXPECT_TRUE(item.flStyle & WS_VISIBLE);
        // Enter presses the default button, so there must be exactly one and it must be Abort. The
        // count is checked after the loop, since a second default would otherwise go unnoticed.
        if (item.ulClass == WC_BUTTON && (item.flStyle & BS_DEFAULT)) {
            ++defaults;
            EXPECT_EQ(item.id, velt::kIdAbort);
        }
        bool groupBox = item.ulClass == WC_STATIC && (item.flStyle & SS_GROUPBOX);
        // A group box must name a font and no other control may, which the comparison of the two
        // conditions checks in both directions.
        EXPECT_EQ(item.pszFont != nullptr, groupBox);
        if (groupBox) {
            EXPECT_STREQ(item.pszFont, "8.System VIO");
        }
        // Every control lies within the frame.
        EXPECT_LE(item.x + item.cx, frame.cx + 1);
        EXPECT_LE(item.y + item.cy, frame.cy);
    }
    EXPECT_EQ(defaults, 1u);
    // The order of the items is the order in which the keyboard reaches the buttons, so moving an
    // entry in the template changes how the dialog behaves.
    EXPECT_EQ(t.paItems[1].id, velt::kIdAbort);
    EXPECT_EQ(t.paItems[2].id, velt::kIdIgnore);
    EXPECT_EQ(t.paItems[3].id, velt::kIdHelp);
    EXPECT_STREQ(t.paItems[8].pszText, "Error Log:");
    EXPECT_EQ(t.paItems[8].id, velt::kIdHelp) << "the label shares the Help button's id";
}

TEST(CriticalErrorData, TextsOfTheFields) {
    velt::CriticalErrorDialogData data{};
    velt::FillCriticalErrorDialogData(data, SampleInfo(), "C:\\VELT_007.LOG", "editor");
    EXPECT_STREQ(data.szTitle, "Critical Error in editor [Pid:4711,Tid:3]");
    // The return code appears in decimal and as eight hex digits, so 2 reads as 2(0x00000002).
    EXPECT_STREQ(data.szFunctionRc, "LoadConfig [RC=2(0x00000002)]");
    EXPECT_STREQ(data.szModuleLine, "src/config.cpp [Line No:417]");
    EXPECT_STREQ(data.szSource, "rc = DosOpen(pszName, &hf)");
    EXPECT_STREQ(data.szKernelText, "ERROR_FILE_NOT_FOUND [2]");
    EXPECT_STREQ(data.szPmText, "");
    EXPECT_STREQ(data.szCrtText, "No such file [2]");
    EXPECT_STREQ(data.szLogFile, "C:\\VELT_007.LOG");
    HWND hwndDlg = data.hwndDlg; // a packed field: read it, never bind to it
    EXPECT_EQ(hwndDlg, 0u);
}

// Long names give way, so the numbers behind them stay readable.
TEST(CriticalErrorData, LongTextsAreCutKeepingTheirNumbers) {
    VELT_ERROR_INFO info = SampleInfo();
    std::memset(info.szFunction, 'f', 120);
    std::memset(info.szSourceFile, 'm', 259);
    info.lRc = -1;
    // Written as a subtraction because 2147483648 does not fit into an int. It is the longest line
    // number that can occur, with 11 characters.
    info.lLine = -2147483647 - 1;
    velt::CriticalErrorDialogData data{};
    std::string program(200, 'p');
    velt::FillCriticalErrorDialogData(data, info, "C:\\VELT_001.LOG", program.c_str());
    std::string pid = " [Pid:4711,Tid:3]", rc = " [RC=-1(0xffffffff)]", line = " [Line No:-2147483648]";
    // The title holds 63 characters. The fixed start takes 18 and the numbers 17, so 28 of the 200
    // letters of the program name remain.
    EXPECT_EQ(std::string(data.szTitle), "Critical Error in " + std::string(63 - 18 - pid.size(), 'p') + pid);
    // The suffix has 20 characters, which leaves 100 of the 120 letters. In the next check 22 of
    // 259 go to the line number and 237 remain.
    EXPECT_EQ(std::string(data.szFunctionRc), std::string(120 - rc.size(), 'f') + rc);
    EXPECT_EQ(std::string(data.szModuleLine), std::string(259 - line.size(), 'm') + line);
}

class DialogRun : public testing::Test {
protected:
    ULONG Run(const VELT_ERROR_INFO &info = SampleInfo()) {
        return velt::RunCriticalErrorDialog(info, "C:\\VELT_007.LOG", "editor", kModule);
    }
    // The expectation does not stop the test when it fails, so an empty record is returned instead
    // of reading from an empty list.
    DialogRecord Only() {
        auto dialogs = fake_.Dialogs();
        EXPECT_EQ(dialogs.size(), 1u);
        return dialogs.empty() ? DialogRecord{} : dialogs[0];
    }
    FakePlatform fake_;
};

TEST_F(DialogRun, StartFillsTheTextsAndCentresTheDialog) {
    fake_.SetScreenSize(1024, 768);
    fake_.SetDialogSize(571, 373);
    fake_.ScriptDialog({PressButton(velt::kIdIgnore)});
    EXPECT_EQ(Run(), velt::kDialogIgnore);
    DialogRecord d = Only();
    EXPECT_EQ(d.parent, HWND_DESKTOP);
    EXPECT_EQ(d.owner, HWND_DESKTOP);
    EXPECT_EQ(d.hmod, kModule);
    EXPECT_EQ(d.idDlg, 2001u);
    EXPECT_EQ(d.pTemplate, &velt::kCriticalErrorDialog);
    // The null result of the initialisation leaves the focus to the system, which puts it on
    // Abort, as the next check shows.
    EXPECT_EQ(d.initResult, nullptr) << "the system sets the focus";
    EXPECT_EQ(d.focusId, velt::kIdAbort);
    EXPECT_EQ(d.title, "Critical Error in editor [Pid:4711,Tid:3]");
    EXPECT_EQ(d.itemTexts[velt::kIdModuleLine], "src/config.cpp [Line No:417]");
    EXPECT_EQ(d.itemTexts[velt::kIdFunctionRc], "LoadConfig [RC=2(0x00000002)]");
    EXPECT_EQ(d.itemTexts[velt::kIdSource], "rc = DosOpen(pszName, &hf)");
    EXPECT_EQ(d.itemTexts[velt::kIdKernelText], "ERROR_FILE_NOT_FOUND [2]");
    EXPECT_EQ(d.itemTexts[velt::kIdPmText], "") << "no PM error: the box stays empty";
    EXPECT_EQ(d.itemTexts[velt::kIdCrtText], "No such file [2]");
    EXPECT_EQ(d.itemTexts[velt::kIdLogFile], "C:\\VELT_007.LOG");
    // Half of (1024 - 571) and of (768 - 373), the fraction dropped.
    EXPECT_EQ(d.x, 226);
    EXPECT_EQ(d.y, 197);
    EXPECT_TRUE(d.shown);
    const veltplat::fake::WindowCall *pos = nullptr;
    const veltplat::fake::WindowCall *word = nullptr;
    for (const auto &c : d.calls) {
        if (c.entry == "WinSetWindowPos") {
            // Still null at the first hit. A second positioning call would fail here, and would
            // mean that the dialog could be seen before it is in its place.
            EXPECT_EQ(pos, nullptr) << "moved and shown with one call";
            pos = &c;
        }
        if (c.entry == "WinSetWindowPtr") {
            word = &c;
        }
    }
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->flags, 0x0Au);
    EXPECT_EQ(pos->other, HWND_TOP);
    EXPECT_EQ(pos->cx, 0);
    EXPECT_EQ(pos->cy, 0);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(word->id, static_cast<ULONG>(QWL_USER));
    // The procedure gets the block only once, at creation, and has to store it with the window to
    // find it again for later messages.
    EXPECT_EQ(word->pointer, d.pCreateParams) << "the data block is kept with the window";
}

TEST_F(DialogRun, ADialogLargerThanTheScreenIsCentredTowardsZero) {
    fake_.SetScreenSize(800, 600);
    fake_.SetDialogSize(1001, 603);
    fake_.ScriptDialog({PressButton(velt::kIdIgnore)});
    Run();
    DialogRecord d = Only();
    // (800 - 1001) / 2 is -100.5 and (600 - 603) / 2 is -1.5. Integer division drops the fraction
    // and gives -100 and -1, where a right shift would give -101 and -2.
    EXPECT_EQ(d.x, -100);
    EXPECT_EQ(d.y, -1);
}

TEST_F(DialogRun, TonesBeforeTheDialog) {
    fake_.ScriptDialog({PressButton(velt::kIdIgnore)});
    Run();
    auto beeps = fake_.Beeps();
    ASSERT_EQ(beeps.size(), 3u);
    EXPECT_EQ(beeps[0].frequency, 200u);
    EXPECT_EQ(beeps[0].duration, 80u);
    EXPECT_EQ(beeps[1].frequency, 230u);
    EXPECT_EQ(beeps[1].duration, 120u);
    EXPECT_EQ(beeps[2].frequency, 300u);
    EXPECT_EQ(beeps[2].duration, 150u);
}

struct Answer {
    const char *what;
    std::vector<veltplat::fake::DialogStep> steps;
    ULONG result;
    // How many steps the dialog took before it closed. It tells a dialog that stayed open after a
    // step from one that ended too early with the same result.
    unsigned stepsDone;
    unsigned helpBoxes;
};

TEST_F(DialogRun, OnlyAbortAndIgnoreEndTheDialog) {
    // In the last row the script runs out while the dialog is still open, and the result is
    // neither Abort nor Ignore.
    const Answer answers[] = {
        {"Ignore", {PressButton(velt::kIdIgnore)}, velt::kDialogIgnore, 1, 0},
        {"Abort", {PressButton(velt::kIdAbort)}, velt::kDialogAbort, 1, 0},
        {"Enter at once: the default button", {PressEnter()}, velt::kDialogAbort, 1, 0},
        {"Escape stays open", {PressEscape(), PressButton(velt::kIdIgnore)}, velt::kDialogIgnore, 2, 0},
        {"Help stays open", {PressButton(velt::kIdHelp), PressButton(velt::kIdAbort)}, velt::kDialogAbort, 2, 1},
        {"other commands are ignored",
         {PressButton(velt::kIdLogFile), PressButton(DID_OK), PressButton(0), PressButton(velt::kIdIgnore)},
         velt::kDialogIgnore,
         4,
         0},
        {"nobody answers", {PressEscape(), PressButton(velt::kIdHelp)}, velt::kDialogOther, 2, 1},
    };
    for (const Answer &a : answers) {
        SCOPED_TRACE(a.what);
        fake_.ScriptDialog(a.steps);
        EXPECT_EQ(Run(), a.result);
        // The fake keeps the dialogs of the earlier rows as well, so the one just run is the last.
        DialogRecord d = fake_.Dialogs().back();
        EXPECT_EQ(d.stepsDone, a.stepsDone);
        ASSERT_EQ(d.messageBoxes.size(), a.helpBoxes);
        if (a.helpBoxes) {
            const auto &box = d.messageBoxes[0];
            EXPECT_EQ(box.parent, HWND_DESKTOP);
            // The dialog owns its help box, while the parent is the desktop, so the box is not
            // confined to the dialog's area.
            EXPECT_EQ(box.owner, d.hwnd);
            EXPECT_EQ(box.text, "Select Abort to end the application or Ignore to ignore the error and continue.");
            EXPECT_EQ(box.caption, "Help for Critical Error Dialog");
            EXPECT_EQ(box.id, 0u);
            EXPECT_EQ(box.style, 0x4030u);
        }
    }
}

TEST_F(DialogRun, ADialogThatCannotBeCreatedGivesThree) {
    // The system's error value is not passed on: the caller gets the same result as for a dialog
    // that nobody answered.
    fake_.Fail(Entry::WinDlgBox, 1, DID_ERROR);
    EXPECT_EQ(Run(), velt::kDialogOther);
    EXPECT_TRUE(fake_.Dialogs().empty());
}

TEST_F(DialogRun, NoDataBlockMeansNoDialog) {
    // Makes the first allocation fail. The data block is allocated before anything is heard or
    // shown, so neither tones nor a call for the dialog may follow.
    velt::FailCheckAllocForTest(1);
    EXPECT_EQ(Run(), velt::kDialogOther);
    EXPECT_EQ(fake_.Calls(Entry::WinDlgBox), 0u);
    EXPECT_TRUE(fake_.Beeps().empty());
}

} // namespace
