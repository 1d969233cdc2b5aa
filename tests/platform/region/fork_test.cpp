// Forked children: each is a process of its own to the layer.
#include "support/children.h"

namespace ipc {
using namespace support;
namespace {

int g_note = -1; // write end of a pipe to the forking process
// Each process counts in its own copy after the fork: the child's reaches 1 + 10 = 11 and the
// parent's stays 0.
int g_hookRuns = 0;

void Send(uint32_t v) { [[maybe_unused]] ssize_t w = write(g_note, &v, sizeof v); }

void Hook() {
    // Runs before any other call of the new child: the layer already
    // answers for the child itself.
    ++g_hookRuns;
    PIB *pib = nullptr;
    bool ok = Api().DosGetInfoBlocks(nullptr, &pib) == NO_ERROR && pib->pib_ulpid == PID(getpid()) &&
              pib->pib_ulppid == PID(getppid()) && Api().ProcessAlive(PID(getpid())) == 1;
    // The result goes out as a word, since a hook returns nothing: 1 when the layer already knows
    // the child's own pid and parent and calls it alive.
    Send(ok ? 1 : 0);
}
// Adds 10 where Hook adds 1, so the sum tells which hook ran how often: 11 is once each, 12 would
// be Hook twice.
void OtherHook() { g_hookRuns += 10; }
// Each N makes a function with an address of its own, so the fillers count as different hooks.
template <int N>
void FillerHook() {}
void ParentsRoutine(ULONG) {
    // Would put a second word in the pipe, so the forking process would read 8 bytes where it
    // expects 4.
    Send(0xDEAD);
    Api().DosExitList(EXLST_EXIT, ParentsRoutine);
}

// The trace library attaches again from its hook: a call that registers the
// child (a keeper thread, a slot of its own) works inside fork.
APIRET g_hookQueueRc = 0xFFFF;
HQUEUE g_hookQueue = 0;
// The pid in the name keeps the queue apart from other children's. The return code is left in a
// global for the code after fork to check; its start value is no success, so a hook that never ran
// fails the test.
void AttachInChild() {
    char name[48];
    std::snprintf(name, sizeof name, "\\QUEUES\\HOOK%d", static_cast<int>(getpid()));
    g_hookQueueRc = Api().DosCreateQueue(&g_hookQueue, QUE_FIFO, name);
}

class ForkTest : public RegionTest {};

TEST_F(ForkTest, TheHooksRunInTheChildOnceEachAndTheParentsExitListStaysBehind) {
    EXPECT_CHILD_OK(Run([] {
        CHILD_RC(api.SetAfterForkHook(nullptr), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.SetAfterForkHook(Hook), NO_ERROR);
        CHILD_RC(api.SetAfterForkHook(OtherHook), NO_ERROR);
        CHILD_RC(api.SetAfterForkHook(Hook), NO_ERROR); // kept once
        PFNAFTERFORK fillers[] = {FillerHook<1>, FillerHook<2>, FillerHook<3>,
                                  FillerHook<4>, FillerHook<5>, FillerHook<6>};
        for (PFNAFTERFORK f : fillers) {
            CHILD_RC(api.SetAfterForkHook(f), NO_ERROR);
        }
        // Hook, OtherHook and the six fillers make eight different hooks; the ninth is refused.
        CHILD_RC(api.SetAfterForkHook(FillerHook<7>), ERROR_TOO_MANY_HANDLES);
        CHILD_RC(api.DosExitList(EXLST_ADD, ParentsRoutine), NO_ERROR);
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\FORKPARENT"), NO_ERROR);

        int fds[2];
        CHILD_CHECK(pipe(fds) == 0);
        // Set before the fork, because Hook writes to it while fork is still running in the child.
        g_note = fds[1];
        pid_t child = fork();
        CHILD_CHECK(child >= 0);
        // The child ends through exit, which runs exit handlers, so an exit list carried over from
        // the parent would show itself.
        if (child == 0) {
            // The parent's routine must not run at this end.
            exit(g_hookRuns == 11 ? 0 : 1);
        }
        int status = 0;
        CHILD_CHECK(waitpid(child, &status, 0) == child);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(fds[1]);
        // Room for four words, so that a word too many is seen. The child has been reaped and this
        // process's write end is closed, so the read cannot block even when nothing was sent.
        uint32_t words[4] = {};
        ssize_t n = read(fds[0], words, sizeof words);
        CHILD_CHECK(n == 4 && words[0] == 1);
        CHILD_CHECK(g_hookRuns == 0);
        // The parent's queue is still its own.
        CHILD_RC(api.DosWriteQueue(hq, 1, 0, nullptr, 0), NO_ERROR);
        return 0;
    }));
}

TEST_F(ForkTest, AHookMayAttachTheChildAgain) {
    EXPECT_CHILD_OK(Run([] {
        HQUEUE mine = 0;
        CHILD_RC(api.DosCreateQueue(&mine, QUE_FIFO, "\\QUEUES\\BEFORE"), NO_ERROR);
        CHILD_RC(api.SetAfterForkHook(AttachInChild), NO_ERROR);
        // The child ends with std::exit, which flushes stdio; text still buffered here would be
        // printed by both processes.
        std::fflush(nullptr);
        pid_t child = fork();
        CHILD_CHECK(child >= 0);
        if (child == 0) {
            // The hook ran before fork returned, so the queue exists by now. The element must come
            // back with the child's pid as its sender, not the parent's.
            bool ok = g_hookQueueRc == NO_ERROR && api.DosWriteQueue(g_hookQueue, 3, 0, nullptr, 0) == NO_ERROR;
            REQUESTDATA req{};
            ULONG cb = 0;
            PVOID p = nullptr;
            ok = ok && api.DosReadQueue(g_hookQueue, &req, &cb, &p, 0, nullptr) == NO_ERROR && req.ulData == 3 &&
                 req.pid == PID(getpid());
            std::exit(ok ? 0 : 1);
        }
        int status = 0;
        CHILD_CHECK(waitpid(child, &status, 0) == child);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        CHILD_RC(api.DosWriteQueue(mine, 1, 0, nullptr, 0), NO_ERROR);
        return 0;
    }));
}

// ---- A parent and its forked child both trace ------------------------------

enum class ChildEnd { Exit, DosExit, Kill };

int g_endNotes = -1; // write end of the notes pipe to the test
bool g_childHooked = false;
// Registered before the fork, so the test also shows that the child does not inherit it: the note
// must appear once, from the parent. The closing EXLST_EXIT call ends the routine and lets the
// exit go on.
void NoteP(ULONG) {
    [[maybe_unused]] ssize_t w = write(g_endNotes, "P", 1);
    Api().DosExitList(EXLST_EXIT, NoteP);
}
void NoteC(ULONG) {
    [[maybe_unused]] ssize_t w = write(g_endNotes, "c", 1);
    Api().DosExitList(EXLST_EXIT, NoteC);
}
void MarkChild() { g_childHooked = true; }

constexpr ULONG kLineFlags = 0x357;
constexpr ULONG kLineSize = 64;

// One trace line: a block of its own, given to the reader, queued to it,
// and the sender's access given up.
int SendLine(HQUEUE hq, PID reader, const char *text) {
    PVOID b = nullptr;
    CHILD_RC(api.DosAllocSharedMem(&b, nullptr, kLineSize, kLineFlags), NO_ERROR);
    std::snprintf(static_cast<char *>(b), kLineSize, "%s", text);
    // Giving comes before queuing, because the reader may take the element at once and needs its
    // access by then. Freeing comes last, because a process that gave up its access can no longer
    // give the block.
    CHILD_RC(api.DosGiveSharedMem(b, reader, PAG_READ | PAG_WRITE), NO_ERROR);
    CHILD_RC(api.DosWriteQueue(hq, 0, kLineSize, b, 0), NO_ERROR);
    CHILD_RC(api.DosFreeMem(b), NO_ERROR);
    return 0;
}

class ForkedTracerTest : public RegionTest, public ::testing::WithParamInterface<ChildEnd> {};

TEST_P(ForkedTracerTest, TheParentIsUnharmedByItsChildsEnd) {
    const ChildEnd how = GetParam();
    Pipe readerUp;
    Pipe lines;
    pid_t reader = Spawn([&] {
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\VIEW"), NO_ERROR);
        readerUp.Send(1);
        for (uint32_t n = 0; n < 3; ++n) {
            REQUESTDATA req{};
            ULONG cb = 0;
            PVOID p = nullptr;
            CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 20000, nullptr), NO_ERROR);
            const char *text = static_cast<const char *>(p);
            // Turns the text into a number the test can compare: "P1" is 1, "C1" is 2, "P2" is 3,
            // and a line starting with neither letter is 0.
            lines.Send(text[0] == 'P' ? (text[1] == '1' ? 1u : 3u) : (text[0] == 'C' ? 2u : 0u));
            CHILD_RC(api.DosFreeMem(p), NO_ERROR);
        }
        // Stays alive so that its queue remains until the test ends it; Kill expects to find it
        // running.
        pause();
        return 0;
    });
    ASSERT_EQ(readerUp.Get(), 1u);
    int notes[2];
    ASSERT_EQ(pipe(notes), 0);
    PID readerPid = static_cast<PID>(reader);
    pid_t parent = Spawn([&] {
        close(notes[0]);
        g_endNotes = notes[1];
        CHILD_RC(api.SetAfterForkHook(MarkChild), NO_ERROR);
        CHILD_RC(api.DosExitList(EXLST_ADD, NoteP), NO_ERROR);
        HQUEUE own = 0;
        CHILD_RC(api.DosCreateQueue(&own, QUE_FIFO, "\\QUEUES\\PARENT"), NO_ERROR);
        PID owner = 0;
        HQUEUE view = 0;
        CHILD_RC(api.DosOpenQueue(&owner, &view, "\\QUEUES\\VIEW"), NO_ERROR);
        if (int rc = SendLine(view, readerPid, "P1")) {
            return rc;
        }
        // Created owned, by the last argument: the child's release must fail with ERROR_NOT_OWNER,
        // and the parent's release after the child's end must still succeed.
        HMTX m = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &m, DC_SEM_SHARED, 1), NO_ERROR);

