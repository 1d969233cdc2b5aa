// Queues between real processes: order, completeness, owners that end.
#include "support/children.h"

#include <sched.h>
#include <unistd.h>

#include <cstring>

#include <thread>

#include "linux/region.h"

namespace ipc {
using namespace support;
namespace {

using QueueTest = RegionTest;

// Writes, retrying while the ring is full (the reader is behind).
APIRET WriteRetrying(const PLATFORMAPI &api, HQUEUE hq, ULONG req, ULONG cb, PVOID p, ULONG prio) {
    // Only a full ring is retried, so a success or another error, such as that for a closed queue,
    // ends the loop. Nothing bounds the retries: the caller needs a reader that goes on taking.
    for (;;) {
        APIRET rc = api.DosWriteQueue(hq, req, cb, p, prio);
        if (rc != ERROR_QUE_NO_MEMORY) {
            return rc;
        }
        sched_yield();
    }
}

// Four writer processes send 5000 elements each into one FIFO queue, and the owner checks all
// 20000 as it takes them. The owner sends one ready token per writer after creating the queue, so
// no writer opens a name that is not there yet.
TEST_F(QueueTest, ElementsOfSeveralWritersArriveWholeAndInOrder) {
    constexpr uint32_t kWriters = 4;
    constexpr uint32_t kEach = 5000;
    Pipe ready;
    Pipe go;
    pid_t owner = Spawn([&] {
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\ORDER"), NO_ERROR);
        for (uint32_t i = 0; i < kWriters; ++i) {
            ready.Send(1);
        }
        // next[w] is the sequence number due from writer w, and pids[w] the process id its
        // elements must carry. Writers may interleave freely; the order is checked only within
        // each one.
        std::vector<uint32_t> next(kWriters, 0);
        std::vector<uint32_t> pids(kWriters, 0);
        for (uint32_t n = 0; n < kWriters * kEach; ++n) {
            REQUESTDATA req{};
            ULONG cb = 0;
            PVOID p = nullptr;
            BYTE prio = 0xFF;
            CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 10000, &prio), NO_ERROR);
            // The request word names the writer. It is checked against kWriters before it indexes
            // the two vectors.
            uint32_t w = req.ulData;
            CHILD_CHECK(w < kWriters);
            // Each writer's elements come in the order it wrote them, and
            // every field belongs to the same element.
            CHILD_CHECK(cb == next[w]);
            // The address field repeats the other two fields, so a mix of two elements shows:
            // element 5 of writer 3 carries 3 << 40 | 5, which is 0x30000000005. It is never
            // dereferenced. The shift by 40 needs a 64-bit uintptr_t.
            CHILD_CHECK(reinterpret_cast<uintptr_t>(p) == (uintptr_t{w} << 40 | cb));
            CHILD_CHECK(prio == 0);
            // Zero means no element of this writer has been seen. Its first element fixes the
            // process id that the rest must repeat.
            if (pids[w] == 0) {
                pids[w] = req.pid;
            }
            CHILD_CHECK(req.pid == pids[w]);
            ++next[w];
        }
        // After the last expected element the queue must be empty, which rules out duplicates. The
        // immediate return reports ERROR_QUE_EMPTY instead of waiting.
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID p = nullptr;
        CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, SEM_IMMEDIATE_RETURN, nullptr), ERROR_QUE_EMPTY);
        return 0;
    });
    std::vector<pid_t> writers;
    for (uint32_t w = 0; w < kWriters; ++w) {
        writers.push_back(Spawn([&, w] {
            CHILD_CHECK(ready.Get() == 1);
            HQUEUE hq = 0;
            PID ownerPid = 0;
            // The owner created the name in capitals. Opening it in lower case shows that names
            // match without regard to case.
            CHILD_RC(api.DosOpenQueue(&ownerPid, &hq, "\\queues\\order"), NO_ERROR);
            CHILD_CHECK(ownerPid == static_cast<PID>(owner));
            for (uint32_t i = 0; i < kEach; ++i) {
                PVOID p = reinterpret_cast<PVOID>(uintptr_t{w} << 40 | i);
                CHILD_RC(WriteRetrying(api, hq, w, i, p, 0), NO_ERROR);
            }
            CHILD_RC(api.DosCloseQueue(hq), NO_ERROR);
            return 0;
        }));
    }
    for (pid_t w : writers) {
        EXPECT_EQ(Wait(w), 0);
    }
    EXPECT_EQ(Wait(owner), 0);
}

