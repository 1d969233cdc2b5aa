// Each tool shows its version as the others do, and says why when its help
// or version text cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "support/program.h"

namespace {

struct Tool {
    const char *name;
    const char *path;
};

// HelpListsEveryEnd takes velt_view by its index 2, so a new tool goes at the end.
const Tool kTools[] = {{"vrex", VREX_PATH}, {"kerv_filt", KERV_FILT_PATH}, {"velt_view", VELT_VIEW_PATH}};

// gtest allows only letters, digits and underscores in these names, so they are kept apart from
// the names of the binaries, which BaseName takes from the paths.
std::string ToolName(const ::testing::TestParamInfo<Tool> &p) { return p.param.name; }

support::ProgramRun RunTool(const Tool &tool, std::vector<std::string> args, const char *stdoutPath = nullptr) {
    support::Program program(tool.path, std::move(args));
    if (stdoutPath != nullptr) program.stdoutPath = stdoutPath;
    return support::RunProgram(program);
}

// "/usr/bin/x" gives "x"; without a slash rfind gives npos, npos + 1 wraps to 0, and the whole
// string stays.
std::string BaseName(const char *path) {
    std::string s = path;
    return s.substr(s.rfind('/') + 1);
}

class EveryTool : public ::testing::TestWithParam<Tool> {};

TEST_P(EveryTool, VersionIsOneLineWithTheProjectVersion) {
    support::ProgramRun r = RunTool(GetParam(), {"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, BaseName(GetParam().path) + " (veltdiag) " DIAG_VERSION "\n");
}

TEST_P(EveryTool, UnwritableHelpOrVersionSaysWhy) {
    // Every write to /dev/full fails with ENOSPC, which is the reason that the expected message
    // ends with. Where the device is absent or not writable there is no such failure to provoke,
    // so the test is skipped.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
    for (const char *option : {"--help", "--version"}) {
        support::ProgramRun r = RunTool(GetParam(), {option}, "/dev/full");
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.err, BaseName(GetParam().path) + ": cannot write to standard output: No space left on device\n")
            << option;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, EveryTool, ::testing::ValuesIn(kTools), ToolName);

// The ends that the manual page lists are those of --help.
TEST(VeltView, HelpListsEveryEnd) {
    support::ProgramRun r = RunTool(kTools[2], {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *end : {"Ctrl-C", "SIGTERM", "SIGHUP", "--count"})
        EXPECT_NE(r.out.find(end), std::string::npos) << end;
}

} // namespace
