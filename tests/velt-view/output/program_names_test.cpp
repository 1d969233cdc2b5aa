// The senders' names: noted while a tracer runs, they outlast it, so that an
// output that comes to its messages after it ended still names it.
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "output/program_names.h"

namespace veltview {
namespace {

// A child that runs /bin/sleep until it is killed; its pid.
pid_t StartSleeper() {
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Until the exec is done the child is still this test program.
    for (int i = 0; i < 500 && ProgramOfProcess(static_cast<uint32_t>(pid)) != "sleep"; ++i) usleep(2000);
    return pid;
}

void EndAndReap(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

DecodedMessage From(uint32_t pid, const std::string &text = "a line", uint32_t level = 1) {
    DecodedMessage m;
    m.kind = MessageKind::Text;
    m.pid = pid;
    m.level = level;
    m.text = text;
    return m;
}

TEST(ProgramNames, ANameNotedWhileTheSenderRanOutlastsIt) {
    pid_t noted = StartSleeper();
    pid_t unnoted = StartSleeper();
    ASSERT_GT(noted, 0);
    ASSERT_GT(unnoted, 0);
    ProgramNames programs;
    programs.Note(From(static_cast<uint32_t>(noted)));
    EndAndReap(noted);
    EndAndReap(unnoted);
    EXPECT_EQ(programs.Of(static_cast<uint32_t>(noted)), "sleep");
    EXPECT_EQ(programs.Of(static_cast<uint32_t>(unnoted)), ""); // looked up only once it was gone
}

TEST(ProgramNames, AnInitNoticeTakesTheNameAgainAndOtherMessagesDoNot) {
    uint32_t self = static_cast<uint32_t>(getpid());
    ProgramNames programs;
    programs.Note(From(self));
    EXPECT_EQ(programs.Of(self), "velt_view_format_test");
    // The same pid, a name that a later lookup could not give: another line
    // keeps what was noted; the notice of a new process takes it again.
    pid_t child = StartSleeper();
    ASSERT_GT(child, 0);
    uint32_t pid = static_cast<uint32_t>(child);
    programs.Note(From(pid));
    EndAndReap(child);
    programs.Note(From(pid, "another line"));
    EXPECT_EQ(programs.Of(pid), "sleep");
    programs.Note(From(pid, "Initialise PCB performed", 0));
    EXPECT_EQ(programs.Of(pid), "");
}

} // namespace
} // namespace veltview