// How the owner goes away: it closes the queue, it exits without closing,
// or it is killed.
enum class OwnerEnd { Close, Exit, Kill };

// The parameter reaches the test body through GetParam(), so one body serves the three ways an
// owner can end.
class QueueOwnerTest : public RegionTest, public ::testing::WithParamInterface<OwnerEnd> {};

// The writer opens the queue and writes once while the owner lives, then waits for token 4, which
// the parent sends only after the owner's end. Its old handle must then fail on writes but still
// close once, and the name must be free for a new queue.
TEST_P(QueueOwnerTest, WritesToAQueueWhoseOwnerEndedGive337) {
    Pipe toParent;
    Pipe toOwner;
    Pipe toWriter;
    pid_t owner = Spawn([&] {
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\GONE"), NO_ERROR);
        toWriter.Send(1);
        CHILD_CHECK(toOwner.Get() == 2); // the writer has written once
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID p = nullptr;
        CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 5000, nullptr), NO_ERROR);
        CHILD_CHECK(cb == 60);
        // After closing, the process stays alive in pause(), so the writer's later error must come
        // from the close itself and not from the death of the owner.
        if (GetParam() == OwnerEnd::Close) {
            CHILD_RC(api.DosCloseQueue(hq), NO_ERROR);
            CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 0, nullptr), ERROR_QUE_INVALID_HANDLE);
            toParent.Send(3);
            pause();
        }
        // Returning here leaves the queue open. No token is sent, because the parent sees this end
        // by waiting for the process.
        if (GetParam() == OwnerEnd::Exit) {
            return 0;
        }
        // Token 3 tells the parent that the one element has been read. The process then sleeps
        // with its queue still open until it is killed.
        toParent.Send(3);
        pause();
        return 0;
    });
    pid_t writer = Spawn([&] {
        CHILD_CHECK(toWriter.Get() == 1);
        HQUEUE hq = 0;
        PID pid = 0;
        CHILD_RC(api.DosOpenQueue(&pid, &hq, "\\QUEUES\\GONE"), NO_ERROR);
        CHILD_RC(api.DosWriteQueue(hq, 0, 60, nullptr, 0), NO_ERROR);
        // The name is taken while its owner lives.
        HQUEUE mine = 0;
        // The refusal must hold for both spellings, since names that differ only in case are the
        // same name. The owner is still waiting for token 2, so it is certainly alive here.
        CHILD_RC(api.DosCreateQueue(&mine, QUE_FIFO, "\\QUEUES\\GONE"), ERROR_QUE_DUPLICATE);
        CHILD_RC(api.DosCreateQueue(&mine, QUE_FIFO, "\\queues\\gone"), ERROR_QUE_DUPLICATE);
        toOwner.Send(2);
        CHILD_CHECK(toWriter.Get() == 4); // the owner is gone
        // The write is made twice because the first failure must not change the answer: the handle
        // stays known but its queue is gone.
        CHILD_RC(api.DosWriteQueue(hq, 0, 60, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
        CHILD_RC(api.DosWriteQueue(hq, 0, 60, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
        HQUEUE again = 0;
        CHILD_RC(api.DosOpenQueue(&pid, &again, "\\QUEUES\\GONE"), ERROR_QUE_NAME_NOT_EXIST);
        // The handle belongs to this process and outlives the queue, so it closes normally once.
        // The second close finds no such handle.
        CHILD_RC(api.DosCloseQueue(hq), NO_ERROR);
        CHILD_RC(api.DosCloseQueue(hq), ERROR_QUE_INVALID_HANDLE);
        // The name can be used again.
        CHILD_RC(api.DosCreateQueue(&mine, QUE_FIFO, "\\QUEUES\\GONE"), NO_ERROR);
        CHILD_RC(api.DosOpenQueue(&pid, &again, "\\QUEUES\\GONE"), NO_ERROR);
        CHILD_CHECK(pid == static_cast<PID>(getpid()));
        return 0;
    });
    // Each branch makes sure the owner has ended, or closed its queue, before token 4 goes out.
    // Sent earlier, the writer's next write could still succeed.
    if (GetParam() == OwnerEnd::Exit) {
        EXPECT_EQ(Wait(owner), 0);
    } else {
        ASSERT_EQ(toParent.Get(), 3u);
        if (GetParam() == OwnerEnd::Kill) {
            Kill(owner);
        }
    }
    toWriter.Send(4);
    EXPECT_EQ(Wait(writer), 0);
}

// The lambda turns each value into the last part of the test's name. The default branch stands for
// Kill and also gives the function a result on every path.
INSTANTIATE_TEST_SUITE_P(Ends, QueueOwnerTest, ::testing::Values(OwnerEnd::Close, OwnerEnd::Exit, OwnerEnd::Kill),
                         [](const ::testing::TestParamInfo<OwnerEnd> &i) {
                             switch (i.param) {
                                 case OwnerEnd::Close: return std::string("Close");
                                 case OwnerEnd::Exit: return std::string("Exit");
                                 default: return std::string("Kill");
                             }
                         });

// The writer delays its only element by 200 ms so that the owner is already waiting without limit
// when it comes. A second read then checks that a wait with nothing to take ends by itself.
TEST_F(QueueTest, AReaderAsleepWakesForAWriterInAnotherProcess) {
    Pipe toWriter;
    pid_t owner = Spawn([&] {
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\WAKE"), NO_ERROR);
        toWriter.Send(1);
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID p = nullptr;
        uint64_t t0 = NowMs();
        CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, SEM_INDEFINITE_WAIT, nullptr), NO_ERROR);
        uint64_t waited = NowMs() - t0;
        // The clock starts after the writer was released, so part of its 200 ms may already be
        // gone. The lower bound of 100 ms leaves room for that and still proves that the read
        // waited.
        CHILD_CHECK(waited >= 100 && waited < 5000);
        CHILD_CHECK(req.ulData == 7 && cb == 8);
        // Nothing more: the wait ends at its time-out.
        t0 = NowMs();
        CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 150, nullptr), ERROR_TIMEOUT);
        waited = NowMs() - t0;
        // The 150 ms time-out is accepted from 140 ms on. The high upper bound only catches a wait
        // that does not end in reasonable time.
        CHILD_CHECK(waited >= 140 && waited < 5000);
        return 0;
    });
    pid_t writer = Spawn([&] {
        CHILD_CHECK(toWriter.Get() == 1);
        HQUEUE hq = 0;
        PID pid = 0;
        CHILD_RC(api.DosOpenQueue(&pid, &hq, "\\QUEUES\\WAKE"), NO_ERROR);
        usleep(200 * 1000);
        CHILD_RC(api.DosWriteQueue(hq, 7, 8, nullptr, 0), NO_ERROR);
        return 0;
    });
    EXPECT_EQ(Wait(writer), 0);
    EXPECT_EQ(Wait(owner), 0);
}

