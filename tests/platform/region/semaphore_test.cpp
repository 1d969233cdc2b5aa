// Mutex and event semaphores shared by real processes.
#include "support/children.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "linux/region.h"

namespace ipc {
using namespace support;
namespace {

using MutexTest = RegionTest;
using EventTest = RegionTest;

// Drives mutex and event semaphores through the platform API from child processes, and in a few
// tests from threads inside one child. A semaphore is shared by sending its handle number through
// a pipe and opening that number on the other side. The same pipes carry small step numbers, so
// that one side acts only after the other has reached a known state; changing the order of sends
// and gets changes what is tested. Elapsed times are checked with wide margins, to tell a real
// wake-up from a wait that merely ran out.
TEST_F(MutexTest, NestedRequestsAndTimeOutsAcrossProcesses) {
    Pipe toB;
    Pipe toA;
    auto a = [&] {
        HMTX h = 0;
        // Created owned, then requested again: two releases are needed.
        CHILD_RC(api.DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 1), NO_ERROR);
        CHILD_RC(api.DosRequestMutexSem(h, 1000), NO_ERROR);
        toB.Send(h);
        CHILD_CHECK(toA.Get() == 1); // B timed out once
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        toB.Send(2);
        CHILD_CHECK(toA.Get() == 3); // B timed out again: still held once
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        // Sent after the count has gone from 2 through 1 to 0, so B's next request finds the mutex
        // free.
        toB.Send(4);
        CHILD_CHECK(toA.Get() == 5); // B has it now
        // B holds it twice here. If this release took one off B's count, B's own second release
        // would be refused later.
        CHILD_RC(api.DosReleaseMutexSem(h), ERROR_NOT_OWNER);
        CHILD_RC(api.DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
        toB.Send(6);
        CHILD_CHECK(toA.Get() == 7); // B released both
        CHILD_RC(api.DosRequestMutexSem(h, 2000), NO_ERROR);
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        CHILD_RC(api.DosCloseMutexSem(h), NO_ERROR);
        return 0;
    };
    auto b = [&] {
        HMTX h = toB.Get();
        CHILD_RC(api.DosOpenMutexSem(nullptr, &h), NO_ERROR);
        uint64_t t0 = NowMs();
        CHILD_RC(api.DosRequestMutexSem(h, 150), ERROR_TIMEOUT);
        uint64_t waited = NowMs() - t0;
        // The limit was 150 ms: 140 allows for coarse clocks, and 5000 leaves room for a busy
        // machine while still catching a wait that ignores its limit.
        CHILD_CHECK(waited >= 140 && waited < 5000);
        toA.Send(1);
        CHILD_CHECK(toB.Get() == 2);
        CHILD_RC(api.DosRequestMutexSem(h, 100), ERROR_TIMEOUT);
        toA.Send(3);
        CHILD_CHECK(toB.Get() == 4);
        CHILD_RC(api.DosRequestMutexSem(h, 5000), NO_ERROR);
        CHILD_RC(api.DosRequestMutexSem(h, 0), NO_ERROR); // nested, at once
        toA.Send(5);
        CHILD_CHECK(toB.Get() == 6);
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        // Two requests were matched by two releases, so a third finds no ownership left.
        CHILD_RC(api.DosReleaseMutexSem(h), ERROR_NOT_OWNER);
        CHILD_RC(api.DosCloseMutexSem(h), NO_ERROR);
        toA.Send(7);
        return 0;
    };
    RunTogether(a, b);
}

// A dies without releasing, and B must first be refused while A lives and then get the mutex once
// A is gone. The pipes fix that order: B reports its time-out, the parent kills A, and only then
// is B told to go on.
TEST_F(MutexTest, HolderKilledDoesNotBlockTheNextRequest) {
    Pipe toParent;
    Pipe toB;
    pid_t a = Spawn([&] {
        HMTX h = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        // Held three deep when it dies.
        for (int i = 0; i < 3; ++i) {
            CHILD_RC(api.DosRequestMutexSem(h, 1000), NO_ERROR);
        }
        toParent.Send(h);
        // Keeps the holder alive and owning the mutex until the parent kills it; returning here
        // would end it too early for B's time-out.
        pause();
        return 0;
    });
    // Must be read before B is spawned, because B's code uses the value of h as it stands at that
    // moment.
    HMTX h = toParent.Get();
    ASSERT_NE(h, 0xFFFFFFFFu);
    pid_t b = Spawn([&] {
        HMTX mine = h;
        CHILD_RC(api.DosOpenMutexSem(nullptr, &mine), NO_ERROR);
        CHILD_RC(api.DosRequestMutexSem(h, 50), ERROR_TIMEOUT);
        toParent.Send(1);
        CHILD_CHECK(toB.Get() == 2); // the holder is gone
        uint64_t t0 = NowMs();
        CHILD_RC(api.DosRequestMutexSem(h, 10000), NO_ERROR);
        // Half of the request's own limit: the takeover has to come from noticing the death, not
        // from waiting until the time is nearly up.
        CHILD_CHECK(NowMs() - t0 < 5000);
        // The dead holder's nesting is not ours: one release frees it.
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        // Had the dead holder's three levels carried over, the count would have been 4 and this
        // second release would have succeeded.
        CHILD_RC(api.DosReleaseMutexSem(h), ERROR_NOT_OWNER);
        // The mutex must work normally again after the takeover, not just once.
        CHILD_RC(api.DosRequestMutexSem(h, 0), NO_ERROR);
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        return 0;
    });
    // Killing A before this message could let B's first request succeed, and B expects a time-out
    // there.
    ASSERT_EQ(toParent.Get(), 1u);
    Kill(a);
    toB.Send(2);
    EXPECT_EQ(Wait(b), 0);
}

// Waiters sleep apart from the lock and a release wakes one at a time: the
// lock still excludes, every waiter gets its turns, and a waiter that sleeps
// while its holder is killed takes the lock over.
TEST_F(MutexTest, ManyProcessesShareTheLockAndAWaiterOutlivesAKilledHolder) {
    constexpr int kProcesses = 4;
    constexpr int kTurns = 20000;
    // Mapped shared and before any child is spawned, so that the children and the parent see one
    // counter, which starts at zero. It is volatile to force a real load and store on each turn,
    // but that does not make the increment atomic.
    auto *shared = static_cast<volatile uint64_t *>(
        mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(shared, MAP_FAILED);
    Pipe toParent;
    Pipe toKeeper;
    // Keeps its handle open through the whole test, so that the mutex does not vanish while
    // workers, holder and waiter come and go.
    pid_t keeper = Spawn([&] {
        HMTX h = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        toParent.Send(h);
        CHILD_CHECK(toKeeper.Get(120000) == 1);
        CHILD_RC(api.DosCloseMutexSem(h), NO_ERROR);
        return 0;
    });
    HMTX h = toParent.Get();
    ASSERT_NE(h, 0xFFFFFFFFu);
    uint64_t t0 = NowMs();
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        children.push_back(Spawn([&] {
            HMTX mine = h;
            CHILD_RC(api.DosOpenMutexSem(nullptr, &mine), NO_ERROR);
            for (int i = 0; i < kTurns; ++i) {
                CHILD_RC(api.DosRequestMutexSem(h, 10000), NO_ERROR);
                uint64_t v = shared[0]; // a plain read and write: only the lock keeps them whole
                shared[0] = v + 1;
                CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
            }
            return 0;
        }));
    }
    // The counter may be read only after every worker has ended; before that the total is still
    // growing.
    for (pid_t c : children) {
        EXPECT_EQ(Wait(c), 0);
    }
    uint64_t took = NowMs() - t0;
    // 4 processes with 20000 turns each make 80000. Two holders that read the same value would
    // both store that value plus one, and the total would fall short.
    EXPECT_EQ(shared[0], uint64_t{kProcesses} * kTurns) << "two holders at once";
    // 60 seconds for 80000 turns allows 0.75 ms a turn on average, so waiters that often slept on
    // after a release would go over it.
    EXPECT_LT(took, 60000u);

    pid_t holder = Spawn([&] {
        HMTX mine = h;
        CHILD_RC(api.DosOpenMutexSem(nullptr, &mine), NO_ERROR);
        CHILD_RC(api.DosRequestMutexSem(h, 1000), NO_ERROR);
        // Sent only once the mutex is held, so the waiter spawned next cannot get in first.
        toParent.Send(1);
        pause();
        return 0;
    });
    ASSERT_EQ(toParent.Get(), 1u);
    pid_t waiter = Spawn([&] {
        HMTX mine = h;
        CHILD_RC(api.DosOpenMutexSem(nullptr, &mine), NO_ERROR);
        // Sent before the request, because a blocked process cannot report that it sleeps. The
        // parent's pause after receiving it covers the gap.
        toParent.Send(2);
        uint64_t start = NowMs();
        CHILD_RC(api.DosRequestMutexSem(h, 20000), NO_ERROR);
        // The limit is 20000 ms, so finishing within 10000 shows that the holder's death ended the
        // sleep.
        CHILD_CHECK(NowMs() - start < 10000);
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        return 0;
    });
    ASSERT_EQ(toParent.Get(), 2u);
    usleep(100000); // the waiter is asleep by now
    Kill(holder);
    EXPECT_EQ(Wait(waiter), 0);
    // The keeper goes last: its handle must stay open until the waiter has finished.
    toKeeper.Send(1);
    EXPECT_EQ(Wait(keeper), 0);
    // munmap takes a plain void pointer, so the volatile qualifier has to be cast away.
    munmap(const_cast<uint64_t *>(shared), 4096);
}

// Follows one mutex from creation to a stale handle: ownership belongs to a thread and not to the
// process, an owned mutex cannot be closed by its last handle, and a handle value is not valid
// again after its close.
TEST_F(MutexTest, HandlesAndOwnershipInOneProcess) {
    EXPECT_CHILD_OK(Run([] {
        HMTX h = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &h, 0, 0), NO_ERROR);
        CHILD_CHECK(h != 0);
        CHILD_RC(api.DosReleaseMutexSem(h), ERROR_NOT_OWNER);
        CHILD_RC(api.DosRequestMutexSem(h, SEM_INDEFINITE_WAIT), NO_ERROR);
        // Another thread of the same process does not own it.
        struct Arg {
            const PLATFORMAPI *api;
            HMTX h;
            // Both results start at 0, which is NO_ERROR and which neither check below accepts, so
            // a thread that never ran fails the test.
            APIRET request;
            APIRET release;
        } arg{&api, h, 0, 0};
        pthread_t t;
        // The thread function captures nothing, as pthread_create needs a plain function pointer;
        // everything it uses travels through arg.
        pthread_create(
            &t, nullptr,
            [](void *p) -> void * {
                Arg *x = static_cast<Arg *>(p);
                x->request = x->api->DosRequestMutexSem(x->h, 50);
                x->release = x->api->DosReleaseMutexSem(x->h);
                return nullptr;
            },
            &arg);
        // The results may be read only after the join, which also keeps arg alive for as long as
        // the thread uses it.
        pthread_join(t, nullptr);
        CHILD_RC(arg.request, ERROR_TIMEOUT);
        CHILD_RC(arg.release, ERROR_NOT_OWNER);
        // Closing the last handle of an owned mutex is refused.
        CHILD_RC(api.DosCloseMutexSem(h), ERROR_SEM_BUSY);
        // The refused close must have changed nothing: the handle is still open and still owned,
        // so release and then close both work.
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        CHILD_RC(api.DosCloseMutexSem(h), NO_ERROR);
        // A closed handle stays invalid, also when the slot is reused.
        CHILD_RC(api.DosRequestMutexSem(h, 0), ERROR_INVALID_HANDLE);
        CHILD_RC(api.DosCloseMutexSem(h), ERROR_INVALID_HANDLE);
        HMTX again = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &again, 0, 0), NO_ERROR);
        // The new mutex may take the same slot, so the rest of the handle value has to differ for
        // the old one to be recognised as stale.
        CHILD_CHECK(again != h);
        CHILD_RC(api.DosRequestMutexSem(h, 0), ERROR_INVALID_HANDLE);
        HMTX opened = h;
        // Opening must not revive a stale handle either.
        CHILD_RC(api.DosOpenMutexSem(nullptr, &opened), ERROR_INVALID_HANDLE);
        // Handles that were never given out, and an event's handle.
        HEV ev = 0;
        CHILD_RC(api.DosCreateEventSem(nullptr, &ev, 0, 0), NO_ERROR);
        // 0x10000FFF has its low twelve bits, the slot number, at their highest value of 4095;
        // again + 1 is a plausible handle next to a real one.
        for (HMTX bad : {0u, 0xFFFFFFFFu, 0x10000FFFu, static_cast<HMTX>(ev), again + 1}) {
            CHILD_RC(api.DosRequestMutexSem(bad, 0), ERROR_INVALID_HANDLE);
            CHILD_RC(api.DosReleaseMutexSem(bad), ERROR_INVALID_HANDLE);
        }
        CHILD_RC(api.DosCreateMutexSem("\\SEM32\\X", &again, 0, 0), ERROR_INVALID_NAME);
        CHILD_RC(api.DosCreateMutexSem(nullptr, nullptr, 0, 0), ERROR_INVALID_PARAMETER);
        return 0;
    }));
}

