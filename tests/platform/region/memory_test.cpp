// Shared, giveable and suballocated memory between real processes.
#include "support/children.h"

#include <pthread.h>

namespace ipc {
using namespace support;
namespace {

using MemoryTest = RegionTest;
using HeapTest = RegionTest;

constexpr ULONG kMessageFlags = 0x357;  // giveable, gettable, tiled, committed, read, write, execute
constexpr ULONG kHeapFlags = 0x103;     // gettable, read, write
constexpr ULONG kRegistryFlags = 0x113; // the same, committed

bool AllZero(const void *p, size_t n) {
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST_F(MemoryTest, GivingToAProcessThatEndedGives303) {
    Pipe toParent;
    pid_t b = Spawn([&] {
        // Attached to the region, then gone.
        PVOID p = nullptr;
        CHILD_RC(Api().DosAllocSharedMem(&p, nullptr, 64, kMessageFlags), NO_ERROR);
        return 0;
    });
    ASSERT_EQ(Wait(b), 0);
    pid_t gone = b;
    EXPECT_CHILD_OK(Run([&] {
        PVOID p = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 2048, kMessageFlags), NO_ERROR);
        CHILD_RC(api.DosGiveSharedMem(p, static_cast<PID>(gone), PAG_READ), ERROR_INVALID_PROCID);
        CHILD_RC(api.DosGiveSharedMem(p, 0, PAG_READ), ERROR_INVALID_PROCID);
        CHILD_RC(api.DosGiveSharedMem(p, 0x7FFFFFF0u, PAG_READ), ERROR_INVALID_PROCID);
        // A child that ended but is not reaped yet no longer exists.
        pid_t zombie = fork();
        if (zombie == 0) {
            _exit(0);
        }
        siginfo_t info{};
        CHILD_CHECK(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT) == 0);
        CHILD_RC(api.DosGiveSharedMem(p, static_cast<PID>(zombie), PAG_READ), ERROR_INVALID_PROCID);
        waitpid(zombie, nullptr, 0);
        // A live process outside the region can be given a block.
        CHILD_RC(api.DosGiveSharedMem(p, static_cast<PID>(getppid()), PAG_READ), NO_ERROR);
        CHILD_RC(api.DosFreeMem(p), NO_ERROR);
        return 0;
    }));
}

// A trace line's road: allocate zero-filled, fill, give to the reader, write
// the address to its queue, give up; the reader reads and frees.
TEST_F(MemoryTest, AGivenBlockReachesTheReaderThroughItsQueue) {
    Pipe toWriter;
    Pipe toReader;
    pid_t reader = Spawn([&] {
        HQUEUE hq = 0;
        CHILD_RC(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\VIEW"), NO_ERROR);
        toWriter.Send(1);
        for (int i = 0; i < 100; ++i) {
            REQUESTDATA req{};
            ULONG cb = 0;
            PVOID p = nullptr;
            CHILD_RC(api.DosReadQueue(hq, &req, &cb, &p, 10000, nullptr), NO_ERROR);
            const unsigned char *b = static_cast<const unsigned char *>(p);
            CHILD_CHECK(cb == 60);
            for (ULONG k = 0; k < cb; ++k) {
                CHILD_CHECK(b[k] == static_cast<unsigned char>(i + k));
            }
            CHILD_RC(api.DosFreeMem(p), NO_ERROR);
            CHILD_RC(api.DosFreeMem(p), ERROR_INVALID_ADDRESS);
            // Only now may the writer take a block again, which may be this one.
            toWriter.Send(10 + static_cast<uint32_t>(i));
        }
        // The writer still gives to this process; it ends when told.
        CHILD_CHECK(toReader.Get() == 1);
        return 0;
    });
    pid_t writer = Spawn([&] {
        CHILD_CHECK(toWriter.Get() == 1);
        HQUEUE hq = 0;
        PID viewer = 0;
        CHILD_RC(api.DosOpenQueue(&viewer, &hq, "\\QUEUES\\VIEW"), NO_ERROR);
        std::vector<PVOID> sent;
        for (int i = 0; i < 100; ++i) {
            PVOID p = nullptr;
            CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 2048, kMessageFlags), NO_ERROR);
            CHILD_CHECK(reinterpret_cast<uintptr_t>(p) < 0x80000000u);
            CHILD_CHECK(AllZero(p, 2048));
            unsigned char *b = static_cast<unsigned char *>(p);
            for (int k = 0; k < 60; ++k) {
                b[k] = static_cast<unsigned char>(i + k);
            }
            CHILD_RC(api.DosGiveSharedMem(p, viewer, PAG_READ), NO_ERROR);
            CHILD_RC(api.DosGiveSharedMem(p, viewer, PAG_READ), NO_ERROR); // once is enough
            CHILD_RC(api.DosWriteQueue(hq, 0, 60, p, 0), NO_ERROR);
            CHILD_RC(api.DosFreeMem(p), NO_ERROR);
            // Given up: this process can no longer give it away.
            CHILD_RC(api.DosGiveSharedMem(p, viewer, PAG_READ), ERROR_ACCESS_DENIED);
            sent.push_back(p);
            CHILD_CHECK(toWriter.Get() == 10 + static_cast<uint32_t>(i));
        }
        toReader.Send(1);
        return 0;
    });
    EXPECT_EQ(Wait(writer), 0);
    EXPECT_EQ(Wait(reader), 0);
}