// One element at a time back and forth: every read finds the ring empty
// first, so each round goes through the reader's spin and sleep, and an
// element that slips in between its look and its sleep must still wake it.
TEST_F(QueueTest, PingPongLosesNoElement) {
    constexpr ULONG kRounds = 20000;
    Pipe toA;
    Pipe toB;
    // Builds the body of one player. The names and the flag are copied because the parameters of
    // this lambda are gone when the body runs; the pipes are captured by reference and live in the
    // test itself.
    auto side = [&](const char *mine, const char *theirs, bool starts, Pipe &ready, Pipe &peerReady) {
        return [=, &ready, &peerReady] {
            HQUEUE in = 0;
            HQUEUE out = 0;
            PID pid = 0;
            CHILD_RC(api.DosCreateQueue(&in, QUE_FIFO, mine), NO_ERROR);
            // Each side creates its own queue before it signals, and opens the other's only after
            // the other's signal. Both can therefore start in either order without missing a name
            // or blocking each other.
            peerReady.Send(1);
            CHILD_CHECK(ready.Get() == 1);
            CHILD_RC(api.DosOpenQueue(&pid, &out, theirs), NO_ERROR);
            // The starter writes i and then waits for i to come back; the other side reads i and
            // then returns it. At most one element is under way, so a lost one or a missed wake-up
            // shows as a read that fails after 5000 ms.
            for (ULONG i = 0; i < kRounds; ++i) {
                if (starts) {
                    CHILD_RC(api.DosWriteQueue(out, i, 0, nullptr, 0), NO_ERROR);
                }
                REQUESTDATA req{};
                ULONG cb = 0;
                PVOID p = nullptr;
                CHILD_RC(api.DosReadQueue(in, &req, &cb, &p, 5000, nullptr), NO_ERROR);
                CHILD_CHECK(req.ulData == i);
                if (!starts) {
                    CHILD_RC(api.DosWriteQueue(out, i, 0, nullptr, 0), NO_ERROR);
                }
            }
            return 0;
        };
    };
    // The second call swaps the names and the pipes, so that each side's input is the other's
    // output. Exactly one side may start: with none, both would wait for a first element.
    pid_t a = Spawn(side("\\QUEUES\\PING", "\\QUEUES\\PONG", true, toA, toB));
    pid_t b = Spawn(side("\\QUEUES\\PONG", "\\QUEUES\\PING", false, toB, toA));
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
}