// Ownership must also be recovered when only a thread ends and its process lives on. The thread
// leaves the mutex held twice, and the main thread then has to get it with a fresh count of one.
TEST_F(MutexTest, AThreadThatEndsHoldingAMutexDoesNotBlockIt) {
    EXPECT_CHILD_OK(Run([] {
        HMTX h = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        struct Arg {
            const PLATFORMAPI *api;
            HMTX h;
            // Starts at 1, so that a request that never ran is not taken for NO_ERROR.
            APIRET rc;
        } arg{&api, h, 1};
        pthread_t t;
        pthread_create(
            &t, nullptr,
            [](void *p) -> void * {
                Arg *a = static_cast<Arg *>(p);
                a->rc = a->api->DosRequestMutexSem(a->h, 1000);
                a->api->DosRequestMutexSem(a->h, 1000); // nested, never released
                return nullptr;
            },
            &arg);
        pthread_join(t, nullptr);
        CHILD_RC(arg.rc, NO_ERROR);
        CHILD_RC(api.DosRequestMutexSem(h, 2000), NO_ERROR);
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        // If the ended thread's two levels had been inherited, this release would still have
        // succeeded.
        CHILD_RC(api.DosReleaseMutexSem(h), ERROR_NOT_OWNER);
        return 0;
    }));
}

