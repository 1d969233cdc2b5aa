// The region itself: one per user and namespace, private, fresh after its
// last user, at one fixed address, and robust against damage.
#include "support/case_name.h"
#include "support/children.h"

#include <sys/stat.h>

#include "linux/region.h"

namespace ipc {
using namespace support;
namespace {

namespace lnx = veltplat::lnx;

// Drives one shared-memory region from several processes and checks what each of them sees. A test
// forks children that attach by calling the API. The parent judges their exit codes and, in some
// tests, looks at the region and lock files by name. Pipes set the order: a child reports once its
// state is in place, then blocks until it is released or killed. Most assertions about the region
// rest on that order, because a region's life depends on which users are attached at that moment.
class SegmentTest : public RegionTest {
protected:
    // Fills the shared segment in a child that then waits to be killed.
    pid_t SpawnWriterOfSegment(Pipe &ready) {
        // Memory, queue and mutex are all in place before the send, so a parent that has received
        // the handle knows there is something to lose. The child then sits in pause() and never
        // reaches a normal end, so a kill leaves no chance for exit-time cleanup.
        return Spawn([&] {
            PVOID seg = nullptr;
            CHILD_RC(api.GetSharedSegment(&seg, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
            std::memset(seg, 0x5A, PLAT_SHARED_SEGMENT_SIZE);
            HQUEUE hq = 0;
            CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\OLD"), NO_ERROR);
            HMTX m = 0;
            CHILD_RC(api.DosCreateMutexSem(nullptr, &m, DC_SEM_SHARED, 1), NO_ERROR);
            ready.Send(m);
            pause();
            return 0;
        });
    }
};

TEST_F(SegmentTest, ARegionWhoseLastUserWasKilledIsFreshForTheNext) {
    Pipe ready;
    pid_t a = SpawnWriterOfSegment(ready);
    HMTX m = ready.Get();
    // All ones stands for no handle received. Going on would test a region the writer may never
    // have filled.
    ASSERT_NE(m, 0xFFFFFFFFu);
    Kill(a);
    EXPECT_CHILD_OK(Run([m] {
        PVOID seg = nullptr;
        CHILD_RC(api.GetSharedSegment(&seg, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
        // The pointer must fit in 31 bits: 0x7FFFFFFF would pass, 0x80000000 would not.
        CHILD_CHECK(reinterpret_cast<uintptr_t>(seg) < 0x80000000u);
        const unsigned char *b = static_cast<const unsigned char *>(seg);
        // The writer filled the whole segment with 0x5A, so a single byte left over from the old
        // region is enough to fail here.
        for (size_t i = 0; i < PLAT_SHARED_SEGMENT_SIZE; ++i) {
            CHILD_CHECK(b[i] == 0);
        }
        HQUEUE hq = 0;
        PID pid = 0;
        CHILD_RC(api.DosOpenQueue(&pid, &hq, "\\QUEUES\\OLD"), ERROR_QUE_NAME_NOT_EXIST);
        // The open takes the handle through a pointer, and a by-value capture is const inside this
        // lambda, hence the local copy. With no name given, the dead writer's handle is all there
        // is to look up, and a fresh region must not know it.
        HMTX old = m;
        CHILD_RC(api.DosOpenMutexSem(nullptr, &old), ERROR_INVALID_HANDLE);
        return 0;
    }));
}

TEST_F(SegmentTest, TheSegmentLivesOnWhileAnyUserLives) {
    Pipe ready;
    Pipe toStayer;
    // A second user keeps the region while the writer dies.
    pid_t stayer = Spawn([&] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        toStayer.Get(30000);
        return 0;
    });
    // The stayer has to be attached before the writer is killed. Otherwise the writer would be the
    // last user, the next one would get a zeroed segment, and the 0x5A checks below would fail.
    usleep(100 * 1000);
    pid_t a = SpawnWriterOfSegment(ready);
    ASSERT_NE(ready.Get(), 0xFFFFFFFFu);
    Kill(a);
    EXPECT_CHILD_OK(Run([] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
        // First and last byte together show that the old contents survived over the full length.
        CHILD_CHECK(static_cast<unsigned char *>(seg)[0] == 0x5A);
        CHILD_CHECK(static_cast<unsigned char *>(seg)[PLAT_SHARED_SEGMENT_SIZE - 1] == 0x5A);
        // The killed owner's queue is gone all the same.
        HQUEUE hq = 0;
        PID pid = 0;
        CHILD_RC(Api().DosOpenQueue(&pid, &hq, "\\QUEUES\\OLD"), ERROR_QUE_NAME_NOT_EXIST);
        // One byte more than the segment holds is already refused, and so is a missing result
        // pointer.
        CHILD_RC(Api().GetSharedSegment(&seg, PLAT_SHARED_SEGMENT_SIZE + 1), ERROR_INVALID_PARAMETER);
        CHILD_RC(Api().GetSharedSegment(nullptr, 4), ERROR_INVALID_PARAMETER);
        return 0;
    }));
    // The stayer is released only now, because the checks above need it attached while they run.
    toStayer.Send(1);
    EXPECT_EQ(Wait(stayer), 0);
}

TEST_F(SegmentTest, TheRegionBelongsToTheUserWithMode0600) {
    Pipe ready;
    Pipe done;
    // This child stays attached while the parent inspects the files, since the last user to end
    // normally takes both names away.
    pid_t a = Spawn([&] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        ready.Send(1);
        done.Get();
        return 0;
    });
    ASSERT_EQ(ready.Get(), 1u);
    for (const std::string &name : {RegionName(), LockName()}) {
        struct stat st {};
        ASSERT_EQ(stat(name.c_str(), &st), 0) << name;
        // The mask drops the file type but keeps setuid, setgid and sticky along with the
        // permissions: 0100600 becomes 0600, while a stray special bit would still show.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(st.st_uid, geteuid()) << name;
    }
    done.Send(1);
    EXPECT_EQ(Wait(a), 0);
}

class RemovalTest : public RegionTest {
protected:
    // True if either name is left. Expecting false therefore demands that both are gone, while
    // expecting true is met by one of them.
    bool Present() const {
        struct stat st {};
        return stat(RegionName().c_str(), &st) == 0 || stat(LockName().c_str(), &st) == 0;
    }
};

// The last user that ends normally removes the region and its lock; a user
// that ends earlier leaves them to the others.
TEST_F(RemovalTest, TheLastUserOutRemovesTheRegionAndItsLock) {
    Pipe up;
    Pipe endA;
    Pipe endB;
    // Makes a child body bound to its own end pipe, so the two users can be released one at a
    // time. Both bodies report through the same up pipe, which works because the second is spawned
    // only after the first has reported.
    auto user = [&](Pipe &end) {
        return [&] {
            HQUEUE hq = 0;
            char name[32];
            // The pid keeps the two users' queue names apart. Nine characters, up to ten digits
            // and the terminator make 20 bytes, well within 32.
            std::snprintf(name, sizeof name, "\\QUEUES\\U%d", static_cast<int>(getpid()));
            CHILD_RC(Api().DosCreateQueue(&hq, QUE_FIFO, name), NO_ERROR);
            up.Send(1);
            CHILD_CHECK(end.Get(30000) == 1);
            std::exit(0); // a normal end, with the library's own end
        };
    };
    pid_t a = Spawn(user(endA));
    ASSERT_EQ(up.Get(), 1u);
    pid_t b = Spawn(user(endB));
    ASSERT_EQ(up.Get(), 1u);
    ASSERT_TRUE(Present());
    endA.Send(1);
    // Waiting first guarantees that the exit work of this user is over before the names are looked
    // at.
    EXPECT_EQ(Wait(a), 0);
    EXPECT_TRUE(Present()) << "removed while another user still had it";
    endB.Send(1);
    EXPECT_EQ(Wait(b), 0);
    EXPECT_FALSE(Present()) << "the last user left the region behind";
    // The next user starts a fresh one.
    EXPECT_CHILD_OK(Run([] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        return 0;
    }));
}

// A user whose region was removed by hand before its end leaves nothing
// behind either (no new lock object for a region that is gone).
TEST_F(RemovalTest, AUserOfARegionRemovedByHandLeavesNothing) {
    Pipe up;
    Pipe end;
    pid_t a = Spawn([&] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        up.Send(1);
        CHILD_CHECK(end.Get(30000) == 1);
        std::exit(0);
    });
    ASSERT_EQ(up.Get(), 1u);
    Unlink();
    end.Send(1);
    EXPECT_EQ(Wait(a), 0);
    // The lock counts here too, so a lock file created anew during the child's exit would fail the
    // test.
    EXPECT_FALSE(Present());
}

// A forked child is a user of its own: its parent's end does not take the
// region from under it.
TEST_F(RemovalTest, AForkedChildKeepsTheRegionAfterItsParentEnds) {
    Pipe childPid;
    Pipe endChild;
    pid_t parent = Spawn([&] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        // A marker for later: a process that reads 0x77 is in this same region, while a fresh one
        // would read 0.
        static_cast<unsigned char *>(seg)[0] = 0x77;
        // Output still buffered at the fork would be copied into the child and written twice, as
        // both processes end through std::exit.
        std::fflush(nullptr);
        pid_t child = fork();
        CHILD_CHECK(child >= 0);
        if (child == 0) {
            CHILD_CHECK(endChild.Get(30000) == 1);
            // Still the region that new users attach to.
            std::exit(static_cast<unsigned char *>(seg)[0] == 0x77 ? 0 : 3);
        }
        // The test process did not fork this grandchild, so it learns the pid only from this
        // message.
        childPid.Send(static_cast<uint32_t>(child));
        std::exit(0);
    });
    // A failed receive, all ones, turns into -1 in the cast and is stopped by the check that
    // follows.
    pid_t child = static_cast<pid_t>(childPid.Get());
    ASSERT_GT(child, 0);
    // The parent's exit must be complete before Present() can say whether it took the region
    // along.
    EXPECT_EQ(Wait(parent), 0);
    EXPECT_TRUE(Present()) << "the parent removed the region its child still uses";
    EXPECT_CHILD_OK(Run([] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        CHILD_CHECK(static_cast<unsigned char *>(seg)[0] == 0x77);
        return 0;
    }));
    endChild.Send(1);
    // The grandchild is not ours to wait for: watch the names go.
    uint64_t deadline = NowMs() + 10000;
    // Polls every 2 ms for at most 10 seconds, so a grandchild that never cleans up fails the test
    // instead of hanging it.
    while (Present() && NowMs() < deadline) {
        usleep(2000);
    }
    EXPECT_FALSE(Present());
    kill(child, SIGKILL);
}