// Writers in bursts, each followed by a pause longer than the reader's spin:
// the reader sleeps between bursts, while other writers may still be on their
// way out of a write whose element it has already taken. Every element must
// wake it; a reader left asleep sleeps on to the end of its time-out.
TEST_F(QueueTest, ReadersSleepingBetweenBurstsOfManyWritersAreAlwaysWoken) {
    constexpr ULONG kWriters = 4;
    constexpr ULONG kThreads = 8;
    constexpr ULONG kPerThread = 5000;
    Pipe ready;
    pid_t owner = Spawn(
        [&] {
            const PLATFORMAPI &api = Api();
            HQUEUE hq = 0;
            CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\BURSTS"), NO_ERROR);
            for (ULONG i = 0; i < kWriters; ++i) {
                ready.Send(1);
            }
            // One counter for each writing thread, 4 * 8 = 32 in all. The length field carries the
            // stream number and the request word the position within that stream.
            std::vector<ULONG> next(kWriters * kThreads, 0);
            for (ULONG n = 0; n < kWriters * kThreads * kPerThread; ++n) {
                REQUESTDATA req{};
                ULONG cb = 0;
                PVOID p = nullptr;
                // A read that ends at its time-out still takes what is there: what
                // shows a reader left asleep is the time.
                uint64_t t0 = NowMs();
                CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 2500, nullptr), NO_ERROR);
                // The limit lies below the read's 2500 ms time-out on purpose. A reader that
                // missed its wake-up would come back at about 2500 ms with NO_ERROR, and only this
                // comparison would tell.
                CHILD_CHECK(NowMs() - t0 < 2000);
                // The stream number is checked first, so a wrong one fails the test instead of
                // reading past the vector.
                CHILD_CHECK(cb < next.size() && req.ulData == next[cb]);
                next[cb]++;
            }
            return 0;
        },
        120);
    std::vector<pid_t> writers;
    for (ULONG w = 0; w < kWriters; ++w) {
        writers.push_back(Spawn(
            [&, w] {
                CHILD_CHECK(ready.Get() == 1);
                HQUEUE hq = 0;
                PID pid = 0;
                CHILD_RC(Api().DosOpenQueue(&pid, &hq, "\\QUEUES\\BURSTS"), NO_ERROR);
                // The threads only raise this flag; the process reports the failure after all of
                // them have been joined. It is atomic because several threads may set it at once.
                std::atomic<int> failed{0};
                std::vector<std::thread> threads;
                for (ULONG t = 0; t < kThreads; ++t) {
                    // t is copied because the loop changes it while the thread runs. The other
                    // captures may be references, since the joins below come before their scope
                    // ends.
                    threads.emplace_back([&, t] {
                        // Gives each thread a number of its own across all processes: thread 3 of
                        // writer 2 has stream 2 * 8 + 3 = 19.
                        ULONG stream = w * kThreads + t;
                        for (ULONG i = 0; i < kPerThread; ++i) {
                            if (WriteRetrying(Api(), hq, i, stream, nullptr, 0) != NO_ERROR) {
                                failed = 1;
                                return;
                            }
                            // Pauses after every fourth element, at i = 3, 7, 11 and so on, which
                            // makes the bursts four elements long.
                            if (i % 4 == 3) {
                                usleep(40);
                            }
                        }
                    });
                }
                for (auto &th : threads) {
                    th.join();
                }
                CHILD_CHECK(failed == 0);
                return 0;
            },
            120));
    }
    for (pid_t w : writers) {
        EXPECT_EQ(Wait(w, 120), 0);
    }
    EXPECT_EQ(Wait(owner, 120), 0);
}