// Blocks of 200 KiB come from the two largest classes (16 of 256 KiB, then
// 4 of 1 MiB): the pool runs short, and blocks come back when every holder
// freed them or died.
TEST_F(MemoryTest, BlocksReturnWhenEveryHolderFreedThemOrDied) {
    constexpr ULONG kBig = 200 * 1024;
    constexpr int kBlocks = 20;
    Pipe toParent;
    Pipe toA;
    Pipe toB;
    pid_t b = Spawn([&] {
        toA.Send(static_cast<uint32_t>(getpid()));
        // Attach, so that A finds this process in the region.
        PVOID p = nullptr;
        CHILD_RC(Api().DosAllocSharedMem(&p, nullptr, 16, kMessageFlags), NO_ERROR);
        CHILD_RC(Api().DosFreeMem(p), NO_ERROR);
        toA.Send(1);
        uint32_t n = toB.Get();
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t addr = 0;
            CHILD_CHECK(toB.Recv64(addr));
            CHILD_RC(Api().DosFreeMem(reinterpret_cast<PVOID>(addr)), NO_ERROR);
        }
        toA.Send(2);
        pause();
        return 0;
    });
    pid_t a = Spawn([&] {
        PlatSetCapacityWait(0); // a used-up pool answers at once
        PID pidB = toA.Get();
        CHILD_CHECK(toA.Get() == 1);
        std::vector<PVOID> blocks;
        for (int i = 0; i < kBlocks; ++i) {
            PVOID p = nullptr;
            CHILD_RC(api.DosAllocSharedMem(&p, nullptr, kBig, kMessageFlags), NO_ERROR);
            std::memset(p, 0xA5, kBig);
            blocks.push_back(p);
        }
        PVOID extra = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&extra, nullptr, kBig, kMessageFlags), ERROR_NOT_ENOUGH_MEMORY);
        for (PVOID p : blocks) {
            CHILD_RC(api.DosGiveSharedMem(p, pidB, PAG_READ), NO_ERROR);
            CHILD_RC(api.DosFreeMem(p), NO_ERROR);
        }
        // B still holds all of them.
        CHILD_RC(api.DosAllocSharedMem(&extra, nullptr, kBig, kMessageFlags), ERROR_NOT_ENOUGH_MEMORY);
        // B frees half.
        toB.Send(kBlocks / 2);
        for (int i = 0; i < kBlocks / 2; ++i) {
            toB.Send64(reinterpret_cast<uintptr_t>(blocks[size_t(i)]));
        }
        CHILD_CHECK(toA.Get() == 2);
        for (int i = 0; i < kBlocks / 2; ++i) {
            PVOID p = nullptr;
            CHILD_RC(api.DosAllocSharedMem(&p, nullptr, kBig, kMessageFlags), NO_ERROR);
            CHILD_CHECK(AllZero(p, kBig));
        }
        CHILD_RC(api.DosAllocSharedMem(&extra, nullptr, kBig, kMessageFlags), ERROR_NOT_ENOUGH_MEMORY);
        toParent.Send(3);
        // B dies holding the other half: they come back.
        CHILD_CHECK(toA.Get(20000) == 4);
        for (int i = 0; i < kBlocks / 2; ++i) {
            PVOID p = nullptr;
            CHILD_RC(api.DosAllocSharedMem(&p, nullptr, kBig, kMessageFlags), NO_ERROR);
            CHILD_CHECK(AllZero(p, kBig));
        }
        CHILD_RC(api.DosAllocSharedMem(&extra, nullptr, kBig, kMessageFlags), ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    });
    ASSERT_EQ(toParent.Get(), 3u);
    Kill(b);
    toA.Send(4);
    EXPECT_EQ(Wait(a), 0);
}

