// Exit list, information blocks, module name, sleep, process end, time.
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/children.h"
#include "support/program.h"

// Runs the exit list, information blocks, module name, date, sleep and beep services through
// Api(). Cases that end a process or leave its session run in a child, which answers by exit
// status or by bytes in a pipe. For the exit list, the child stores the pipe's descriptor in
// g_pipe, registers routines that write one letter each, and ends; the parent compares the letters
// with the expected order. g_pipe must be set before a routine can run.
SUPPORT_OWN_LAYER("platproc");

namespace {

using support::Api;

// ---- Exit list --------------------------------------------------------------

int g_pipe = -1;

// Uses write() directly, so the letter is in the pipe at once and does not depend on a stdio flush
// at process end. A failed write shows up as a missing letter.
void Note(char c) { [[maybe_unused]] ssize_t w = write(g_pipe, &c, 1); }
// Writes 'x' for a reason other than TC_EXIT, which breaks the comparison with "BCA". Like the
// other routines that are meant to run, it ends with EXLST_EXIT to report itself finished.
void RoutineA(ULONG reason) {
    Note(reason == TC_EXIT ? 'A' : 'x');
    Api().DosExitList(EXLST_EXIT, RoutineA);
}
void RoutineB(ULONG) {
    Note('B');
    Api().DosExitList(EXLST_EXIT, RoutineB);
}
void RoutineC(ULONG) {
    Note('C');
    Api().DosExitList(EXLST_EXIT, RoutineC);
}
// Needs no EXLST_EXIT, because RegisterAll takes it off the list again; an 'R' in the output means
// the removal did not work.
void RoutineRemoved(ULONG) { Note('R'); }
// Removes C, which would run after it.
void RoutineRemovesC(ULONG) {
    Note('D');
    // Changes the list while it is being run, so C must be dropped before its turn comes.
    Api().DosExitList(EXLST_REMOVE, RoutineC);
    Api().DosExitList(EXLST_EXIT, RoutineRemovesC);
}

enum class End { Exit, DosExit, ReturnFromMainHelper, DosExitFromThread };

struct EndCase {
    const char *name;
    End how;
    int expectedCode;
};

// Bits 8 to 15 carry the invocation order, and lower values run first. Registered as A 0x70, B
// 0x10, C 0x30, the routines must run as "BCA", so registration order cannot pass by accident. The
// removed one, at 0x20, would have written its 'R' between B and C.
void RegisterAll() {
    ASSERT_EQ(Api().DosExitList(EXLST_ADD | (0x70u << 8), RoutineA), NO_ERROR);
    ASSERT_EQ(Api().DosExitList(EXLST_ADD | (0x10u << 8), RoutineB), NO_ERROR);
    ASSERT_EQ(Api().DosExitList(EXLST_ADD | (0x30u << 8), RoutineC), NO_ERROR);
    ASSERT_EQ(Api().DosExitList(EXLST_ADD | (0x20u << 8), RoutineRemoved), NO_ERROR);
    ASSERT_EQ(Api().DosExitList(EXLST_REMOVE, RoutineRemoved), NO_ERROR);
}

class ExitListEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ExitListEnd, RoutinesRunOnceInInvocationOrder) {
    const EndCase &c = GetParam();
    support::ChildRun run = support::RunWithPipe([&c](int fd) {
        g_pipe = fd;
        // A forked child inside the test cannot return from main, so this case replaces itself
        // with the helper program. g_pipe is lost in the exec, hence the descriptor number goes
        // along as text.
        if (c.how == End::ReturnFromMainHelper) {
            std::string fdText = std::to_string(fd);
            execl(PLATPROC_HELPER, PLATPROC_HELPER, "exitlist", fdText.c_str(), static_cast<char *>(nullptr));
            // Reached only if execl failed; 120 is none of the expected codes, so the failure is
            // visible in the status.
            _exit(120);
        }
        RegisterAll();
        switch (c.how) {
            case End::Exit: exit(5);
            case End::DosExit: Api().DosExit(EXIT_PROCESS, 999); break;
            // The first thread is blocked in join() here, so EXIT_PROCESS has to end the whole
            // process from the second one.
            case End::DosExitFromThread: std::thread([] { Api().DosExit(EXIT_PROCESS, 3); }).join(); break;
            default: break;
        }
        _exit(121); // DosExit came back
    });
    ASSERT_TRUE(WIFEXITED(run.status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(run.status), c.expectedCode) << c.name;
    EXPECT_EQ(run.written, "BCA") << c.name;
}

// An exit status keeps eight bits: 999 is 3 * 256 + 231, so the parent sees 231. All four ways of
// ending must give the same letters.
INSTANTIATE_TEST_SUITE_P(Ends, ExitListEnd,
                         ::testing::Values(EndCase{"exit", End::Exit, 5},
                                           // The result code as far as the system keeps it (999 & 0xFF).
                                           EndCase{"DosExit", End::DosExit, 999 & 0xFF},
                                           EndCase{"return", End::ReturnFromMainHelper, 0},
                                           EndCase{"thread", End::DosExitFromThread, 3}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST(ExitList, ARoutineMayRemoveALaterOne) {
    support::ChildRun run = support::RunWithPipe([](int fd) {
        g_pipe = fd;
        // D at 0x10 runs first and removes C at 0x30; B at 0x40 must still run, which gives "DB".
        Api().DosExitList(EXLST_ADD | (0x10u << 8), RoutineRemovesC);
        Api().DosExitList(EXLST_ADD | (0x30u << 8), RoutineC);
        Api().DosExitList(EXLST_ADD | (0x40u << 8), RoutineB);
        exit(0);
    });
    EXPECT_EQ(run.written, "DB");
}

void RoutineP(ULONG) {
    // True only in a process group leader. The registering child made itself one, while its own
    // child inherits the group and would write 'c'.
    Note(getpid() == getpgrp() ? 'P' : 'c');
    Api().DosExitList(EXLST_EXIT, RoutineP);
}

TEST(ExitList, ForkedChildDoesNotRunItsParentsRoutines) {
    support::ChildRun run = support::RunWithPipe([](int fd) {
        setpgid(0, 0); // tells the registering process from its child in the routine
        g_pipe = fd;
        Api().DosExitList(EXLST_ADD, RoutineP);
        pid_t grandchild = fork();
        if (grandchild == 0) {
            exit(0); // a normal end of a process that never registered anything
        }
        // Waiting first puts any stray 'c' in the pipe before this process writes its own 'P'.
        waitpid(grandchild, nullptr, 0);
        exit(0);
    });
    EXPECT_EQ(run.written, "P");
}

void EndAgainFromAtexit() { Api().DosExit(EXIT_PROCESS, 7); }
void QuietRoutine(ULONG) { Api().DosExitList(EXLST_EXIT, QuietRoutine); }

// An atexit handler that runs after the list (registered before the first
// routine) may still call DosExit: the process ends with its code.
TEST(ExitList, DosExitAfterTheListHasRunEndsTheProcess) {
    // A hang ends as SIGALRM.
    int status = support::RunForStatus(
        [] {
            std::atexit(EndAgainFromAtexit);
            Api().DosExitList(EXLST_ADD, QuietRoutine);
            exit(0);
        },
        20);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // The 7 comes from the handler's DosExit and must replace the 0 given to exit().
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(ExitList, RefusesWhatItCannotDo) {
    EXPECT_EQ(Api().DosExitList(EXLST_EXIT, RoutineA), ERROR_INVALID_FUNCTION); // not ending
    // The registrations in the other tests happen in child processes, so there is nothing here to
    // remove.
    EXPECT_EQ(Api().DosExitList(EXLST_REMOVE, RoutineRemoved), ERROR_INVALID_FUNCTION);
    EXPECT_EQ(Api().DosExitList(EXLST_ADD, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Api().DosExitList(7, RoutineA), ERROR_INVALID_FUNCTION);
    // Has a bit set above the low sixteen, which is refused with a different error than the
    // unknown function code 7 above.
    EXPECT_EQ(Api().DosExitList(0x10001u, RoutineA), ERROR_INVALID_PARAMETER);
}

// ---- Information blocks and module name -------------------------------------

TEST(InfoBlocks, IdsOfProcessAndThreads) {
    TIB *tib = nullptr;
    PIB *pib = nullptr;
    ASSERT_EQ(Api().DosGetInfoBlocks(&tib, &pib), NO_ERROR);
    ASSERT_NE(tib, nullptr);
    ASSERT_NE(pib, nullptr);
    EXPECT_EQ(pib->pib_ulpid, static_cast<PID>(getpid()));
    EXPECT_EQ(pib->pib_ulppid, static_cast<PID>(getppid()));
    EXPECT_NE(pib->pib_ultype, PT_PM);
    EXPECT_EQ(tib->tib_ptib2->tib2_ultid, 1u); // the first thread

    // Each thread asks twice to show that its id stays the same. The join comes before the
    // comparison, so plain variables are enough.
    TID other = 0, again = 0;
    std::thread([&] {
        TIB *t = nullptr;
        Api().DosGetInfoBlocks(&t, nullptr);
        other = t->tib_ptib2->tib2_ultid;
        Api().DosGetInfoBlocks(&t, nullptr);
        again = t->tib_ptib2->tib2_ultid;
    }).join();
    EXPECT_GT(other, 1u);
    EXPECT_EQ(other, again);
}

// The exception report asks for both from a signal handler: neither may
// allocate, nor take a lock, nor open anything, even on its first call.
TEST(InfoBlocks, InformationAndModuleNameAreSafeInASignalHandler) {
#ifdef PLATPROC_SIGNAL_SAFE_HELPER
    support::ProgramRun r = support::RunProgram(support::Program(PLATPROC_SIGNAL_SAFE_HELPER));
    // The helper prints its findings on one line, used below as the failure message.
    std::string line = r.out.substr(0, r.out.find('\n'));
    ASSERT_FALSE(line.empty()) << r.err;
    EXPECT_TRUE(r.signal == 0 && r.status == 0) << line;
    EXPECT_NE(line.find("allocs=0 "), std::string::npos) << line;
#else
    GTEST_SKIP() << "the sanitizers own malloc";
#endif
}

TEST(InfoBlocks, ForkedChildSeesItsOwnIds) {
    PIB *pib = nullptr;
    // Fills the parent's block before the fork, so a child that merely kept the inherited ids
    // would be caught.
    ASSERT_EQ(Api().DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
    support::ChildRun run = support::RunWithPipe([](int fd) {
        PIB *p = nullptr;
        Api().DosGetInfoBlocks(nullptr, &p);
        // The child's getpid() travels as the third value, giving the parent something to compare
        // the reported id with.
        PID ids[3] = {p->pib_ulpid, p->pib_ulppid, static_cast<PID>(getpid())};
        [[maybe_unused]] ssize_t w = write(fd, ids, sizeof ids);
    });
    PID ids[3] = {};
    ASSERT_EQ(run.written.size(), sizeof ids);
    std::memcpy(ids, run.written.data(), sizeof ids);
    EXPECT_EQ(ids[0], ids[2]) << "the child's own id";
    EXPECT_EQ(ids[1], static_cast<PID>(getpid()));
}

TEST(InfoBlocks, WithoutTerminalTheProcessIsDetached) {
    int status = support::RunForStatus([] {
        // setsid() fails for a process group leader, which a freshly forked child is not.
        setsid(); // no controlling terminal any more
        PIB *p = nullptr;
        Api().DosGetInfoBlocks(nullptr, &p);
        _exit(p->pib_ultype == PT_DETACHED ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

std::string SelfExe() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    // readlink() adds no terminator, so the length comes from its result; a failure gives an empty
    // string.
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

TEST(ModuleName, FullPathOfTheExecutable) {
    PIB *pib = nullptr;
    ASSERT_EQ(Api().DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
    char name[260];
    ASSERT_EQ(Api().DosQueryModuleName(pib->pib_hmte, sizeof name, name), NO_ERROR);
    EXPECT_EQ(std::string(name), SelfExe());
    EXPECT_EQ(name[0], '/');
}

TEST(ModuleName, BufferMustHoldPathAndTerminator) {
    PIB *pib = nullptr;
    Api().DosGetInfoBlocks(nullptr, &pib);
    std::string exe = SelfExe();
    ULONG exact = static_cast<ULONG>(exe.size() + 1);
    std::string buf(exact + 8, 'x');
    // For a path of 10 characters, exact is 11 and the buffer holds 19 bytes of 'x'. Size 11 must
    // succeed; size 10 below must clear buf[0] and leave buf[10] alone.
    ASSERT_EQ(Api().DosQueryModuleName(pib->pib_hmte, exact, buf.data()), NO_ERROR);
    EXPECT_EQ(std::string(buf.c_str()), exe);
    // One short: no part of the path, but a terminated buffer, and nothing behind it touched.
    buf.assign(exact + 8, 'x');
    EXPECT_EQ(Api().DosQueryModuleName(pib->pib_hmte, exact - 1, buf.data()), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[exact - 1], 'x');
    EXPECT_EQ(Api().DosQueryModuleName(pib->pib_hmte, 0, buf.data()), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(Api().DosQueryModuleName(pib->pib_hmte + 1000, exact, buf.data()), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Api().DosQueryModuleName(pib->pib_hmte, exact, nullptr), ERROR_INVALID_PARAMETER);
}

// ---- Time -------------------------------------------------------------------

TEST(DateTime, MatchesTheLocalClock) {
    DATETIME dt{};
    // Two readings bracket the call, so the seconds checked below have a lower and an upper bound.
    time_t before = time(nullptr);
    ASSERT_EQ(Api().DosGetDateTime(&dt), NO_ERROR);
    time_t after = time(nullptr);
    tm lt{};
    localtime_r(&before, &lt);
    EXPECT_LT(dt.hundredths, 100);
    EXPECT_EQ(dt.year, lt.tm_year + 1900);
    EXPECT_EQ(dt.month, lt.tm_mon + 1);
    EXPECT_EQ(dt.day, lt.tm_mday);
    EXPECT_EQ(dt.weekday, lt.tm_wday);
    // Minutes west of UTC, the opposite sign of tm_gmtoff: an offset of +3600 seconds gives -60.
    EXPECT_EQ(dt.timezone, -lt.tm_gmtoff / 60);
    long secs = dt.hours * 3600L + dt.minutes * 60L + dt.seconds;
    long want = lt.tm_hour * 3600L + lt.tm_min * 60L + lt.tm_sec;
    EXPECT_LE(want, secs);
    EXPECT_LE(secs, want + static_cast<long>(after - before) + 1);
    EXPECT_EQ(Api().DosGetDateTime(nullptr), ERROR_INVALID_PARAMETER);
}

TEST(DateTime, HundredthsMove) {
    DATETIME a{}, b{};
    Api().DosGetDateTime(&a);
    Api().DosSleep(30);
    Api().DosGetDateTime(&b);
    long ta = ((a.hours * 60L + a.minutes) * 60L + a.seconds) * 100L + a.hundredths;
    long tb = ((b.hours * 60L + b.minutes) * 60L + b.seconds) * 100L + b.hundredths;
    if (tb < ta) {
        // From 23:59:59.99 (8639999) to 00:00:00.02 (2), adding 8640000 gives a difference of 3.
        tb += 24L * 3600L * 100L; // midnight passed
    }
    // 30 ms are three hundredths; asking for two leaves room for rounding.
    EXPECT_GE(tb - ta, 2);
}

TEST(Sleep, WaitsAtLeastTheTimeAndZeroYields) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Api().DosSleep(0), NO_ERROR);
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(Api().DosSleep(40), NO_ERROR);
    auto t2 = std::chrono::steady_clock::now();
    // A yield, not a sleep (generous: a loaded machine may not run us again soon).
    EXPECT_LT(t1 - t0, std::chrono::milliseconds(1000));
    EXPECT_GE(t2 - t1, std::chrono::milliseconds(40));
}

TEST(Beep, ReturnsWhenTheToneEnds) {
    // Without a terminal there is no bell, but the duration still passes.
    int status = support::RunForStatus([] {
        setsid();
        auto t0 = std::chrono::steady_clock::now();
        APIRET rc = Api().DosBeep(200, 60);
        auto dt = std::chrono::steady_clock::now() - t0;
        // Return code and duration are folded into one exit status, which is what the parent
        // checks.
        _exit(rc == NO_ERROR && dt >= std::chrono::milliseconds(60) ? 0 : 1);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