// A viewer with many views: a queue for each, all written at once.
TEST_F(QueueTest, FortyQueuesOfOneOwner) {
    constexpr int kQueues = 40;
    constexpr ULONG kEach = 100;
    Pipe ready;
    pid_t owner = Spawn([&] {
        HQUEUE hq[kQueues];
        for (int i = 0; i < kQueues; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "\\QUEUES\\VIEW%02d", i);
            CHILD_RC(api.DosCreateQueue(&hq[i], QUE_FIFO, name), NO_ERROR);
        }
        // One token is enough for the single writer, and it is sent only when all forty names
        // exist.
        ready.Send(1);
        for (ULONG n = 0; n < kEach; ++n) {
            for (int i = 0; i < kQueues; ++i) {
                REQUESTDATA req{};
                ULONG cb = 0;
                PVOID p = nullptr;
                CHILD_RC(api.DosReadQueue(hq[i], &req, &cb, &p, 10000, nullptr), NO_ERROR);
                // The request word is the number of the queue and the length the round, so an
                // element that landed in another queue or out of order is noticed.
                CHILD_CHECK(req.ulData == static_cast<ULONG>(i) && cb == n);
            }
        }
        return 0;
    });
    pid_t writer = Spawn([&] {
        CHILD_CHECK(ready.Get() == 1);
        HQUEUE hq[kQueues];
        for (int i = 0; i < kQueues; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "\\queues\\view%02d", i);
            PID pid = 0;
            CHILD_RC(api.DosOpenQueue(&pid, &hq[i], name), NO_ERROR);
            CHILD_CHECK(pid == static_cast<PID>(owner));
        }
        // Plain writes without a retry are enough: a queue gets 100 elements in all, far fewer
        // than the 4096 that the bounded write test below finds in a full ring.
        for (ULONG n = 0; n < kEach; ++n) {
            for (int i = 0; i < kQueues; ++i) {
                CHILD_RC(api.DosWriteQueue(hq[i], static_cast<ULONG>(i), n, nullptr, 0), NO_ERROR);
            }
        }
        return 0;
    });
    EXPECT_EQ(Wait(writer), 0);
    EXPECT_EQ(Wait(owner), 0);
}

TEST_F(QueueTest, OrderOfFifoLifoAndPriorityQueues) {
    EXPECT_CHILD_OK(Run([] {
        // Element i is written with request word i and length 100 + i, all five before the first
        // read. For priorities 3, 1, 9, 1, 0 the priority queue yields word 2 (priority 9), word 0
        // (3), words 1 and 3 (both 1, in written order) and word 4 (0). The other two kinds ignore
        // priorities when ordering.
        struct Row {
            ULONG algorithm;
            const char *name;
            ULONG priorities[5];
            ULONG expect[5]; // request words in the order read
        } rows[] = {
            {QUE_FIFO, "\\QUEUES\\F", {3, 1, 9, 1, 0}, {0, 1, 2, 3, 4}},
            {QUE_LIFO, "\\QUEUES\\L", {3, 1, 9, 1, 0}, {4, 3, 2, 1, 0}},
            // Highest first; equal priorities keep their order.
            {QUE_PRIORITY, "\\QUEUES\\P", {3, 1, 9, 1, 0}, {2, 0, 1, 3, 4}},
        };
        for (const Row &row : rows) {
            HQUEUE hq = 0;
            CHILD_RC(api.DosCreateQueue(&hq, row.algorithm, row.name), NO_ERROR);
            for (ULONG i = 0; i < 5; ++i) {
                CHILD_RC(api.DosWriteQueue(hq, i, 100 + i, nullptr, row.priorities[i]), NO_ERROR);
            }
            for (ULONG i = 0; i < 5; ++i) {
                REQUESTDATA req{};
                ULONG cb = 0;
                PVOID p = nullptr;
                BYTE prio = 0;
                CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 0, &prio), NO_ERROR);
                CHILD_CHECK(req.ulData == row.expect[i]);
                CHILD_CHECK(cb == 100 + row.expect[i]);
                // The priority is looked up by the element expected, not by read position. The
                // first LIFO read expects word 4, so length 104 and priority 0. The value comes
                // back even where it does not affect the order.
                CHILD_CHECK(prio == row.priorities[row.expect[i]]);
            }
            CHILD_RC(api.DosCloseQueue(hq), NO_ERROR);
        }
        return 0;
    }));
}