// The body of a child: `threads` threads of it each run `round` `rounds`
// times with an id of their own; the child fails when any round did.
int RunRounds(uint32_t proc, int threads, int rounds, int (*round)(unsigned char id)) {
    struct Arg {
        unsigned char id;
        int rounds;
        int (*round)(unsigned char);
        int failures;
    } args[8];
    pthread_t tids[8];
    CHILD_CHECK(threads <= 8);
    for (int t = 0; t < threads; ++t) {
        args[t] = Arg{static_cast<unsigned char>(proc * 16 + static_cast<uint32_t>(t)), rounds, round, 0};
        pthread_create(
            &tids[t], nullptr,
            [](void *p) -> void * {
                Arg *a = static_cast<Arg *>(p);
                for (int i = 0; i < a->rounds; ++i) {
                    a->failures += a->round(a->id);
                }
                return nullptr;
            },
            &args[t]);
    }
    int failures = 0;
    for (int t = 0; t < threads; ++t) {
        pthread_join(tids[t], nullptr);
        failures += args[t].failures;
    }
    CHILD_CHECK(failures == 0);
    return 0;
}

// Threads of two processes take and return blocks at once: no block is
// ever handed to two of them.
TEST_F(MemoryTest, NoBlockIsHandedOutTwice) {
    auto round = [](unsigned char id) {
        int failures = 0;
        PVOID blocks[3] = {};
        ULONG sizes[3] = {60, 2048, 3000};
        for (int k = 0; k < 3; ++k) {
            if (api.DosAllocSharedMem(&blocks[k], nullptr, sizes[k], kMessageFlags) != NO_ERROR) {
                ++failures;
                continue;
            }
            std::memset(blocks[k], id, sizes[k]);
        }
        for (int k = 0; k < 3; ++k) {
            if (!blocks[k]) {
                continue;
            }
            const unsigned char *b = static_cast<const unsigned char *>(blocks[k]);
            if (b[0] != id || b[sizes[k] - 1] != id) {
                ++failures;
            }
            if (api.DosFreeMem(blocks[k]) != NO_ERROR) {
                ++failures;
            }
        }
        return failures;
    };
    pid_t a = Spawn([&] { return RunRounds(1, 4, 3000, round); });
    pid_t b = Spawn([&] { return RunRounds(2, 4, 3000, round); });
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
}