// Objects that someone else prepared under the region's name are refused.
class ForeignRegionTest : public RegionTest, public ::testing::WithParamInterface<int> {};

// Kinds 0 to 2 prepare the region's name, 3 and 4 the lock's. Kinds 2 and 4 plant a link, 0 makes
// a file with the wrong mode, and 1 and 3 make one with another owner. Kind 3, for example, picks
// LockName(), skips the link and the mode branch, and ends at fchown.
TEST_P(ForeignRegionTest, IsRefused) {
    int kind = GetParam();
    std::string name = kind >= 3 ? LockName() : RegionName();
    const std::string &path = name;
    if (kind == 2 || kind == 4) {
        // A link planted where the object should be.
        ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
    } else {
        // O_EXCL makes the open fail if the name already exists, so the object under test is
        // surely the one prepared here.
        int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        // With the full size in place, a refusal cannot be put down to a file that is too short.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(lnx::kRegionSize)), 0);
        if (kind == 0) {
            ASSERT_EQ(fchmod(fd, 0644), 0); // others could read it
        } else if (fchown(fd, 12345, 12345) != 0) {
            close(fd);
            GTEST_SKIP() << "changing the owner needs privileges";
        }
        close(fd);
    }
    EXPECT_CHILD_OK(Run([] {
        PVOID seg = nullptr;
        APIRET rc = Api().GetSharedSegment(&seg, 16);
        CHILD_CHECK(rc == ERROR_ACCESS_DENIED || rc == ERROR_OPEN_FAILED);
        HMTX h = 0;
        // Even an unnamed mutex without the shared attribute is refused, so the refusal is not
        // limited to the segment call.
        rc = Api().DosCreateMutexSem(nullptr, &h, 0, 0);
        CHILD_CHECK(rc == ERROR_ACCESS_DENIED || rc == ERROR_OPEN_FAILED);
        return 0;
    }));
    // For the link kinds this removes the link itself, not the device it points to.
    unlink(path.c_str());
}