TEST_F(QueueTest, BadNamesHandlesAndReaders) {
    Pipe toB;
    Pipe toA;
    pid_t a = Spawn([&] {
        HQUEUE hq = 0;
        PID pid = 0;
        // 256 characters is one too many; the same string cut to 255 is accepted further down,
        // which fixes the limit from both sides.
        std::string longName(256, 'Q');
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, nullptr), ERROR_QUE_INVALID_NAME);
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, ""), ERROR_QUE_INVALID_NAME);
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, longName.c_str()), ERROR_QUE_INVALID_NAME);
        CHILD_RC(api.DosCreateQueue(&hq, 3, "\\QUEUES\\X"), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.DosOpenQueue(&pid, &hq, "\\QUEUES\\NONE"), ERROR_QUE_NAME_NOT_EXIST);
        longName.resize(255);
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, longName.c_str()), NO_ERROR);
        CHILD_RC(api.DosCloseQueue(hq), NO_ERROR);
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\X"), NO_ERROR);
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID p = nullptr;
        CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, SEM_IMMEDIATE_RETURN, nullptr), ERROR_QUE_EMPTY);
        CHILD_RC(api.DosReadQueue(hq, nullptr, &cb, &p, 0, nullptr), ERROR_INVALID_PARAMETER);
        // Two of the values are derived from the live handle, its neighbour and the same handle
        // with bit 16 flipped, so a near miss must be refused as firmly as zero or all ones.
        for (HQUEUE bad : {0u, hq + 1, hq ^ 0x10000u, 0xFFFFFFFFu}) {
            CHILD_RC(api.DosWriteQueue(bad, 0, 0, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
            CHILD_RC(api.DosReadQueue(bad, &req, &cb, &p, 0, nullptr), ERROR_QUE_INVALID_HANDLE);
            CHILD_RC(api.DosCloseQueue(bad), ERROR_QUE_INVALID_HANDLE);
        }
        // The owner can open its own queue and read through that handle too.
        HQUEUE own = 0;
        CHILD_RC(api.DosOpenQueue(&pid, &own, "\\QUEUES\\X"), NO_ERROR);
        CHILD_CHECK(pid == static_cast<PID>(getpid()));
        CHILD_RC(api.DosWriteQueue(own, 5, 0, nullptr, 0), NO_ERROR);
        CHILD_RC(api.DosReadQueue(own, &req, &cb, &p, 0, nullptr), NO_ERROR);
        CHILD_CHECK(req.ulData == 5);
        // Closing this second handle must not end the queue, although the closer is its owner. B's
        // open and the read through hq below depend on that.
        CHILD_RC(api.DosCloseQueue(own), NO_ERROR);
        toB.Send(1);
        // Keeps the owner alive while B works on the queue. The token comes after B's write, so
        // the element is there when the read starts.
        CHILD_CHECK(toA.Get() == 2);
        // The queue is still there for B after the extra handle closed.
        CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 1000, nullptr), NO_ERROR);
        CHILD_CHECK(req.ulData == 9);
        return 0;
    });
    pid_t b = Spawn([&] {
        CHILD_CHECK(toB.Get() == 1);
        HQUEUE hq = 0;
        PID pid = 0;
        CHILD_RC(api.DosOpenQueue(&pid, &hq, "\\QUEUES\\X"), NO_ERROR);
        REQUESTDATA req{};
        ULONG cb = 0;
        PVOID p = nullptr;
        // Only the owner reads.
        CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 0, nullptr), ERROR_QUE_PROC_NOT_OWNED);
        CHILD_RC(api.DosWriteQueue(hq, 9, 0, nullptr, 0), NO_ERROR);
        toA.Send(2);
        return 0;
    });
    EXPECT_EQ(Wait(b), 0);
    EXPECT_EQ(Wait(a), 0);
}