// The largest class has four blocks: with more users than blocks it is
// short all the time, and its reclaim runs while others take their spares.
TEST_F(MemoryTest, NoBlockIsHandedOutTwiceWhileItsClassIsShort) {
    auto round = [](unsigned char id) {
        constexpr ULONG kLarge = 600 * 1024;
        PVOID pv = nullptr;
        if (api.DosAllocSharedMem(&pv, nullptr, kLarge, kMessageFlags) != NO_ERROR) {
            return 0; // every block stayed used for the whole wait: no block was handed out twice
        }
        int failures = 0;
        auto *b = static_cast<volatile unsigned char *>(pv);
        b[0] = id;
        b[kLarge - 1] = id;
        for (int k = 0; k < 200 && failures == 0; ++k) {
            failures += b[0] != id || b[kLarge - 1] != id;
        }
        return failures + (api.DosFreeMem(pv) != NO_ERROR);
    };
    pid_t a = Spawn([&] { return RunRounds(1, 3, 1500, round); });
    pid_t b = Spawn([&] { return RunRounds(2, 3, 1500, round); });
    pid_t c = Spawn([&] { return RunRounds(3, 3, 1500, round); });
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);
    EXPECT_EQ(Wait(c), 0);
}

TEST_F(MemoryTest, GettableBlocksAreSharedAtOneAddress) {
    Pipe toA;
    Pipe toB;
    auto a = [&] {
        PVOID p = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 0x10000, kRegistryFlags), NO_ERROR);
        CHILD_CHECK(AllZero(p, 0x10000));
        std::strcpy(static_cast<char *>(p), "written by A");
        toB.Send64(reinterpret_cast<uintptr_t>(p));
        CHILD_CHECK(toA.Get() == 1);
        CHILD_CHECK(std::strcmp(static_cast<char *>(p) + 100, "written by B") == 0);
        CHILD_RC(api.DosFreeMem(p), NO_ERROR);
        CHILD_RC(api.DosFreeMem(p), ERROR_INVALID_ADDRESS);
        PVOID priv = nullptr;
        PVOID givePriv = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&priv, nullptr, 100, PAG_READ | PAG_WRITE), NO_ERROR);
        CHILD_RC(api.DosAllocSharedMem(&givePriv, nullptr, 100, OBJ_GIVEABLE | PAG_READ | PAG_WRITE), NO_ERROR);
        toB.Send(2);
        toB.Send64(reinterpret_cast<uintptr_t>(priv));
        toB.Send64(reinterpret_cast<uintptr_t>(givePriv));
        CHILD_CHECK(toA.Get() == 3);
        return 0;
    };
    auto b = [&] {
        uint64_t addr = 0;
        CHILD_CHECK(toB.Recv64(addr));
        PVOID p = reinterpret_cast<PVOID>(addr);
        CHILD_RC(api.DosFreeMem(p), ERROR_INVALID_ADDRESS); // not got yet
        CHILD_RC(api.DosGetSharedMem(p, PAG_READ | PAG_WRITE), NO_ERROR);
        CHILD_CHECK(std::strcmp(static_cast<char *>(p), "written by A") == 0);
        std::strcpy(static_cast<char *>(p) + 100, "written by B");
        toA.Send(1);
        CHILD_CHECK(toB.Get() == 2);
        // A gave up its access; the block lives on for B.
        CHILD_CHECK(std::strcmp(static_cast<char *>(p), "written by A") == 0);
        PVOID q = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&q, nullptr, 0x10000, kRegistryFlags), NO_ERROR);
        CHILD_CHECK(q != p);
        CHILD_RC(api.DosFreeMem(p), NO_ERROR);
        CHILD_RC(api.DosGetSharedMem(p, PAG_READ), ERROR_INVALID_ADDRESS);
        // Blocks allocated without OBJ_GETTABLE stay with their allocator.
        uint64_t privateBlock = 0;
        uint64_t privateGiveable = 0;
        CHILD_CHECK(toB.Recv64(privateBlock));
        CHILD_CHECK(toB.Recv64(privateGiveable));
        CHILD_RC(api.DosGetSharedMem(reinterpret_cast<PVOID>(privateBlock), PAG_READ), ERROR_ACCESS_DENIED);
        CHILD_RC(api.DosGetSharedMem(reinterpret_cast<PVOID>(privateGiveable), PAG_READ), ERROR_ACCESS_DENIED);
        // Freed by everyone: the space is handed out again, zero-filled.
        PVOID r = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&r, nullptr, 0x10000, kRegistryFlags), NO_ERROR);
        CHILD_CHECK(r == p);
        CHILD_CHECK(AllZero(r, 0x10000));
        toA.Send(3);
        return 0;
    };
    RunTogether(a, b);
}