// The parameter is used directly as an index, so the order must match the kinds in the test above.
// A new value in the instantiation needs a name here, or the lookup runs past the array.
std::string KindName(const ::testing::TestParamInfo<int> &info) {
    static const char *const kNames[] = {"WrongMode", "OtherOwner", "Symlink", "LockOtherOwner", "LockSymlink"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignRegionTest, ::testing::Values(0, 1, 2, 3, 4), KindName);

TEST_F(SegmentTest, AProcessWhoseFixedAddressIsTakenIsRefused) {
    EXPECT_CHILD_OK(Run([] {
        // A single page, 1 MiB into the range, is enough to block the fixed address.
        void *want = reinterpret_cast<void *>(lnx::kRegionBase + 0x100000);
        // NOREPLACE makes the call fail rather than overwrite an existing mapping. Kernels that do
        // not know the flag treat the address as a hint, which is why the result is compared with
        // the wanted address.
        void *p = mmap(want, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        CHILD_CHECK(p == want);
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), ERROR_INVALID_ADDRESS);
        // Once the address is free again, the attach succeeds.
        munmap(p, 4096);
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        // The lower bound is strict: the segment never starts at the very base of the region.
        CHILD_CHECK(reinterpret_cast<uintptr_t>(seg) > lnx::kRegionBase &&
                    reinterpret_cast<uintptr_t>(seg) < lnx::kRegionBase + lnx::kRegionSize);
        return 0;
    }));
}

