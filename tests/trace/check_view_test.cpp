// A failed checked call as a running velt-view shows it: the check notice
// and the error info block under its field names, sent before the report
// asks anybody.
#include <string>
#include <vector>

#include "system_fixture.h"

#ifndef VELT_CHECK_HELPER
#error "VELT_CHECK_HELPER must name the checked-call helper"
#endif

namespace {

using systest::JsonField;
using systest::JsonNumber;
using systest::Process;
using systest::ReadFile;
using systest::ReadLines;

class CheckView : public systest::SystemTest {
protected:
    // The helper in the test's namespace, its log files under the test's folder.
    int RunHelper(const std::string &what, pid_t *pid = nullptr) {
        Process helper({VELT_CHECK_HELPER, what}, Ns(), Path("helper.out"), {"XDG_STATE_HOME=" + Path("state")});
        if (pid) {
            *pid = helper.Pid();
        }
        return helper.Wait(60000);
    }
    std::string LogFile(int n) const {
        char name[32];
        std::snprintf(name, sizeof name, "/VELT_%03d.LOG", n);
        return ReadFile(Path("state") + "/velt/" + Ns() + name);
    }
};

TEST_F(CheckView, ASucceededCallIsOneNotice) {
    Process *viewer = Viewer({"--json", "--count", "1", "--view", "1-10,<"}, "view.json");
    EXPECT_EQ(RunHelper("done"), 0);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
    std::vector<std::string> lines = ReadLines(Path("view.json"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(JsonField(lines[0], "type"), "check");
    EXPECT_EQ(JsonNumber(lines[0], "serial"), 6u);
    EXPECT_EQ(JsonNumber(lines[0], "level"), 5u);
    EXPECT_EQ(JsonField(lines[0], "text"), "OpenLedger (src/ledger.cpp[12]) - done");
    EXPECT_EQ(LogFile(1), "") << "no log entry";
}

// Nobody takes the failure over and nobody can be asked: the viewer has
// both messages, the log has the entry, and the program ends with 999.
TEST_F(CheckView, AFailedCallIsTheNoticeAndTheBlockByName) {
    Process *viewer = Viewer({"--json", "--count", "2", "--view", "1-10,<"}, "view.json");
    pid_t pid = 0;
    EXPECT_EQ(RunHelper("fail", &pid), 999 & 0xFF);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
    std::vector<std::string> lines = ReadLines(Path("view.json"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(JsonField(lines[0], "type"), "check");
    EXPECT_EQ(JsonNumber(lines[0], "serial"), 7u);
    EXPECT_EQ(JsonField(lines[0], "text"), "SaveLedger (src/ledger.cpp[88]) - failed");
    const std::string &block = lines[1];
    EXPECT_EQ(JsonField(block, "type"), "errorinfo");
    EXPECT_EQ(JsonNumber(block, "seq"), JsonNumber(lines[0], "seq") + 1) << "right behind the notice";
    EXPECT_EQ(JsonNumber(block, "serial"), 0u);
    EXPECT_EQ(JsonNumber(block, "level"), 0u);
    EXPECT_EQ(JsonField(block, "szFunction"), "SaveLedger");
    EXPECT_EQ(JsonField(block, "szSourceFile"), "src/ledger.cpp");
    EXPECT_EQ(JsonNumber(block, "lLine"), 88u);
    EXPECT_EQ(JsonField(block, "szSource"), "rc = DosWrite(hf, pv, cb, &cbDone)");
    EXPECT_EQ(JsonNumber(block, "lRc"), 112u);
    EXPECT_EQ(JsonNumber(block, "lCrtRc"), 28u);
    EXPECT_EQ(JsonNumber(block, "ulDosErr"), 112u);
    EXPECT_EQ(JsonField(block, "szPmText"), "");
    EXPECT_EQ(JsonField(block, "szKernelText"), "ERROR_DISK_FULL [112]");
    EXPECT_EQ(JsonField(block, "szCrtText"), "No space left on device [28]DosErr ERROR_DISK_FULL [112]");
    EXPECT_EQ(JsonNumber(block, "ulPid"), static_cast<uint64_t>(pid));
    EXPECT_EQ(JsonNumber(block, "ulPid"), JsonNumber(block, "pid"));
    EXPECT_EQ(JsonNumber(block, "ulTid"), JsonNumber(block, "tid"));
    EXPECT_EQ(LogFile(1).rfind("C:\\VELT_001.LOG-Entry written at ", 0), 0u);
}

} // namespace