TEST_F(MemoryTest, BadRequestsAreRefused) {
    EXPECT_CHILD_OK(Run([] {
        PVOID p = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 0, kMessageFlags), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.DosAllocSharedMem(nullptr, nullptr, 16, kMessageFlags), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 16, 0x80000000u | PAG_READ), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 16, OBJ_GIVEABLE), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.DosAllocSharedMem(&p, "\\SHAREMEM\\X", 16, kHeapFlags), ERROR_INVALID_NAME);
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, (1u << 20) + 1, kMessageFlags), ERROR_NOT_ENOUGH_MEMORY);
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 0xFFFFFFFFu, kHeapFlags), ERROR_NOT_ENOUGH_MEMORY);
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 2048, kMessageFlags), NO_ERROR);
        unsigned char *b = static_cast<unsigned char *>(p);
        unsigned char local[16];
        for (PVOID bad : {static_cast<PVOID>(b + 8), static_cast<PVOID>(local), static_cast<PVOID>(nullptr),
                          reinterpret_cast<PVOID>(uintptr_t{0x60000000})}) {
            CHILD_RC(api.DosFreeMem(bad), ERROR_INVALID_ADDRESS);
            CHILD_RC(api.DosGetSharedMem(bad, PAG_READ), ERROR_INVALID_ADDRESS);
            CHILD_RC(api.DosGiveSharedMem(bad, static_cast<PID>(getpid()), PAG_READ), ERROR_INVALID_ADDRESS);
        }
        CHILD_RC(api.DosGiveSharedMem(p, static_cast<PID>(getpid()), 0), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.DosGiveSharedMem(p, static_cast<PID>(getpid()), 0x100), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.DosFreeMem(p), NO_ERROR);
        CHILD_RC(api.DosFreeMem(p), ERROR_INVALID_ADDRESS);
        // A gettable block cannot be given.
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 100, kHeapFlags), NO_ERROR);
        CHILD_RC(api.DosGiveSharedMem(p, static_cast<PID>(getpid()), PAG_READ), ERROR_ACCESS_DENIED);
        CHILD_RC(api.DosFreeMem(p), NO_ERROR);
        return 0;
    }));
}