// Another process of the user scribbles over indices, counts and links of
// the region: calls give errors or sane results, never crash or hang.
TEST_F(SegmentTest, ADamagedRegionGivesErrorsNotCrashes) {
    // All the damage is done in a child, so a crash ends that process and shows up as a failed
    // child, not as the end of the test program.
    EXPECT_CHILD_OK(Run([] {
        PlatSetCapacityWait(0); // a pool that the damage used up answers at once
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\D"), NO_ERROR);
        HEV ev = 0;
        CHILD_RC(api.DosCreateEventSem(nullptr, &ev, 0, 0), NO_ERROR);
        PVOID blocks[8] = {};
        for (auto &b : blocks) {
            CHILD_RC(api.DosAllocSharedMem(&b, nullptr, 2048, 0x357), NO_ERROR);
        }
        PVOID got = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&got, nullptr, 8192, 0x113), NO_ERROR);

        // The region sits at a fixed address, so the test can lay the structure over it and write
        // past the API, as any attached process could.
        auto *r = reinterpret_cast<lnx::Region *>(lnx::kRegionBase);
        uint32_t seed = 12345;
        // A fixed seed makes each run repeat the same damage. The arithmetic wraps at 32 bits, so
        // the first value drawn is 3554416254.
        auto rnd = [&seed] {
            seed = seed * 1103515245u + 12345u;
            return seed;
        };
        // Nothing is reset between rounds, so damage piles up and later calls also meet what
        // earlier ones left behind.
        for (int round = 0; round < 200; ++round) {
            // Queue indices far apart, elements pointing anywhere.
            lnx::QueueSlot &q = r->queues[0];
            q.head.store(rnd());
            q.tail.store(rnd());
            // Either garbage or the value already there, so that calls can get past the owner
            // check as well as fail on it.
            q.ownerSlot = rnd() % 2 ? rnd() : q.ownerSlot;
            for (auto &el : q.ring) {
                el.address = rnd();
                el.cb = rnd();
            }
            // Free lists, bump counters and holders of the pool.
            for (uint32_t c = 0; c < lnx::kPoolClasses; ++c) {
                // Values below 5000 are mixed in because a small index can pass for a real one and
                // lead further into the code than a wild one does.
                r->header.poolFree[c] = rnd() % 8 ? rnd() : rnd() % 5000;
                r->header.poolBump[c] = rnd();
            }
            for (uint32_t i = 0; i < 64; ++i) {
                // The index is reduced to the table size so that the test's own writes stay inside
                // the region. Only the values stored are wild.
                lnx::PoolDesc &d = r->pool[rnd() % lnx::kPoolTotalBlocks];
                d.state = rnd() % 3;
                d.next = rnd();
                d.holders[rnd() % lnx::kMaxHolders].slot = rnd();
            }
            // Gettable block descriptors and the page map.
            for (uint32_t i = 0; i < 8; ++i) {
                lnx::ArenaDesc &d = r->arena[rnd() % lnx::kArenaBlocks];
                d.state = rnd() % 2;
                d.firstPage = rnd() % 4 ? rnd() : rnd() % 4096;
                d.pages = rnd();
                d.holders = rnd();
                r->arenaMap[rnd() % lnx::kArenaPages] = static_cast<unsigned char>(rnd());
            }
            // Semaphore slots.
            r->events[rnd() % lnx::kEventSlots].count.store(rnd());
            r->events[rnd() % lnx::kEventSlots].gen.store(rnd());

            // Every call returns.
            REQUESTDATA req{};
            ULONG cb = 0;
            PVOID p = nullptr;
            // Return codes are ignored on purpose. With this much damage an error is as good as a
            // result, as long as the call comes back.
            api.DosReadQueue(hq, &req, &cb, &p, 0, nullptr);
            api.DosWriteQueue(hq, 1, 2, nullptr, 0);
            PVOID nb = nullptr;
            if (api.DosAllocSharedMem(&nb, nullptr, 1 + rnd() % 300000, 0x357) == NO_ERROR) {
                // If an allocation succeeds, its address must still lie in the pool blocks,
                // between poolBlocks and the end of the structure, whatever the free lists
                // claimed.
                CHILD_CHECK(reinterpret_cast<uintptr_t>(nb) >= reinterpret_cast<uintptr_t>(r->poolBlocks));
                CHILD_CHECK(reinterpret_cast<uintptr_t>(nb) < lnx::kRegionBase + sizeof(lnx::Region));
                api.DosGiveSharedMem(nb, static_cast<PID>(getpid()), PAG_READ);
                api.DosFreeMem(nb);
            }
            // The same block can be drawn again in a later round, so freeing or getting one that
            // is already freed is part of the test.
            api.DosFreeMem(blocks[rnd() % 8]);
            api.DosGetSharedMem(blocks[rnd() % 8], PAG_READ);
            if (api.DosAllocSharedMem(&nb, nullptr, 1 + rnd() % 70000, 0x113) == NO_ERROR) {
                // Blocks asked for with these flags come from arenaPages instead, which ends where
                // poolBlocks begins.
                CHILD_CHECK(reinterpret_cast<uintptr_t>(nb) >= reinterpret_cast<uintptr_t>(r->arenaPages));
                CHILD_CHECK(reinterpret_cast<uintptr_t>(nb) < reinterpret_cast<uintptr_t>(r->poolBlocks));
                api.DosFreeMem(nb);
            }
            api.DosFreeMem(got);
            api.DosPostEventSem(ev);
            // A timeout of 0 keeps a damaged count from turning this into an endless wait.
            api.DosWaitEventSem(ev, 0);
            ULONG n = 0;
            api.DosResetEventSem(ev, &n);
        }
        return 0;
    }));
}