        int sync[2];
        CHILD_CHECK(pipe(sync) == 0);
        std::fflush(nullptr);
        pid_t child = fork();
        CHILD_CHECK(child >= 0);
        // A failed check in here returns into the child's copy of Spawn, which exits with that
        // code, so the child never runs the parent's part below.
        if (child == 0) {
            // The child: a process of its own that traces too.
            CHILD_CHECK(g_childHooked);
            CHILD_RC(api.DosExitList(EXLST_ADD, NoteC), NO_ERROR);
            // None of the parent's handles or holdings are its own.
            CHILD_RC(api.DosReadQueue(own, nullptr, nullptr, nullptr, 0, nullptr), ERROR_INVALID_PARAMETER);
            REQUESTDATA req{};
            ULONG cb = 0;
            PVOID p = nullptr;
            // With null pointers the arguments were refused first; with good ones it is the handle
            // itself that is not valid in the child.
            CHILD_RC(api.DosReadQueue(own, &req, &cb, &p, 0, nullptr), ERROR_QUE_INVALID_HANDLE);
            CHILD_RC(api.DosReleaseMutexSem(m), ERROR_NOT_OWNER);
            HQUEUE mine = 0;
            CHILD_RC(api.DosCreateQueue(&mine, QUE_FIFO, "\\QUEUES\\CHILD"), NO_ERROR);
            HQUEUE cview = 0;
            CHILD_RC(api.DosOpenQueue(&owner, &cview, "\\QUEUES\\VIEW"), NO_ERROR);
            if (int rc = SendLine(cview, readerPid, "C1")) {
                return rc;
            }
            // Neither given nor freed, so the child ends while still holding a block.
            PVOID kept = nullptr;
            CHILD_RC(api.DosAllocSharedMem(&kept, nullptr, kLineSize, kLineFlags), NO_ERROR);
            // Sent only after "C1" is queued and the child holds its queue and block, so a SIGKILL
            // cannot come too early and "P2" always follows "C1".
            [[maybe_unused]] ssize_t w = write(sync[1], "k", 1);
            switch (how) {
                case ChildEnd::Exit: std::exit(0);
                case ChildEnd::DosExit: api.DosExit(EXIT_PROCESS, 0); break;
                case ChildEnd::Kill: pause(); break;
            }
            // Reached only if DosExit or pause comes back; the parent then sees status 9 and fails
            // the check.
            _exit(9);
        }
        // With this end closed, a child that fails before its "k" gives the read below an end of
        // file instead of leaving it to wait.
        close(sync[1]);
        char k = 0;
        CHILD_CHECK(read(sync[0], &k, 1) == 1 && k == 'k');
        if (how == ChildEnd::Kill) {
            kill(child, SIGKILL);
        }
        int status = 0;
        CHILD_CHECK(waitpid(child, &status, 0) == child);
        CHILD_CHECK(how == ChildEnd::Kill ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0);
        CHILD_CHECK(!g_childHooked);