TEST_F(HeapTest, AHeapSharedByTwoProcesses) {
    Pipe toA;
    Pipe toB;
    constexpr int kEach = 180;
    auto a = [&] {
        PVOID heap = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&heap, nullptr, 0x40000, kHeapFlags), NO_ERROR);
        CHILD_RC(api.DosSubSetMem(heap, 0x0D, 0x40000), NO_ERROR);
        toB.Send64(reinterpret_cast<uintptr_t>(heap));
        CHILD_CHECK(toA.Get() == 1); // B joined
        // Both allocate at once; no record overlaps another.
        std::vector<unsigned char *> mine;
        for (int i = 0; i < kEach; ++i) {
            PVOID p = nullptr;
            CHILD_RC(api.DosSubAllocMem(heap, &p, 620), NO_ERROR);
            std::memset(p, 0xAA, 620);
            mine.push_back(static_cast<unsigned char *>(p));
        }
        CHILD_CHECK(toA.Get() == 2); // B is done
        for (unsigned char *p : mine) {
            for (int k = 0; k < 620; ++k) {
                CHILD_CHECK(p[k] == 0xAA);
            }
        }
        // B's records, freed here with their recorded size.
        uint32_t n = toA.Get();
        for (uint32_t i = 0; i < n; ++i) {
            uint64_t addr = 0;
            CHILD_CHECK(toA.Recv64(addr));
            CHILD_CHECK(*reinterpret_cast<uint32_t *>(addr) == i);
            CHILD_RC(api.DosSubFreeMem(heap, reinterpret_cast<PVOID>(addr), 620), NO_ERROR);
        }
        for (unsigned char *p : mine) {
            CHILD_RC(api.DosSubFreeMem(heap, p, 620), NO_ERROR);
        }
        // Everything came back: one piece of the whole free space fits again.
        PVOID all = nullptr;
        CHILD_RC(api.DosSubAllocMem(heap, &all, 0x40000 - 64), NO_ERROR);
        CHILD_RC(api.DosSubFreeMem(heap, all, 0x40000 - 64), NO_ERROR);
        CHILD_RC(api.DosSubUnsetMem(heap), NO_ERROR);
        CHILD_RC(api.DosFreeMem(heap), NO_ERROR);
        toB.Send(3);
        return 0;
    };
    auto b = [&] {
        uint64_t addr = 0;
        CHILD_CHECK(toB.Recv64(addr));
        PVOID heap = reinterpret_cast<PVOID>(addr);
        CHILD_RC(api.DosGetSharedMem(heap, PAG_READ | PAG_WRITE), NO_ERROR);
        CHILD_RC(api.DosSubSetMem(heap, 0x0C, 0x40000), NO_ERROR);
        toA.Send(1);
        std::vector<unsigned char *> mine;
        for (int i = 0; i < kEach; ++i) {
            PVOID p = nullptr;
            CHILD_RC(api.DosSubAllocMem(heap, &p, 620), NO_ERROR);
            std::memset(p, 0xBB, 620);
            *static_cast<uint32_t *>(p) = static_cast<uint32_t>(i);
            mine.push_back(static_cast<unsigned char *>(p));
        }
        for (unsigned char *p : mine) {
            for (int k = 4; k < 620; ++k) {
                CHILD_CHECK(p[k] == 0xBB);
            }
        }
        toA.Send(2);
        toA.Send(kEach);
        for (unsigned char *p : mine) {
            toA.Send64(reinterpret_cast<uintptr_t>(p));
        }
        CHILD_CHECK(toB.Get() == 3);
        CHILD_RC(api.DosSubUnsetMem(heap), NO_ERROR);
        CHILD_RC(api.DosFreeMem(heap), NO_ERROR);
        return 0;
    };
    RunTogether(a, b);
}

