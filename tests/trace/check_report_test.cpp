// The report text of a failed checked call and the program name in it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "check_report.h"
#include "trace_test_data.h"

namespace {

// Value-initialised first, so szPmText, which the sample leaves alone, is an empty string, and the
// copied texts are followed by zero bytes.
VELT_ERROR_INFO SampleInfo() {
    VELT_ERROR_INFO info{};
    std::strcpy(info.szFunction, "LoadConfig");
    std::strcpy(info.szSourceFile, "src/config.cpp");
    info.lLine = 417;
    std::strcpy(info.szSource, "rc = DosOpen(pszName, &hf, &ulAction, 0, 0, 0x12, 0x40, 0)");
    info.lRc = 2;
    info.lCrtRc = 2;
    info.ulDosErr = 2;
    std::strcpy(info.szKernelText, "ERROR_FILE_NOT_FOUND [2]");
    std::strcpy(info.szCrtText, "No such file or directory [2]DosErr ERROR_FILE_NOT_FOUND [2]");
    info.ulTid = 3;
    info.ulPid = 4711;
    return info;
}

TEST(ReportText, MatchesTheExpectedBytes) {
    char text[velt::kReportTextSize] = {};
    velt::ComposeReportText(text, SampleInfo(), "editor", "C:\\VELT_007.LOG");
    std::string expected = ExpectedFile("report_text.txt");
    // Stops here on an empty expectation, since an empty report would otherwise compare equal to
    // it.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(std::string(text), expected);
}

// Long values are cut at 60 characters, the file name at 50; the lines stay.
TEST(ReportText, PrecisionLimitsCutLongValues) {
    VELT_ERROR_INFO info = SampleInfo();
    // The fills write no terminator of their own. They overwrite the sample's shorter texts and
    // rely on the zero bytes SampleInfo left behind them, so each count must stay below the size
    // of its array.
    std::memset(info.szFunction, 'f', 120);
    std::memset(info.szSourceFile, 'm', 259);
    std::memset(info.szSource, 's', 255);
    // Shown in hex as the 32-bit two's complement: 0x100000000 - 5 = 0xfffffffb.
    info.lRc = -5;
    std::memset(info.szKernelText, 'k', 127);
    std::memset(info.szPmText, 'p', 127);
    std::memset(info.szCrtText, 'c', 127);
    std::string program(200, 'x');
    std::string log(200, 'l');
    char text[velt::kReportTextSize] = {};
    velt::ComposeReportText(text, info, program.c_str(), log.c_str());
    std::string s = text;
    // The breaks on both sides make the match exact: with a limit of 60, a 61st character would
    // stand before the closing break and the search would find nothing.
    auto line = [](const std::string &label, const std::string &value) { return "\n\r" + label + value + "\n\r"; };
    EXPECT_NE(s.find(line("Program (Pid,Tid): ", std::string(60, 'x') + " (4711,3)")), std::string::npos);
    EXPECT_NE(s.find(line("Module (Line)    : ", std::string(50, 'm') + " (417)")), std::string::npos);
    EXPECT_NE(s.find(line("Function Name    : ", std::string(60, 'f'))), std::string::npos);
    EXPECT_NE(s.find(line("Source Line      : ", std::string(60, 's'))), std::string::npos);
    EXPECT_NE(s.find(line("Return Code      : ", "-5(dec) fffffffb(hex)")), std::string::npos);
    EXPECT_NE(s.find(line("Kernel RC text   : ", std::string(60, 'k'))), std::string::npos);
    EXPECT_NE(s.find(line("PM RC text       : ", std::string(60, 'p'))), std::string::npos);
    EXPECT_NE(s.find(line("CRT error text   : ", std::string(60, 'c'))), std::string::npos);
    EXPECT_NE(s.find(line("Logfile          : ", std::string(60, 'l'))), std::string::npos);
    EXPECT_LT(s.size(), velt::kReportTextSize);
}

// The name is what follows the last slash, backslash or drive colon, so D:EDIT.EXE gives EDIT.EXE.
// A path without any of them is its own name, and an empty or null one gives (n.a).
TEST(ReportText, ProgramName) {
    const struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"/usr/local/bin/editor", "editor"},
        {"C:\\APPS\\EDITOR.EXE", "EDITOR.EXE"},
        {"D:EDIT.EXE", "EDIT.EXE"},
        {"editor.bin", "editor.bin"},
        {"", "(n.a)"},
        {nullptr, "(n.a)"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(velt::ProgramName(c.path), c.name) << (c.path ? c.path : "null");
    }
}

} // namespace
