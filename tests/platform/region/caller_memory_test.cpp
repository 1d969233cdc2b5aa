// Out values land in caller memory only after every lock is released: a
// guarded fault there, resumed by a jump, leaves the layer usable.
#include "support/children.h"

#include <csetjmp>

namespace ipc {
using namespace support;
namespace {

struct Resume {
    EXCEPTIONREGISTRATIONRECORD head;
    sigjmp_buf env;
};

ULONG JumpBack(EXCEPTIONREPORTRECORD *, EXCEPTIONREGISTRATIONRECORD *reg, CONTEXTRECORD *, PVOID) {
    siglongjmp(reinterpret_cast<Resume *>(reg)->env, 1);
}

using CallerMemoryTest = RegionTest;

TEST_F(CallerMemoryTest, AFaultOnAnOutValueLeavesNoLockHeld) {
    EXPECT_CHILD_OK(Run([] {
        // An out value the caller cannot write, and an in value it cannot read.
        void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        CHILD_CHECK(page != MAP_FAILED);
        static Resume resume;
        resume.head.ExceptionHandler = JumpBack;
        CHILD_RC(api.DosSetExceptionHandler(&resume.head), NO_ERROR);

        PVOID heap = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&heap, nullptr, 8192, 0x113), NO_ERROR);
        CHILD_RC(api.DosSubSetMem(heap, DOSSUB_INIT | DOSSUB_SERIALIZE, 8192), NO_ERROR);

        int faults = 0;
        if (sigsetjmp(resume.env, 1) == 0) {
            api.DosCreateQueue(static_cast<HQUEUE *>(page), QUE_FIFO, "\\QUEUES\\LOST");
        } else {
            ++faults;
        }
        if (sigsetjmp(resume.env, 1) == 0) {
            api.DosSubAllocMem(heap, static_cast<PVOID *>(page), 64);
        } else {
            ++faults;
        }
        CHILD_CHECK(faults == 2);
        // Without a terminal the popup may fail before it reads the flags.
        if (sigsetjmp(resume.env, 1) == 0) {
            api.VioPopUp(static_cast<USHORT *>(page), 0);
        }
        CHILD_RC(api.DosUnsetExceptionHandler(&resume.head), NO_ERROR);

        // The same services again, from the same thread, at once.
        uint64_t t0 = NowMs();
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\AFTER"), NO_ERROR);
        PVOID p = nullptr;
        CHILD_RC(api.DosSubAllocMem(heap, &p, 64), NO_ERROR);
        USHORT wait = VP_NOWAIT;
        APIRET rc = api.VioPopUp(&wait, 0);
        CHILD_CHECK(rc == ERROR_VIO_DETACHED || rc == NO_ERROR);
        if (rc == NO_ERROR) {
            api.VioEndPopUp(0);
        }
        CHILD_CHECK(NowMs() - t0 < 2000);
        return 0;
    }));
}

} // namespace
} // namespace ipc