// A writer stuck inside the write lock of a closed queue (stopped, or
// hung) keeps its slot out of use; a new queue takes another, at once.
TEST_F(QueueTest, ANewQueueNeverWaitsOnTheLockOfAStuckWriter) {
    Pipe created;
    Pipe closeIt;
    Pipe closed;
    // The owner only creates the queue and closes it on request. It then stays alive, so the slot
    // is given up by the close and not by the death of the process.
    pid_t owner = Spawn([&] {
        HQUEUE hq = 0;
        CHILD_RC(Api().DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\OLD"), NO_ERROR);
        created.Send(1);
        CHILD_CHECK(closeIt.Get() == 1);
        CHILD_RC(Api().DosCloseQueue(hq), NO_ERROR);
        closed.Send(1);
        pause();
        return 0;
    });
    ASSERT_EQ(created.Get(), 1u);
    Pipe holding;
    pid_t stuck = Spawn([&] {
        // The segment itself is not used. The call comes first because the lines after it reach
        // into the region directly at its fixed address.
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        auto *r = reinterpret_cast<veltplat::lnx::Region *>(veltplat::lnx::kRegionBase);
        // Counts on the region's first queue lying in slot 0. The lock is taken while that queue
        // is still open, and the process then sleeps without ever releasing it.
        CHILD_CHECK(pthread_mutex_lock(&r->queues[0].writeLock) == 0);
        holding.Send(1);
        pause();
        return 0;
    });
    ASSERT_EQ(holding.Get(), 1u);
    // The close is requested only once the lock is held. The answer comes after DosCloseQueue
    // returned, so the close has to finish in spite of the held lock as well.
    closeIt.Send(1);
    ASSERT_EQ(closed.Get(), 1u);
    EXPECT_CHILD_OK(Run([] {
        // The time covers both creating and writing, since either would hang if the new queue were
        // placed on the slot whose lock is held.
        uint64_t t0 = NowMs();
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\NEW"), NO_ERROR);
        CHILD_RC(api.DosWriteQueue(hq, 1, 0, nullptr, 0), NO_ERROR);
        CHILD_CHECK(NowMs() - t0 < 2000);
        return 0;
    }));
    Kill(stuck);
    Kill(owner);
}

// The bounded write. A reader that keeps taking, slower than the writer, is
// waited for and loses nothing; one that stops is given up within the bound,
// and then at once until it takes again; a writer stuck in the queue's lock
// likewise.
TEST_F(QueueTest, ABoundedWriteWaitsForAReaderThatTakesAndGivesUpOnOneThatStops) {
    constexpr ULONG kCount = 6000; // more than the ring holds
    constexpr ULONG kRing = 4096;
    Pipe created;
    Pipe stop;
    Pipe stopped;
    Pipe resume;
    pid_t owner = Spawn([&] {
        HQUEUE hq = 0;
        CHILD_RC(Api().DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\SLOW"), NO_ERROR);
        created.Send(1);
        // Slow: one element every 100 µs, a fraction of the writer's pace.
        for (ULONG n = 0; n < kCount; ++n) {
            REQUESTDATA req{};
            ULONG cb = 0;
            PVOID p = nullptr;
            CHILD_RC(Api().DosReadQueue(hq, &req, &cb, &p, 10000, nullptr), NO_ERROR);
            CHILD_CHECK(req.ulData == n);
            usleep(100);
        }
        // All 6000 elements have been taken, so the ring is empty when the owner stops. The
        // writer's count of the ring's places relies on this.
        stop.Send(1);
        CHILD_CHECK(resume.Get() == 1); // stopped: takes nothing meanwhile
        // Takes whatever comes and ignores the result, time-outs included. The loop ends when the
        // test kills the process.
        for (;;) {
            REQUESTDATA req{};
            ULONG cb = 0;
            PVOID p = nullptr;
            Api().DosReadQueue(hq, &req, &cb, &p, 10000, nullptr);
        }
        return 0;
    });
    ASSERT_EQ(created.Get(), 1u);
    EXPECT_CHILD_OK(Run([&] {
        PID pid = 0;
        HQUEUE hq = 0;
        CHILD_RC(api.DosOpenQueue(&pid, &hq, "\\QUEUES\\SLOW"), NO_ERROR);
        ULONG rounds = 0;
        for (ULONG n = 0; n < kCount; ++n) {
            APIRET rc;
            // ERROR_TIMEOUT means the bound passed although the reader was still taking. The same
            // n is tried again, so the owner, which checks for consecutive numbers, sees no gap. A
            // reader that has stopped gives ERROR_QUE_NO_MEMORY instead and would fail the check
            // below.
            while ((rc = api.DosWriteQueueWithin(hq, n, 0, nullptr, 0, 100)) == ERROR_TIMEOUT) {
                ++rounds; // it took some: try again
            }
            CHILD_RC(rc, NO_ERROR);
        }
        CHILD_CHECK(rounds < kCount);
        CHILD_CHECK(stop.Get() == 1);
        // Stopped now: fill the ring, then the bound once, then at once.
        ULONG n = 0;
        // With a bound of 0 a full ring answers at once. The limit of 2 * 4096 only keeps the loop
        // finite should the ring never fill; exactly 4096 writes must succeed.
        while (api.DosWriteQueueWithin(hq, 0, 0, nullptr, 0, 0) == NO_ERROR && n < 2 * kRing) {
            ++n;
        }
        CHILD_CHECK(n == kRing);
        uint64_t t0 = NowMs();
        // The refusal that ended the filling had no time to wait, so it must not count as giving
        // up on the reader. This write still has to spend its 100 ms.
        CHILD_RC(api.DosWriteQueueWithin(hq, 0, 0, nullptr, 0, 100), ERROR_QUE_NO_MEMORY);
        uint64_t first = NowMs() - t0;
        CHILD_CHECK(first >= 90 && first < 2000);
        t0 = NowMs();
        for (int i = 0; i < 100; ++i) {
            CHILD_RC(api.DosWriteQueueWithin(hq, 0, 0, nullptr, 0, 100), ERROR_QUE_NO_MEMORY);
        }
        // If each of the 100 writes waited out its bound they would take 10 seconds. Staying under
        // 90 ms in total shows that not even one did.
        CHILD_CHECK(NowMs() - t0 < 90);
        resume.Send(1);
        // Taking again: the writes go through.
        t0 = NowMs();
        APIRET rc;
        // The owner needs a moment to wake and take its first element, and until then writes may
        // still be refused. Hence the retries every millisecond, for 5 seconds at most.
        while ((rc = api.DosWriteQueueWithin(hq, 1, 0, nullptr, 0, 100)) != NO_ERROR && NowMs() - t0 < 5000) {
            usleep(1000);
        }
        CHILD_RC(rc, NO_ERROR);
        return 0;
    }));
    // A writer stuck in the lock: the bound once, then at once.
    Pipe holding;
    pid_t stuck = Spawn([&] {
        PVOID seg = nullptr;
        CHILD_RC(Api().GetSharedSegment(&seg, 16), NO_ERROR);
        auto *r = reinterpret_cast<veltplat::lnx::Region *>(veltplat::lnx::kRegionBase);
        // Finds the queue by name instead of assuming a slot. The state is tested first, so a name
        // in a slot that is not in state 1 does not count as a match.
        for (auto &q : r->queues) {
            if (q.state.load() == 1 && std::strcmp(q.name, "\\QUEUES\\SLOW") == 0) {
                CHILD_CHECK(pthread_mutex_lock(&q.writeLock) == 0);
            }
        }
        holding.Send(1);
        pause();
        return 0;
    });
    ASSERT_EQ(holding.Get(), 1u);
    EXPECT_CHILD_OK(Run([&] {
        PID pid = 0;
        HQUEUE hq = 0;
        CHILD_RC(api.DosOpenQueue(&pid, &hq, "\\QUEUES\\SLOW"), NO_ERROR);
        uint64_t t0 = NowMs();
        // The reader is taking again, so only the held lock can stop this write. ERROR_SEM_BUSY
        // sets that case apart from a full ring.
        CHILD_RC(api.DosWriteQueueWithin(hq, 0, 0, nullptr, 0, 100), ERROR_SEM_BUSY);
        uint64_t first = NowMs() - t0;
        CHILD_CHECK(first >= 90 && first < 2000);
        t0 = NowMs();
        for (int i = 0; i < 100; ++i) {
            CHILD_RC(api.DosWriteQueueWithin(hq, 0, 0, nullptr, 0, 100), ERROR_SEM_BUSY);
        }
        // As with the stopped reader, 100 full waits would take 10 seconds, so the writes after
        // the first must skip the wait for the lock.
        CHILD_CHECK(NowMs() - t0 < 90);
        return 0;
    }));
    Kill(stuck);
    Kill(owner);
}

} // namespace
} // namespace ipc