TEST_F(HeapTest, FreesCoalesceAndBadFreesAreRefused) {
    EXPECT_CHILD_OK(Run([] {
        PVOID heap = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&heap, nullptr, 4096, kHeapFlags), NO_ERROR);
        CHILD_RC(api.DosSubSetMem(heap, 0x10, 4096), ERROR_DOSSUB_BADFLAG);
        CHILD_RC(api.DosSubSetMem(heap, 0x0C, 4096), ERROR_INVALID_PARAMETER); // not prepared yet
        CHILD_RC(api.DosSubSetMem(heap, 0x0D, 32), ERROR_DOSSUB_BADSIZE);
        CHILD_RC(api.DosSubSetMem(heap, 0x0D, 4096), NO_ERROR);
        CHILD_RC(api.DosSubSetMem(heap, 0x0C, 8192), ERROR_DOSSUB_BADSIZE);
        CHILD_RC(api.DosSubSetMem(heap, 0x0C, 4096), NO_ERROR);
        unsigned char *base = static_cast<unsigned char *>(heap);
        PVOID a = nullptr;
        PVOID b = nullptr;
        PVOID c = nullptr;
        CHILD_RC(api.DosSubAllocMem(heap, &a, 100), NO_ERROR);
        CHILD_RC(api.DosSubAllocMem(heap, &b, 1), NO_ERROR);
        CHILD_RC(api.DosSubAllocMem(heap, &c, 500), NO_ERROR);
        CHILD_RC(api.DosSubAllocMem(heap, &c, 0), ERROR_DOSSUB_BADSIZE);
        PVOID huge = nullptr;
        CHILD_RC(api.DosSubAllocMem(heap, &huge, 4000), ERROR_DOSSUB_NOMEM);
        // Frees of what is not allocated.
        CHILD_RC(api.DosSubFreeMem(heap, base + 64, 8), ERROR_DOSSUB_OVERLAP); // free space
        CHILD_RC(api.DosSubFreeMem(heap, base, 8), ERROR_DOSSUB_BADSIZE);      // the header
        CHILD_RC(api.DosSubFreeMem(heap, base + 4096, 8), ERROR_DOSSUB_BADSIZE);
        CHILD_RC(api.DosSubFreeMem(heap, static_cast<unsigned char *>(b) + 3, 8), ERROR_DOSSUB_BADSIZE);
        CHILD_RC(api.DosSubFreeMem(heap, b, 0xFFFFFFFFu), ERROR_DOSSUB_BADSIZE);
        CHILD_RC(api.DosSubFreeMem(heap, b, 1), NO_ERROR);
        CHILD_RC(api.DosSubFreeMem(heap, b, 1), ERROR_DOSSUB_OVERLAP);
        CHILD_RC(api.DosSubFreeMem(heap, a, 100), NO_ERROR);
        CHILD_RC(api.DosSubFreeMem(heap, c, 500), NO_ERROR);
        // All of it is one piece again.
        PVOID all = nullptr;
        CHILD_RC(api.DosSubAllocMem(heap, &all, 4096 - 64), NO_ERROR);
        CHILD_RC(api.DosSubAllocMem(heap, &a, 8), ERROR_DOSSUB_NOMEM);
        CHILD_RC(api.DosSubFreeMem(heap, all, 4096 - 64), NO_ERROR);
        // A damaged free list hands out nothing and breaks nothing.
        CHILD_RC(api.DosSubAllocMem(heap, &a, 16), NO_ERROR);
        uint32_t *chunk = reinterpret_cast<uint32_t *>(base + 64);
        chunk[0] = 0xFFFFFFF0u; // next
        chunk[1] = 0x7FFFFFF8u; // size
        CHILD_RC(api.DosSubAllocMem(heap, &b, 4096 - 64 - 16), ERROR_DOSSUB_NOMEM);
        CHILD_RC(api.DosSubFreeMem(heap, a, 16), ERROR_DOSSUB_OVERLAP);
        CHILD_RC(api.DosSubUnsetMem(base + 8), ERROR_INVALID_PARAMETER);
        CHILD_RC(api.DosSubAllocMem(base + 8, &a, 8), ERROR_INVALID_PARAMETER);
        // Heaps in the region must lie in a block, not over its tables.
        CHILD_RC(api.DosSubSetMem(reinterpret_cast<PVOID>(uintptr_t{0x60000000}), 0x0D, 4096), ERROR_INVALID_PARAMETER);
        return 0;
    }));
}

// A process that gives a block to itself holds it once, for sending and
// reading alike: one free returns it, zeroed for the next allocation.
TEST_F(MemoryTest, ABlockGivenToItsOwnProcessIsHeldOnce) {
    EXPECT_CHILD_OK(Run([] {
        PVOID p = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&p, nullptr, 2048, kMessageFlags), NO_ERROR);
        std::memset(p, 0x5A, 2048);
        CHILD_RC(api.DosGiveSharedMem(p, static_cast<PID>(getpid()), PAG_READ), NO_ERROR);
        CHILD_RC(api.DosFreeMem(p), NO_ERROR);
        CHILD_RC(api.DosFreeMem(p), ERROR_INVALID_ADDRESS);
        PVOID again = nullptr;
        CHILD_RC(api.DosAllocSharedMem(&again, nullptr, 2048, kMessageFlags), NO_ERROR);
        CHILD_CHECK(again == p); // the block just freed comes back first, clean
        CHILD_CHECK(AllZero(again, 2048));
        CHILD_RC(api.DosFreeMem(again), NO_ERROR);
        return 0;
    }));
}

} // namespace
} // namespace ipc
