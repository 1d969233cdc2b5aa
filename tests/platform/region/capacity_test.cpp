// A full queue and a used-up pool make the writer wait for room while the
// reader lives, up to the capacity wait, instead of failing at once.
#include "support/children.h"

namespace ipc {
using namespace support;
namespace {

constexpr ULONG kRing = 4096;          // elements a queue holds
constexpr ULONG kMessageFlags = 0x357; // giveable
constexpr ULONG kLargest = 1u << 20;   // only the largest class fits
constexpr int kLargestBlocks = 4;      // and it has this many

class CapacityTest : public RegionTest {
protected:
    // A reader that creates the queue, says so, waits for `go`, then reads
    // `count` elements.
    pid_t SpawnReader(Pipe &ready, Pipe &go, uint32_t count) {
        return Spawn([&ready, &go, count] {
            HQUEUE hq = 0;
            CHILD_RC(Api().DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\FULL"), NO_ERROR);
            ready.Send(static_cast<uint32_t>(getpid()));
            CHILD_CHECK(go.Get(30000) == 1);
            for (uint32_t i = 0; i < count; ++i) {
                REQUESTDATA req{};
                ULONG cb = 0;
                PVOID p = nullptr;
                CHILD_RC(Api().DosReadQueue(hq, &req, &cb, &p, 10000, nullptr), NO_ERROR);
                CHILD_CHECK(req.ulData == i);
            }
            pause();
            return 0;
        });
    }
};

// Fills the ring of the reader's queue from this process.
int FillRing(HQUEUE &hq) {
    PID owner = 0;
    CHILD_RC(Api().DosOpenQueue(&owner, &hq, "\\QUEUES\\FULL"), NO_ERROR);
    for (ULONG i = 0; i < kRing; ++i) {
        CHILD_RC(Api().DosWriteQueue(hq, i, 0, nullptr, 0), NO_ERROR);
    }
    return 0;
}

TEST_F(CapacityTest, AWriterToAFullQueueWaitsForItsReader) {
    Pipe ready;
    Pipe go;
    pid_t reader = SpawnReader(ready, go, kRing + 1);
    ASSERT_NE(ready.Get(), 0xFFFFFFFFu);
    Pipe filled;
    pid_t writer = Spawn([&] {
        PlatSetCapacityWait(10000);
        HQUEUE hq = 0;
        if (int rc = FillRing(hq)) {
            return rc;
        }
        filled.Send(1);
        uint64_t t0 = NowMs();
        CHILD_RC(Api().DosWriteQueue(hq, kRing, 0, nullptr, 0), NO_ERROR);
        CHILD_CHECK(NowMs() - t0 >= 150); // it did wait for the reader
        return 0;
    });
    ASSERT_EQ(filled.Get(), 1u);
    usleep(200 * 1000);
    go.Send(1);
    EXPECT_EQ(Wait(writer), 0);
    Kill(reader);
}

TEST_F(CapacityTest, AFullQueueFailsAfterTheBoundWhileItsReaderSleeps) {
    Pipe ready;
    Pipe go;
    pid_t reader = SpawnReader(ready, go, 0);
    ASSERT_NE(ready.Get(), 0xFFFFFFFFu);
    EXPECT_CHILD_OK(Run([] {
        PlatSetCapacityWait(300);
        HQUEUE hq = 0;
        if (int rc = FillRing(hq)) {
            return rc;
        }
        uint64_t t0 = NowMs();
        CHILD_RC(Api().DosWriteQueue(hq, kRing, 0, nullptr, 0), ERROR_QUE_NO_MEMORY);
        uint64_t waited = NowMs() - t0;
        CHILD_CHECK(waited >= 300 && waited < 3000);
        return 0;
    }));
    Kill(reader);
}

TEST_F(CapacityTest, AReaderThatDiesEndsTheWriterWait) {
    Pipe ready;
    Pipe go;
    pid_t reader = SpawnReader(ready, go, 0);
    ASSERT_NE(ready.Get(), 0xFFFFFFFFu);
    Pipe filled;
    pid_t writer = Spawn([&] {
        PlatSetCapacityWait(20000);
        HQUEUE hq = 0;
        if (int rc = FillRing(hq)) {
            return rc;
        }
        filled.Send(1);
        uint64_t t0 = NowMs();
        CHILD_RC(Api().DosWriteQueue(hq, kRing, 0, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
        CHILD_CHECK(NowMs() - t0 < 5000); // long before the bound
        return 0;
    });
    ASSERT_EQ(filled.Get(), 1u);
    usleep(100 * 1000);
    Kill(reader);
    EXPECT_EQ(Wait(writer), 0);
}

// The largest class runs out: the next allocation waits until a block is
// freed, and fails after the bound when none is.
TEST_F(CapacityTest, AGiveableAllocationWaitsForAFreedBlock) {
    Pipe held;
    Pipe release;
    pid_t holder = Spawn([&] {
        PVOID blocks[kLargestBlocks] = {};
        for (auto &b : blocks) {
            CHILD_RC(Api().DosAllocSharedMem(&b, nullptr, kLargest, kMessageFlags), NO_ERROR);
        }
        held.Send(1);
        CHILD_CHECK(release.Get(30000) == 1);
        CHILD_RC(Api().DosFreeMem(blocks[2]), NO_ERROR);
        pause();
        return 0;
    });
    ASSERT_EQ(held.Get(), 1u);
    EXPECT_CHILD_OK(Run([] {
        PlatSetCapacityWait(200);
        PVOID p = nullptr;
        uint64_t t0 = NowMs();
        CHILD_RC(Api().DosAllocSharedMem(&p, nullptr, kLargest, kMessageFlags), ERROR_NOT_ENOUGH_MEMORY);
        CHILD_CHECK(NowMs() - t0 >= 200);
        // Larger than every class: nothing to wait for, however long the wait.
        PlatSetCapacityWait(20000);
        t0 = NowMs();
        CHILD_RC(Api().DosAllocSharedMem(&p, nullptr, kLargest + 1, kMessageFlags), ERROR_NOT_ENOUGH_MEMORY);
        CHILD_CHECK(NowMs() - t0 < 5000);
        return 0;
    }));
    Pipe waiting;
    pid_t waiter = Spawn([&] {
        PlatSetCapacityWait(10000);
        waiting.Send(1);
        PVOID p = nullptr;
        uint64_t t0 = NowMs();
        CHILD_RC(Api().DosAllocSharedMem(&p, nullptr, kLargest, kMessageFlags), NO_ERROR);
        CHILD_CHECK(NowMs() - t0 >= 150);
        return 0;
    });
    ASSERT_EQ(waiting.Get(), 1u);
    usleep(200 * 1000);
    release.Send(1);
    EXPECT_EQ(Wait(waiter), 0);
    Kill(holder);
}

// The wait's setting from the environment, and a value that is no number of
// milliseconds: said once, and the default taken.
TEST_F(CapacityTest, TheWaitComesFromTheEnvironment) {
    Pipe ready;
    Pipe go;
    pid_t reader = SpawnReader(ready, go, 0);
    ASSERT_NE(ready.Get(), 0xFFFFFFFFu);
    EXPECT_CHILD_OK(Run([] {
        setenv("VELTPLAT_CAPACITY_WAIT_MS", "250", 1);
        HQUEUE hq = 0;
        if (int rc = FillRing(hq)) {
            return rc;
        }
        uint64_t t0 = NowMs();
        CHILD_RC(Api().DosWriteQueue(hq, kRing, 0, nullptr, 0), ERROR_QUE_NO_MEMORY);
        uint64_t waited = NowMs() - t0;
        CHILD_CHECK(waited >= 250 && waited < 4000);
        return 0;
    }));
    Kill(reader);
}

TEST_F(CapacityTest, AnUnusableWaitSettingIsSaidOnceAndTheDefaultTaken) {
    Pipe ready;
    Pipe go;
    pid_t reader = SpawnReader(ready, go, kRing + 1);
    ASSERT_NE(ready.Get(), 0xFFFFFFFFu);
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    Pipe filled;
    pid_t writer = Spawn([&] {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        setenv("VELTPLAT_CAPACITY_WAIT_MS", "soon", 1);
        HQUEUE hq = 0;
        if (int rc = FillRing(hq)) {
            return rc;
        }
        filled.Send(1);
        // Not 0: the default wait outlasts the reader's stop.
        CHILD_RC(Api().DosWriteQueue(hq, kRing, 0, nullptr, 0), NO_ERROR);
        return 0;
    });
    close(err[1]);
    ASSERT_EQ(filled.Get(), 1u);
    usleep(200 * 1000);
    go.Send(1);
    EXPECT_EQ(Wait(writer), 0);
    std::string said;
    char buf[256];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) {
        said.append(buf, size_t(n));
    }
    close(err[0]);
    size_t first = said.find("VELTPLAT_CAPACITY_WAIT_MS");
    EXPECT_NE(first, std::string::npos) << said;
    EXPECT_EQ(said.find("VELTPLAT_CAPACITY_WAIT_MS", first + 1), std::string::npos) << said;
    Kill(reader);
}

} // namespace
} // namespace ipc
