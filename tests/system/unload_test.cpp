// The library loaded and unloaded at run time: the last unload leaves
// nothing behind, and a later load attaches and traces like a new process.
#include "system_fixture.h"

namespace systest {
namespace {

TEST_F(SystemTest, LoadTraceUnloadLoadTraceThenTheProgramsOwnFaultHandlerRuns) {
    Process *viewer = Viewer({"--json", "--view", "1-10,<"}, "view.json");
    Process p({VELT_RELOAD_PATH, VELT_LIBRARY_PATH}, Ns(), Path("reload.out"), Env());
    ASSERT_TRUE(p.Started());
    EXPECT_EQ(p.Wait(30000), 42) << "the program's own handler ends it; " << p.Stderr();
    EXPECT_EQ(ReadFile(Path("reload.out")), "load 1 running 1\nload 2 running 1\nleft 0\n") << p.Stderr();
    EXPECT_EQ(p.Stderr(), "") << "both loads attached";
    ASSERT_TRUE(WaitForLines(Path("view.json"), 20, 20000));
    std::map<std::string, int> got;
    for (const std::string &l : ReadLines(Path("view.json"))) {
        std::string text = JsonField(l, "text");
        if (text.rfind("p8 ", 0) == 0) got[text.substr(0, text.rfind(" n"))]++;
    }
    EXPECT_EQ(got["p8 t1"], 10) << "the first load traces";
    EXPECT_EQ(got["p8 t2"], 10) << "the second load traces";
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
}

} // namespace
} // namespace systest
