// Forked children: each is a process of its own to the layer.
#include "ipc_util.h"

namespace ipc {
namespace {

int g_note = -1; // write end of a pipe to the forking process
int g_hookRuns = 0;

void Send(uint32_t v) { [[maybe_unused]] ssize_t w = write(g_note, &v, sizeof v); }

void Hook() {
    // Runs before any other call of the new child: the layer already
    // answers for the child itself.
    ++g_hookRuns;
    PIB *pib = nullptr;
    bool ok = Api().DosGetInfoBlocks(nullptr, &pib) == NO_ERROR && pib->pib_ulpid == PID(getpid()) &&
              pib->pib_ulppid == PID(getppid()) && Api().ProcessAlive(PID(getpid())) == 1;
    Send(ok ? 1 : 0);
}
void OtherHook() { g_hookRuns += 10; }
template <int N>
void FillerHook() {}
void ParentsRoutine(ULONG) {
    Send(0xDEAD);
    Api().DosExitList(EXLST_EXIT, ParentsRoutine);
}

class ForkTest : public RegionTest {};

TEST_F(ForkTest, TheHooksRunInTheChildOnceEachAndTheParentsExitListStaysBehind) {
    EXPECT_CHILD_OK(Run([] {
        const PLATFORMAPI &api = Api();
        CHILD_RC(api.SetAfterForkHook(nullptr), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.SetAfterForkHook(Hook), NO_ERROR);
        CHILD_RC(api.SetAfterForkHook(OtherHook), NO_ERROR);
        CHILD_RC(api.SetAfterForkHook(Hook), NO_ERROR); // kept once
        PFNAFTERFORK fillers[] = {FillerHook<1>, FillerHook<2>, FillerHook<3>,
                                  FillerHook<4>, FillerHook<5>, FillerHook<6>};
        for (PFNAFTERFORK f : fillers) {
            CHILD_RC(api.SetAfterForkHook(f), NO_ERROR);
        }
        CHILD_RC(api.SetAfterForkHook(FillerHook<7>), ERROR_TOO_MANY_HANDLES);
        CHILD_RC(api.DosExitList(EXLST_ADD, ParentsRoutine), NO_ERROR);
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\FORKPARENT"), NO_ERROR);

        int fds[2];
        CHILD_CHECK(pipe(fds) == 0);
        g_note = fds[1];
        pid_t child = fork();
        CHILD_CHECK(child >= 0);
        if (child == 0) {
            // The parent's routine must not run at this end.
            exit(g_hookRuns == 11 ? 0 : 1);
        }
        int status = 0;
        CHILD_CHECK(waitpid(child, &status, 0) == child);
        CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(fds[1]);
        uint32_t words[4] = {};
        ssize_t n = read(fds[0], words, sizeof words);
        CHILD_CHECK(n == 4 && words[0] == 1);
        CHILD_CHECK(g_hookRuns == 0);
        // The parent's queue is still its own.
        CHILD_RC(api.DosWriteQueue(hq, 1, 0, nullptr, 0), NO_ERROR);
        return 0;
    }));
}

} // namespace
} // namespace ipc