TEST_F(SegmentTest, AMappedPageShowsTheSegmentToEveryProcessAtOnce) {
    Pipe wrote;
    Pipe checked;
    pid_t mapper = Spawn([&] {
        // Two private pages: the first is to be replaced by the segment, the second shows that the
        // mapping does not spill over.
        void *page = mmap(nullptr, 2 * lnx::kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        CHILD_CHECK(page != MAP_FAILED);
        auto *bytes = static_cast<unsigned char *>(page);
        // The refusals cover an address off by one byte, lengths that are too short, zero or too
        // long, and a target inside the region itself.
        CHILD_RC(api.MapSharedSegment(bytes + 1, PLAT_SHARED_SEGMENT_SIZE), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.MapSharedSegment(page, 100), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.MapSharedSegment(page, 0), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.MapSharedSegment(page, 2 * lnx::kPage), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.MapSharedSegment(reinterpret_cast<PVOID>(lnx::kRegionBase), PLAT_SHARED_SEGMENT_SIZE),
                 ERROR_INVALID_PARAMETER);
        CHILD_RC(api.MapSharedSegment(page, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
        PVOID seg = nullptr;
        CHILD_RC(api.GetSharedSegment(&seg, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
        // Written through the caller's page and read back through the segment's own address: both
        // must lead to the same memory.
        bytes[7] = 0x11;
        CHILD_CHECK(static_cast<unsigned char *>(seg)[7] == 0x11);
        // The page after the mapped one stays the caller's.
        bytes[lnx::kPage] = 0x22;
        wrote.Send(1);
        // Waits until the other process has put 0x33 at offset 8. Reading earlier would race with
        // that write.
        CHILD_CHECK(checked.Get() == 1);
        CHILD_CHECK(bytes[8] == 0x33);
        CHILD_CHECK(bytes[lnx::kPage] == 0x22);
        return 0;
    });
    ASSERT_EQ(wrote.Get(), 1u);
    EXPECT_CHILD_OK(Run([] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
        CHILD_CHECK(static_cast<unsigned char *>(seg)[7] == 0x11);
        static_cast<unsigned char *>(seg)[8] = 0x33;
        return 0;
    }));
    checked.Send(1);
    EXPECT_EQ(Wait(mapper), 0);
}

TEST_F(SegmentTest, ProcessAliveFollowsTheLivenessRecords) {
    Pipe attached;
    pid_t a = Spawn([&] {
        HQUEUE hq = 0;
        CHILD_RC(Api().DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\ALIVE"), NO_ERROR);
        attached.Send(1);
        pause();
        return 0;
    });
    ASSERT_EQ(attached.Get(), 1u);
    // A running process with no record in the region must still count as alive, and the test
    // process serves as that case.
    PID outsider = static_cast<PID>(getpid()); // this test never attaches
    PID attachedPid = static_cast<PID>(a);
    EXPECT_CHILD_OK(Run([=] {
        CHILD_CHECK(api.ProcessAlive(attachedPid) == 1);
        CHILD_CHECK(api.ProcessAlive(static_cast<PID>(getpid())) == 1);
        CHILD_CHECK(api.ProcessAlive(outsider) == 1);
        CHILD_CHECK(api.ProcessAlive(0) == 0);
        // Far above the highest pid Linux hands out, so no process can have it.
        CHILD_CHECK(api.ProcessAlive(0x7FFFFFF0u) == 0);
        return 0;
    }));
    // Killed but not yet reaped: its record already tells.
    kill(a, SIGKILL);
    EXPECT_CHILD_OK(Run([=] {
        uint64_t deadline = NowMs() + 10000;
        // SIGKILL takes effect a little after kill() returns, hence the polling. The victim stays
        // a zombie until the Wait below, so its pid still exists and a mere test for the pid would
        // go on saying alive.
        while (Api().ProcessAlive(attachedPid) != 0) {
            CHILD_CHECK(NowMs() < deadline);
            usleep(1000);
        }
        return 0;
    }));
    // A child ended by a signal is reported as 128 plus the signal number, here 137.
    EXPECT_EQ(Wait(a), 128 + SIGKILL);
}

// A namespace variable that is set but unusable never falls back to the
// default region: every service that needs the region refuses, and the
// reason is said once.
class BadNamespaceTest : public ::testing::TestWithParam<const char *> {};

TEST_P(BadNamespaceTest, FailsEveryServiceOfTheRegionAndSaysWhyOnce) {
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char home[] = "/tmp/veltplat-badns-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    std::fflush(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A hung child is ended by SIGALRM after 30 seconds, which also closes its end of the pipe
        // and frees the parent from its read loop.
        alarm(30);
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        // Set after the fork, so the bad value never reaches the other tests in this program.
        setenv("VELTPLAT_NAMESPACE", GetParam(), 1);
        setenv("XDG_STATE_HOME", home, 1);
        // The checks sit in a lambda with a result of its own, because a failed check has to leave
        // with a code and the test body returns void.
        auto body = [] {
            PVOID seg = nullptr;
            CHILD_RC(api.GetSharedSegment(&seg, 16), ERROR_INVALID_NAME);
            HMTX m = 0;
            CHILD_RC(api.DosCreateMutexSem(nullptr, &m, DC_SEM_SHARED, 0), ERROR_INVALID_NAME);
            HQUEUE hq = 0;
            CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\X"), ERROR_INVALID_NAME);
            PVOID b = nullptr;
            CHILD_RC(api.DosAllocSharedMem(&b, nullptr, 100, 0x357), ERROR_INVALID_NAME);
            HFILE hf = 0;
            ULONG action = 0;
            CHILD_RC(api.DosOpen("C:\\F.LOG", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_CREATE_IF_NEW,
                                 OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr),
                     ERROR_INVALID_NAME);
            // A later explicit choice cannot repair it either.
            CHILD_RC(PlatSetNamespace("good"), ERROR_SEM_BUSY);
            return 0;
        };
        int rc = body();
        std::fflush(nullptr);
        // _exit skips the exit handlers inherited from the test program, and with them the stdio
        // flush, which is why the flush comes just before.
        _exit(rc);
    }
    // While the parent still holds a write end, read would never report the end of the stream.
    close(err[1]);
    std::string said;
    char buf[512];
    ssize_t n;
    // The pipe is drained before waitpid. The other way round, a child with much to say could
    // block on a full pipe while the parent waits for it.
    while ((n = read(err[0], buf, sizeof buf)) > 0) {
        said.append(buf, size_t(n));
    }
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    size_t first = said.find("VELTPLAT_NAMESPACE");
    EXPECT_NE(first, std::string::npos) << said;
    // The search resumes one character after the first hit, so any second mention fails. If there
    // was no first hit, npos + 1 wraps to 0 and this search finds nothing either, leaving only the
    // check above to fail.
    EXPECT_EQ(said.find("VELTPLAT_NAMESPACE", first + 1), std::string::npos) << said;
    std::string cmd = std::string("rm -rf ") + home;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// The values include a path that climbs out, a slash, a space and a name of 40 characters.
INSTANTIATE_TEST_SUITE_P(Names, BadNamespaceTest,
                         ::testing::Values("../x", "", "a/b", "two words", "0123456789012345678901234567890123456789"),
                         [](const ::testing::TestParamInfo<const char *> &c) {
                             // Test names may hold only letters, digits and underscores, so these
                             // values cannot be used as they stand.
                             return support::SpelledCaseName(c.param);
                         });

} // namespace
} // namespace ipc