        // The child's queue went with it; the parent's own things did not.
        CHILD_CHECK(api.ProcessAlive(PID(child)) == 0);
        HQUEUE gone = 0;
        CHILD_RC(api.DosOpenQueue(&owner, &gone, "\\QUEUES\\CHILD"), ERROR_QUE_NAME_NOT_EXIST);
        CHILD_RC(api.DosWriteQueue(own, 5, 0, nullptr, 0), NO_ERROR);
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID p = nullptr;
        CHILD_RC(api.DosReadQueue(own, &req, &cb, &p, 0, nullptr), NO_ERROR);
        CHILD_CHECK(req.ulData == 5);
        CHILD_RC(api.DosReleaseMutexSem(m), NO_ERROR);
        if (int rc = SendLine(view, readerPid, "P2")) {
            return rc;
        }
        // Returning would lead to Spawn's _exit, which skips exit handlers, and NoteP would not
        // write its note.
        std::exit(0);
    });
    // The read loop below ends only when every write end is closed. The reader was forked before
    // this pipe existed and holds none.
    close(notes[1]);
    EXPECT_EQ(lines.Get(), 1u);
    EXPECT_EQ(lines.Get(), 2u);
    EXPECT_EQ(lines.Get(), 3u);
    EXPECT_EQ(Wait(parent), 0);
    std::string seen;
    char buf[16];
    ssize_t n;
    while ((n = read(notes[0], buf, sizeof buf)) > 0) {
        seen.append(buf, size_t(n));
    }
    close(notes[0]);
    // The child is reaped before the parent exits, so its note comes first. SIGKILL lets no exit
    // routine run, which leaves the parent's note alone.
    EXPECT_EQ(seen, how == ChildEnd::Kill ? "P" : "cP");
    Kill(reader);
}

// Indexed by the enum's value, so the names must keep the order of ChildEnd: Kill is 2 and gives
// "SIGKILL".
std::string EndName(const ::testing::TestParamInfo<ChildEnd> &row) {
    static const char *const kNames[] = {"exit", "DosExit", "SIGKILL"};
    return kNames[static_cast<int>(row.param)];
}

INSTANTIATE_TEST_SUITE_P(Ends, ForkedTracerTest, ::testing::Values(ChildEnd::Exit, ChildEnd::DosExit, ChildEnd::Kill),
                         EndName);

} // namespace
} // namespace ipc