// Open handles count across processes: A's create and B's open make two, A's close leaves one, and
// B's close ends the mutex.
TEST_F(MutexTest, HandlesOpenedTwiceStayUntilTheLastClose) {
    Pipe toA;
    Pipe toB;
    auto a = [&] {
        HMTX h = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        toB.Send(h);
        // A must not close before B has opened; its close would be the last one and B's open would
        // fail.
        CHILD_CHECK(toA.Get() == 1);
        CHILD_RC(api.DosCloseMutexSem(h), NO_ERROR); // B still has it open
        toB.Send(2);
        return 0;
    };
    auto b = [&] {
        HMTX h = toB.Get();
        CHILD_RC(api.DosOpenMutexSem(nullptr, &h), NO_ERROR);
        toA.Send(1);
        CHILD_CHECK(toB.Get() == 2);
        CHILD_RC(api.DosRequestMutexSem(h, 1000), NO_ERROR);
        CHILD_RC(api.DosReleaseMutexSem(h), NO_ERROR);
        CHILD_RC(api.DosCloseMutexSem(h), NO_ERROR);
        // That was the last handle, so the same number is now refused for closing and for
        // requests.
        CHILD_RC(api.DosCloseMutexSem(h), ERROR_INVALID_HANDLE);
        CHILD_RC(api.DosRequestMutexSem(h, 0), ERROR_INVALID_HANDLE);
        return 0;
    };
    RunTogether(a, b);
}

TEST_F(EventTest, PostInOneProcessWakesAWaiterInAnother) {
    Pipe toB;
    Pipe toA;
    auto a = [&] {
        HEV h = 0;
        CHILD_RC(api.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        toB.Send(h);
        CHILD_CHECK(toA.Get() == 1); // B is about to wait
        usleep(100 * 1000);
        CHILD_RC(api.DosPostEventSem(h), NO_ERROR);
        // Keeps the creator and its handle alive until B has finished its checks on the event.
        CHILD_CHECK(toA.Get() == 2);
        return 0;
    };
    auto b = [&] {
        HEV h = toB.Get();
        CHILD_RC(api.DosOpenEventSem(nullptr, &h), NO_ERROR);
        toA.Send(1);
        uint64_t t0 = NowMs();
        CHILD_RC(api.DosWaitEventSem(h, 10000), NO_ERROR);
        uint64_t waited = NowMs() - t0;
        // A posts about 100 ms after B's message. The lower bound of 50 allows for B taking its
        // start time late, yet still shows that B really slept.
        CHILD_CHECK(waited >= 50 && waited < 5000);
        // Stays posted until reset.
        CHILD_RC(api.DosWaitEventSem(h, 0), NO_ERROR);
        ULONG count = 0;
        CHILD_RC(api.DosResetEventSem(h, &count), NO_ERROR);
        CHILD_CHECK(count == 1);
        // Count held 1 from the reset before, so the 0 expected next shows that a refused reset
        // writes it too.
        CHILD_RC(api.DosResetEventSem(h, &count), ERROR_ALREADY_RESET);
        CHILD_CHECK(count == 0);
        toA.Send(2);
        return 0;
    };
    RunTogether(a, b);
}

TEST_F(EventTest, WaitWithoutPostTimesOutAndPostsCount) {
    EXPECT_CHILD_OK(Run([] {
        HEV h = 0;
        CHILD_RC(api.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        CHILD_RC(api.DosWaitEventSem(h, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
        uint64_t t0 = NowMs();
        CHILD_RC(api.DosWaitEventSem(h, 200), ERROR_TIMEOUT);
        uint64_t waited = NowMs() - t0;
        CHILD_CHECK(waited >= 190 && waited < 5000);
        CHILD_RC(api.DosPostEventSem(h), NO_ERROR);
        // A refused post is still counted: one accepted and two refused give the 3 that the reset
        // reports below.
        CHILD_RC(api.DosPostEventSem(h), ERROR_ALREADY_POSTED);
        CHILD_RC(api.DosPostEventSem(h), ERROR_ALREADY_POSTED);
        ULONG count = 0;
        CHILD_RC(api.DosResetEventSem(h, &count), NO_ERROR);
        CHILD_CHECK(count == 3);
        // The reset cleared the event whatever the count was; the three posts do not allow three
        // waits.
        CHILD_RC(api.DosWaitEventSem(h, 0), ERROR_TIMEOUT);
        // Created posted.
        HEV posted = 0;
        CHILD_RC(api.DosCreateEventSem(nullptr, &posted, 0, 1), NO_ERROR);
        CHILD_RC(api.DosWaitEventSem(posted, 0), NO_ERROR);
        CHILD_RC(api.DosCloseEventSem(posted), NO_ERROR);
        CHILD_RC(api.DosPostEventSem(posted), ERROR_INVALID_HANDLE);
        CHILD_RC(api.DosWaitEventSem(posted, 0), ERROR_INVALID_HANDLE);
        // A mutex handle is no event.
        HMTX m = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &m, 0, 0), NO_ERROR);
        // Mutex and event handles must be told apart by value, as the cast gets past the type
        // check.
        CHILD_RC(api.DosPostEventSem(static_cast<HEV>(m)), ERROR_INVALID_HANDLE);
        CHILD_RC(api.DosCloseEventSem(h), NO_ERROR);
        return 0;
    }));
}

TEST_F(EventTest, ClosingTheLastHandleEndsAWaitInAnotherProcess) {
    Pipe toB;
    Pipe toA;
    auto a = [&] {
        HEV h = 0;
        CHILD_RC(api.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        toB.Send(h);
        CHILD_CHECK(toA.Get() == 1);
        usleep(100 * 1000); // B is asleep in its wait
        CHILD_RC(api.DosCloseEventSem(h), NO_ERROR);
        return 0;
    };
    auto b = [&] {
        HEV h = toB.Get();
        // Waits on the handle without opening it: A's close is the last one.
        toA.Send(1);
        uint64_t t0 = NowMs();
        // The close must wake the sleeper with an error; a wait that only ran out would return
        // ERROR_TIMEOUT after 20 seconds.
        CHILD_RC(api.DosWaitEventSem(h, 20000), ERROR_INVALID_HANDLE);
        CHILD_CHECK(NowMs() - t0 < 10000);
        return 0;
    };
    RunTogether(a, b);
}

// A viewer that crashed leaves its events behind; when the table is full
// they make room, and what still pointed at them is refused.
TEST_F(EventTest, EventsOfACreatorThatEndedMakeRoomWhenTheTableIsFull) {
    Pipe toParent;
    Pipe toB;
    pid_t a = Spawn([&] {
        HEV first = 0;
        HEV h = 0;
        APIRET rc = NO_ERROR;
        int n = 0;
        // Creates events until the table refuses, keeping only the first handle; the others stay
        // open as long as this process lives.
        while ((rc = api.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0)) == NO_ERROR) {
            if (n++ == 0) {
                first = h;
            }
        }
        CHILD_RC(rc, ERROR_TOO_MANY_SEMAPHORES);
        CHILD_CHECK(n >= 64);
        toParent.Send(first);
        pause();
        return 0;
    });
    HEV first = toParent.Get();
    ASSERT_NE(first, 0xFFFFFFFFu);
    pid_t b = Spawn([&] {
        HEV old = first;
        // B holds one of A's events open, to show that even an opened handle is refused once its
        // creator has ended and the event was cleared away.
        CHILD_RC(api.DosOpenEventSem(nullptr, &old), NO_ERROR);
        HEV h = 0;
        // The table is full but A is alive, so nothing may be reclaimed yet.
        CHILD_RC(api.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0), ERROR_TOO_MANY_SEMAPHORES);
        toParent.Send(1);
        CHILD_CHECK(toB.Get() == 2); // A is gone
        CHILD_RC(api.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        CHILD_RC(api.DosPostEventSem(h), NO_ERROR);
        CHILD_RC(api.DosWaitEventSem(h, 0), NO_ERROR);
        CHILD_RC(api.DosWaitEventSem(old, 0), ERROR_INVALID_HANDLE);
        // B's own events are not taken while B lives.
        HEV more = 0;
        APIRET rc = NO_ERROR;
        // Fills the table again, which would reclaim h if events of a living creator could be
        // taken.
        while ((rc = api.DosCreateEventSem(nullptr, &more, DC_SEM_SHARED, 0)) == NO_ERROR) {
        }
        CHILD_RC(rc, ERROR_TOO_MANY_SEMAPHORES);
        // h was posted before the table filled up. ERROR_ALREADY_POSTED shows it is the same event
        // in the same state; a reclaimed one would give ERROR_INVALID_HANDLE.
        CHILD_RC(api.DosPostEventSem(h), ERROR_ALREADY_POSTED);
        return 0;
    });
    ASSERT_EQ(toParent.Get(), 1u);
    Kill(a);
    toB.Send(2);
    EXPECT_EQ(Wait(b), 0);
}

// Many round trips between two processes: no post is lost between a
// waiter's check and its sleep.
TEST_F(EventTest, PingPongLosesNoPost) {
    Pipe toB;
    constexpr int kRounds = 2000;
    auto a = [&] {
        HEV ping = 0;
        HEV pong = 0;
        CHILD_RC(api.DosCreateEventSem(nullptr, &ping, DC_SEM_SHARED, 0), NO_ERROR);
        CHILD_RC(api.DosCreateEventSem(nullptr, &pong, DC_SEM_SHARED, 0), NO_ERROR);
        // The pipe keeps order, so B has to read ping first and pong second.
        toB.Send(ping);
        toB.Send(pong);
        ULONG n = 0;
        for (int i = 0; i < kRounds; ++i) {
            CHILD_RC(api.DosPostEventSem(ping), NO_ERROR);
            // A lost post would leave both sides asleep and show up here or in B as a time-out
            // after 5000 ms.
            CHILD_RC(api.DosWaitEventSem(pong, 5000), NO_ERROR);
            CHILD_RC(api.DosResetEventSem(pong, &n), NO_ERROR);
        }
        return 0;
    };
    auto b = [&] {
        HEV ping = toB.Get();
        HEV pong = toB.Get();
        CHILD_RC(api.DosOpenEventSem(nullptr, &ping), NO_ERROR);
        CHILD_RC(api.DosOpenEventSem(nullptr, &pong), NO_ERROR);
        ULONG n = 0;
        for (int i = 0; i < kRounds; ++i) {
            CHILD_RC(api.DosWaitEventSem(ping, 5000), NO_ERROR);
            // Reset must come before the answer. Once pong is posted, A may post ping again at
            // once, and a later reset would wipe out that new post or make it
            // ERROR_ALREADY_POSTED.
            CHILD_RC(api.DosResetEventSem(ping, &n), NO_ERROR);
            CHILD_RC(api.DosPostEventSem(pong), NO_ERROR);
        }
        return 0;
    };
    RunTogether(a, b);
}

// A post releases every thread that was waiting when it came, even when a
// reset follows before the waiter has woken.
TEST_F(EventTest, APostResetAtOnceStillReleasesTheWaiters) {
    constexpr int kTries = 20;
    Pipe toPoster;
    Pipe toWaiter;
    pid_t poster = Spawn([&] {
        HEV h = 0;
        CHILD_RC(api.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
        toWaiter.Send(h);
        for (int i = 0; i < kTries; ++i) {
            CHILD_CHECK(toPoster.Get() == 1); // the waiter is about to wait
            usleep(5000);                     // and sleeps by now
            // Results are not checked here; the waiter's tally of successful waits decides the
            // test.
            api.DosPostEventSem(h);
            ULONG n = 0;
            api.DosResetEventSem(h, &n);
        }
        // The creator stays until the waiter is done, so that the event outlives the last round.
        CHILD_CHECK(toPoster.Get() == 2);
        return 0;
    });
    pid_t waiter = Spawn([&] {
        HEV h = toWaiter.Get();
        CHILD_RC(api.DosOpenEventSem(nullptr, &h), NO_ERROR);
        int released = 0;
        for (int i = 0; i < kTries; ++i) {
            toPoster.Send(1);
            // A missed wake-up ends after 3000 ms and the loop goes on, so poster and waiter stay
            // in step and the tally falls below 20.
            if (api.DosWaitEventSem(h, 3000) == NO_ERROR) {
                ++released;
            }
        }
        toPoster.Send(2);
        CHILD_CHECK(released == kTries);
        return 0;
    });
    EXPECT_EQ(Wait(waiter), 0);
    EXPECT_EQ(Wait(poster), 0);
}

// A closed mutex's lock may still be inside a request of an old handle
// (between its lock and its unlock); a new mutex never sets that lock up
// again under it.
TEST_F(MutexTest, ANewMutexLeavesALockInUseAlone) {
    Pipe freed;
    Pipe held;
    Pipe done;
    pid_t creator = Spawn([&] {
        HMTX old = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &old, DC_SEM_SHARED, 0), NO_ERROR);
        CHILD_RC(api.DosCloseMutexSem(old), NO_ERROR);
        // The low twelve bits of a handle are the slot number, counted from 1.
        freed.Send(old & 0xFFFu);
        CHILD_CHECK(held.Get() == 1);
        HMTX fresh = 0;
        CHILD_RC(api.DosCreateMutexSem(nullptr, &fresh, DC_SEM_SHARED, 1), NO_ERROR);
        // The old slot is free again, but its lock is held by the other process, so the new mutex
        // has to settle in a different one.
        CHILD_CHECK((fresh & 0xFFFu) != (old & 0xFFFu));
        CHILD_RC(api.DosReleaseMutexSem(fresh), NO_ERROR);
        done.Send(1);
        return 0;
    });
    uint32_t slot = freed.Get();
    // A slot of 0 would wrap around when 1 is subtracted for the array index.
    ASSERT_GE(slot, 1u);
    EXPECT_CHILD_OK(Run([&] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        // Goes past the API to the lock itself, to stand in for a request that has locked it and
        // not yet unlocked.
        auto *r = reinterpret_cast<veltplat::lnx::Region *>(veltplat::lnx::kRegionBase);
        pthread_mutex_t *m = &r->mutexes[slot - 1].mtx;
        CHILD_CHECK(pthread_mutex_lock(m) == 0); // a stale request, inside
        held.Send(1);
        // Holds the lock until the creator has made and released its new mutex, so that the
        // creation falls inside the held period.
        CHILD_CHECK(done.Get() == 1);
        CHILD_CHECK(pthread_mutex_unlock(m) == 0); // still its own lock
        return 0;
    }));
    EXPECT_EQ(Wait(creator), 0);
}

} // namespace
} // namespace ipc
