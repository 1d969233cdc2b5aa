// One contract for both tables: every case calls one entry with its
// arguments, over the Linux table (in a namespace of this test program's
// own) and over the test implementation, and expects the same code and the
// same effect from both. A case that fails over one table only means the
// fake would let the trace library's tests pass where the real layer fails.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <sys/mman.h>
#include <vector>

#include "support/layer.h"
#include "veltplat_fake.hpp"

SUPPORT_OWN_LAYER("contract");

namespace {

// The two full-queue cases write elements 0 to 4095, expect each write to succeed, and expect the
// next one to be refused. A table that holds fewer fails inside their loops, and one that holds
// more fails at the write after them, so the number has to match both tables exactly.
constexpr ULONG kQueueElements = 4096; // what a queue holds, in both tables


using veltplat::fake::Entry;
using veltplat::fake::EntryName;
using veltplat::fake::FakePlatform;

// It also serves where the call must write its out value even though it fails. A count or length
// that starts as poison and ends as 0 shows that the call stored the 0, which a variable started
// at 0 could not show.
constexpr ULONG kPoison = 0xDEADBEEFu; // an out value that a refused call must leave alone
// Valid flags for a block that can be given to another process. Cases about one bad argument start
// from this set and spoil a single thing, so that the refusal can only come from that.
constexpr ULONG kGiveable = PAG_READ | PAG_WRITE | OBJ_GIVEABLE;
// The same access without OBJ_GIVEABLE, which GettableBlockIsNotGiven depends on: adding that flag
// here would take away the reason for its ERROR_ACCESS_DENIED.
constexpr ULONG kGettable = PAG_READ | PAG_WRITE | OBJ_GETTABLE;
// Still positive as a signed 32-bit process id, yet far above 4194304, the highest limit Linux
// allows for process ids, so no running process can have it.
constexpr PID kNoSuchProcess = 0x7FFFFFF0u;
// The log file's open as the trace library makes it: create or replace;
// write-through, no cache, not inherited, deny none, read and write.
constexpr ULONG kLogOpenFlags = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS;
// OpenWithoutShareModeIsRefused passes OPEN_ACCESS_READWRITE alone, so the share bits in this mode
// are what keeps the other opens from being refused for the same reason.
constexpr ULONG kLogOpenMode =
    OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE | OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE;

// One table under test, with what a case made, so that it is undone again:
// the Linux run shares one region among all cases.
class Table {
public:
    // Keeps only a reference, so the table of entries must outlive this object. In the tests the
    // fake belongs to the fixture and the Table is a local in an inner scope, which gives that
    // order.
    explicit Table(const PLATFORMAPI &api) : api_(api) {}
    // Runs the steps newest first, so that whatever was made last goes first: File() registers the
    // delete before the close, and the file is therefore closed before it is deleted. The steps
    // ignore their return codes, because a case may already have closed or deleted the thing
    // itself.
    ~Table() {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
            (*it)();
        }
    }
    const PLATFORMAPI &Api() const { return api_; }

    // With owned set, the caller holds the mutex from the start, as if it had requested it once. A
    // failed create is reported but does not stop the case, which then goes on with handle 0.
    HMTX Mutex(BOOL32 owned = 0) {
        HMTX h = 0;
        EXPECT_EQ(api_.DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, owned), NO_ERROR);
        undo_.push_back([this, h] {
            // An owned mutex refuses to be closed, so every nested request has to be released
            // first. One that was created owned and requested once more takes two releases; the
            // third is refused and ends the loop.
            while (api_.DosReleaseMutexSem(h) == NO_ERROR) {
            }
            api_.DosCloseMutexSem(h);
        });
        return h;
    }
    // With posted set, the event starts with a post count of 1, and cases that read the count back
    // must include that post.
    HEV Event(BOOL32 posted = 0) {
        HEV h = 0;
        EXPECT_EQ(api_.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, posted), NO_ERROR);
        undo_.push_back([this, h] { api_.DosCloseEventSem(h); });
        return h;
    }
    // The block has no name, since named blocks are refused. The flags go through unchanged, so
    // the case decides whether it can be given or gotten.
    PVOID Block(ULONG cb, ULONG flag) {
        PVOID p = nullptr;
        EXPECT_EQ(api_.DosAllocSharedMem(&p, nullptr, cb, flag), NO_ERROR);
        undo_.push_back([this, p] { api_.DosFreeMem(p); });
        return p;
    }
    // The name is free again only once the undo step has closed the queue. Cases over the Linux
    // table share one region, so a queue left open would make a later create of the same name fail
    // as a duplicate.
    HQUEUE Queue(const char *name, ULONG order = QUE_FIFO) {
        HQUEUE h = 0;
        EXPECT_EQ(api_.DosCreateQueue(&h, order, name), NO_ERROR);
        Closing(h);
        return h;
    }
    // Separate from Queue() for cases that make the create or open call themselves because its
    // code is what they test. OpenNamesTheOwner ends up with two steps, one for the created handle
    // and one for the opened handle.
    void Closing(HQUEUE h) {
        undo_.push_back([this, h] { api_.DosCloseQueue(h); });
    }
    // Creates or replaces the file whatever the mode, so a case can get a read-only handle to a
    // file that did not exist before. The order of the two registrations below matters: the delete
    // goes in first so that it runs after the close.
    HFILE File(const char *name, ULONG mode = kLogOpenMode) {
        HFILE h = 0;
        ULONG action = 0;
        EXPECT_EQ(api_.DosOpen(name, &h, &action, 0, FILE_NORMAL, kLogOpenFlags, mode, nullptr), NO_ERROR);
        Removing(name);
        undo_.push_back([this, h] { api_.DosClose(h); });
        return h;
    }
    // Copies the name, because the step runs when the Table is destroyed and must not depend on
    // the caller's pointer still being good. Deleting a file that is already gone only gives a
    // code, which is ignored.
    void Removing(const char *name) {
        std::string n = name;
        undo_.push_back([this, n] { api_.DosDelete(n.c_str()); });
    }
    // For things that have no helper here, such as an exception handler or a second open of a
    // mutex. The function may refer to this Table, since it runs inside the destructor, but not to
    // locals of the case, which are gone by then.
    void Undo(std::function<void()> fn) { undo_.push_back(std::move(fn)); }

private:
    const PLATFORMAPI &api_;
    // The steps capture this, so a Table has to stay where it was built: a copy or a move would
    // carry steps that still point at the old object.
    std::vector<std::function<void()>> undo_;
};

// One row of the contract. The test runs call on a new Table and compares its result with
// expected; if there is an effect, it then runs that on another new Table. To add a check, add a
// row to Cases(); the tests for both tables follow from it.
struct Case {
    const char *name; // what the case shows, a test name
    // Used for the test name, the failure text and the coverage check at the end of the file. It
    // does not select what is called, so it must be kept in step with the entry whose code call
    // returns.
    Entry entry;      // the entry whose code the case fixes
    // Not always an error code: for ProcessAlive and FileExists it is the 0 or 1 they answer, and
    // for the window calls a result such as DID_ERROR or MBID_ERROR.
    APIRET expected;
    // Returns the code under test, normally that of its last call. Calls that only prepare the
    // ground are checked with EXPECT inside, so that a failed setup is not mistaken for the code
    // being tested.
    std::function<APIRET(Table &)> call;
    // It sees nothing that call made and must build its own objects. As it returns void it may use
    // ASSERT macros, which a function returning APIRET cannot. Left empty, it is skipped.
    std::function<void(Table &)> effect = {}; // what must hold afterwards, over both tables
};

// The prefix is 8 characters long, a backslash, six letters and a backslash, so the result has
// exactly n: Long(255) is the prefix and 247 times Q. n must be at least 8, or the subtraction
// wraps around.
std::string Long(size_t n) { return "\\QUEUES\\" + std::string(n - 8, 'Q'); }

// Built on the first call and kept, so the references handed out stay good. Tests are chosen by
// index into this list, and because it is a static inside a function it is ready however early the
// test registration asks for its size.
const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = {
        // ---- Mutex semaphores
        {"NamedMutexIsRefused", Entry::DosCreateMutexSem, ERROR_INVALID_NAME,
         [](Table &t) {
             HMTX h = kPoison;
             APIRET rc = t.Api().DosCreateMutexSem("\\SEM32\\M", &h, DC_SEM_SHARED, 0);
             EXPECT_EQ(h, kPoison);
             return rc;
         }},
        {"MutexWithoutHandleIsRefused", Entry::DosCreateMutexSem, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosCreateMutexSem(nullptr, nullptr, DC_SEM_SHARED, 0); }},
        {"MutexOfUnknownAttributeIsRefused", Entry::DosCreateMutexSem, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             HMTX h = kPoison;
             return t.Api().DosCreateMutexSem(nullptr, &h, 0x2u, 0);
         }},
        {"MutexIsNotOpenedByName", Entry::DosOpenMutexSem, ERROR_SEM_NOT_FOUND,
         [](Table &t) {
             // A live mutex exists during the lookup, so the answer is about opening by name and
             // not about a table that holds no mutex at all.
             HMTX h = t.Mutex();
             return t.Api().DosOpenMutexSem("\\SEM32\\M", &h);
         }},
        {"MutexIsOpenedByHandle", Entry::DosOpenMutexSem, NO_ERROR,
         [](Table &t) {
             HMTX h = t.Mutex();
             APIRET rc = t.Api().DosOpenMutexSem(nullptr, &h);
             // The open gets a close of its own, on top of the one that Mutex() registered for the
             // create.
             t.Undo([&t, h] { t.Api().DosCloseMutexSem(h); });
             return rc;
         }},
        {"MadeUpMutexHandleIsRefused", Entry::DosRequestMutexSem, ERROR_INVALID_HANDLE,
         [](Table &t) { return t.Api().DosRequestMutexSem(0x12345u, SEM_IMMEDIATE_RETURN); }},
        {"EventHandleIsNoMutex", Entry::DosRequestMutexSem, ERROR_INVALID_HANDLE,
         [](Table &t) { return t.Api().DosRequestMutexSem(t.Event(), SEM_IMMEDIATE_RETURN); }},
        {"OwnerRequestsAgainAndReleasesTwice", Entry::DosRequestMutexSem, NO_ERROR,
         [](Table &t) { return t.Api().DosRequestMutexSem(t.Mutex(1), SEM_IMMEDIATE_RETURN); },
         [](Table &t) {
             // Being created owned counts as the first request and the call below makes it two.
             // The releases bring it to one and then to none, and the third finds no owner.
             HMTX h = t.Mutex(1);
             ASSERT_EQ(t.Api().DosRequestMutexSem(h, SEM_IMMEDIATE_RETURN), NO_ERROR);
             EXPECT_EQ(t.Api().DosReleaseMutexSem(h), NO_ERROR);
             EXPECT_EQ(t.Api().DosReleaseMutexSem(h), NO_ERROR);
             EXPECT_EQ(t.Api().DosReleaseMutexSem(h), ERROR_NOT_OWNER) << "nesting counts each request once";
         }},
        {"ReleaseWithoutOwningIsRefused", Entry::DosReleaseMutexSem, ERROR_NOT_OWNER,
         [](Table &t) { return t.Api().DosReleaseMutexSem(t.Mutex()); }},
        {"OwnedMutexIsNotClosed", Entry::DosCloseMutexSem, ERROR_SEM_BUSY,
         [](Table &t) { return t.Api().DosCloseMutexSem(t.Mutex(1)); },
         [](Table &t) {
             // The close is refused on a mutex of this Table, and the release after it succeeds
             // only if the caller still owns it. Together they show that a refused close changes
             // nothing.
             HMTX h = t.Mutex(1);
             ASSERT_EQ(t.Api().DosCloseMutexSem(h), ERROR_SEM_BUSY);
             EXPECT_EQ(t.Api().DosReleaseMutexSem(h), NO_ERROR) << "the refused close left the mutex as it was";
         }},
        {"ClosedMutexHandleIsRefused", Entry::DosCloseMutexSem, ERROR_INVALID_HANDLE,
         [](Table &t) {
             // Made through the table directly and not with Mutex(), because the case closes the
             // handle itself and no undo step should touch it afterwards.
             HMTX h = 0;
             EXPECT_EQ(t.Api().DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
             EXPECT_EQ(t.Api().DosCloseMutexSem(h), NO_ERROR);
             return t.Api().DosCloseMutexSem(h);
         }},

        // ---- Event semaphores
        {"NamedEventIsRefused", Entry::DosCreateEventSem, ERROR_INVALID_NAME,
         [](Table &t) {
             HEV h = kPoison;
             APIRET rc = t.Api().DosCreateEventSem("\\SEM32\\E", &h, DC_SEM_SHARED, 0);
             EXPECT_EQ(h, kPoison);
             return rc;
         }},
        {"EventIsNotOpenedByName", Entry::DosOpenEventSem, ERROR_SEM_NOT_FOUND,
         [](Table &t) {
             HEV h = t.Event();
             return t.Api().DosOpenEventSem("\\SEM32\\E", &h);
         }},
        {"MutexHandleIsNoEvent", Entry::DosPostEventSem, ERROR_INVALID_HANDLE,
         [](Table &t) { return t.Api().DosPostEventSem(t.Mutex()); }},
        {"SecondPostCountsAndSaysSo", Entry::DosPostEventSem, ERROR_ALREADY_POSTED,
         [](Table &t) {
             HEV h = t.Event(1);
             return t.Api().DosPostEventSem(h);
         },
         [](Table &t) {
             // Created posted, the event has a count of 1, and the post below adds one. The reset
             // hands back 2, which shows that ERROR_ALREADY_POSTED is a notice here: the post was
             // counted all the same.
             HEV h = t.Event(1);
             t.Api().DosPostEventSem(h);
             ULONG count = 0;
             EXPECT_EQ(t.Api().DosResetEventSem(h, &count), NO_ERROR);
             EXPECT_EQ(count, 2u);
         }},
        {"PostCountStopsAt65535", Entry::DosPostEventSem, ERROR_ALREADY_POSTED,
         [](Table &t) {
             HEV h = t.Event();
             // The event starts unposted, so these posts bring the count to exactly 65535. Their
             // codes are not checked because they differ: the first post finds the event unposted
             // and the later ones find it posted already.
             for (unsigned i = 0; i < 65535; ++i) {
                 t.Api().DosPostEventSem(h);
             }
             // Post number 65536 gives the same code as the ones before it, and the reset then
             // reports 65535: the count stays at its limit and does not wrap to 0.
             APIRET rc = t.Api().DosPostEventSem(h);
             ULONG count = 0;
             EXPECT_EQ(t.Api().DosResetEventSem(h, &count), NO_ERROR);
             EXPECT_EQ(count, 65535u);
             return rc;
         }},
        {"UnpostedEventTimesOutAtOnce", Entry::DosWaitEventSem, ERROR_TIMEOUT,
         [](Table &t) { return t.Api().DosWaitEventSem(t.Event(), SEM_IMMEDIATE_RETURN); }},
        {"PostedEventIsWaitedFor", Entry::DosWaitEventSem, NO_ERROR,
         [](Table &t) { return t.Api().DosWaitEventSem(t.Event(1), SEM_IMMEDIATE_RETURN); }},
        {"ResetOfUnpostedEventSaysSo", Entry::DosResetEventSem, ERROR_ALREADY_RESET,
         [](Table &t) {
             // Starts as poison so that the 0 checked below must have been written by the call,
             // although it returns ERROR_ALREADY_RESET.
             ULONG count = kPoison;
             APIRET rc = t.Api().DosResetEventSem(t.Event(), &count);
             EXPECT_EQ(count, 0u);
             return rc;
         }},
        {"MadeUpEventHandleIsNotClosed", Entry::DosCloseEventSem, ERROR_INVALID_HANDLE,
         [](Table &t) { return t.Api().DosCloseEventSem(0x12345u); }},

        // ---- Shared memory
        {"BlockWithoutOutPointerIsRefused", Entry::DosAllocSharedMem, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosAllocSharedMem(nullptr, nullptr, 64, kGiveable); }},
        {"EmptyBlockIsRefused", Entry::DosAllocSharedMem, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             PVOID p = nullptr;
             return t.Api().DosAllocSharedMem(&p, nullptr, 0, kGiveable);
         }},
        {"BlockOfUnknownFlagIsRefused", Entry::DosAllocSharedMem, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             PVOID p = nullptr;
             return t.Api().DosAllocSharedMem(&p, nullptr, 64, kGiveable | 0x8000u);
         }},
        {"BlockWithoutAccessIsRefused", Entry::DosAllocSharedMem, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             PVOID p = nullptr;
             // PAG_COMMIT is no access right. Without PAG_READ or PAG_WRITE the block could not be
             // used by anyone, so the flags are refused.
             return t.Api().DosAllocSharedMem(&p, nullptr, 64, OBJ_GIVEABLE | PAG_COMMIT);
         }},
        {"NamedBlockIsRefused", Entry::DosAllocSharedMem, ERROR_INVALID_NAME,
         [](Table &t) {
             PVOID p = nullptr;
             return t.Api().DosAllocSharedMem(&p, "\\SHAREMEM\\B", 64, kGettable);
         }},
        {"GiveableBlockComesZeroed", Entry::DosAllocSharedMem, NO_ERROR,
         [](Table &t) {
             PVOID p = nullptr;
             APIRET rc = t.Api().DosAllocSharedMem(&p, nullptr, 2048, kGiveable | PAG_COMMIT);
             // The block is only looked at and registered if there is one; after a failure p is
             // still null.
             if (rc == NO_ERROR) {
                 std::vector<unsigned char> zero(2048, 0);
                 EXPECT_EQ(std::memcmp(p, zero.data(), zero.size()), 0);
                 // Writes to every byte, which shows the whole block is writable and leaves it
                 // dirty, so that a later block in the same memory is zero only if the table
                 // clears it.
                 std::memset(p, 0xA5, 2048);
                 t.Undo([&t, p] { t.Api().DosFreeMem(p); });
             }
             return rc;
         }},
        {"GetTakesAccessFlagsOnly", Entry::DosGetSharedMem, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosGetSharedMem(t.Block(4096, kGettable), PAG_READ | OBJ_GETTABLE); }},
        {"GetWithoutAccessIsRefused", Entry::DosGetSharedMem, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosGetSharedMem(t.Block(4096, kGettable), 0); }},
        {"GiveTakesAccessFlagsOnly", Entry::DosGiveSharedMem, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosGiveSharedMem(t.Block(2048, kGiveable), 1, PAG_READ | OBJ_GIVEABLE); }},
        {"GettableBlockIsNotGiven", Entry::DosGiveSharedMem, ERROR_ACCESS_DENIED,
         [](Table &t) {
             PIB *pib = nullptr;
             t.Api().DosGetInfoBlocks(nullptr, &pib);
             // The target is the parent, a process that exists, so the refusal comes from the
             // missing OBJ_GIVEABLE and not from the process id.
             return t.Api().DosGiveSharedMem(t.Block(4096, kGettable), pib->pib_ulppid, PAG_READ);
         }},
        {"TakeBackOfNoBlockIsRefused", Entry::DosTakeBackSharedMem, ERROR_INVALID_ADDRESS,
         [](Table &t) {
             int local = 0;
             return t.Api().DosTakeBackSharedMem(&local, 1);
         }},
        {"TakeBackKeepsTheCallersOwnAccess", Entry::DosTakeBackSharedMem, NO_ERROR,
         [](Table &t) {
             PVOID pb = t.Block(2048, kGiveable);
             PIB *pib = nullptr;
             t.Api().DosGetInfoBlocks(nullptr, &pib);
             // Taking a block back from the caller itself reports success but must leave its
             // access alone. The give that follows is the proof, since it needs the block to be
             // the caller's still.
             EXPECT_EQ(t.Api().DosTakeBackSharedMem(pb, pib->pib_ulpid), NO_ERROR);
             // Still the caller's: it can give it.
             return t.Api().DosGiveSharedMem(pb, pib->pib_ulpid, PAG_READ);
         }},
        {"UsedOfNoBlockIsRefused", Entry::DosSetSharedMemUsed, ERROR_INVALID_ADDRESS,
         [](Table &t) {
             static char local[64];
             return t.Api().DosSetSharedMemUsed(local, 16);
         }},
        {"UsedBeyondTheBlockIsRefused", Entry::DosSetSharedMemUsed, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosSetSharedMemUsed(t.Block(2048, kGiveable), 2049); }},
        {"UsedOfAFreedBlockIsRefused", Entry::DosSetSharedMemUsed, ERROR_INVALID_ADDRESS,
         [](Table &t) {
             PVOID p = nullptr;
             EXPECT_EQ(t.Api().DosAllocSharedMem(&p, nullptr, 2048, kGiveable), NO_ERROR);
             EXPECT_EQ(t.Api().DosFreeMem(p), NO_ERROR);
             // The pointer is stale here and is passed only as an address to look up; the case
             // itself must not read or write through it.
             return t.Api().DosSetSharedMemUsed(p, 16);
         }},
        // The blocks that follow, whoever gets them, come zeroed all the same.
        {"BlocksAfterOnePartlyUsedComeZeroed", Entry::DosSetSharedMemUsed, NO_ERROR,
         [](Table &t) {
             APIRET rc = NO_ERROR;
             // Each round checks what the one before may have left behind: round 1 follows 100
             // dirty bytes and round 2 follows 2048. Whether the table hands out the same memory
             // again or not, the block has to come zeroed.
             for (int round = 0; round < 3; ++round) {
                 PVOID p = nullptr;
                 EXPECT_EQ(t.Api().DosAllocSharedMem(&p, nullptr, 2048, kGiveable), NO_ERROR);
                 // Leaves before memcmp would read through a null pointer. The code differs from
                 // the expected NO_ERROR, so the case still fails.
                 if (p == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
                 std::vector<unsigned char> zero(2048, 0);
                 EXPECT_EQ(std::memcmp(p, zero.data(), zero.size()), 0) << "round " << round;
                 // Odd lengths: the zeroing must reach the last byte written.
                 size_t used = round == 0 ? 100 : round == 1 ? 2048 : 1;
                 std::memset(p, 0x5A, used);
                 // The length declared is exactly the length written above. Declaring less would
                 // leave dirty bytes that the table was not told about, and the next round could
                 // find them.
                 rc = t.Api().DosSetSharedMemUsed(p, static_cast<ULONG>(used));
                 EXPECT_EQ(t.Api().DosFreeMem(p), NO_ERROR);
             }
             return rc;
         }},
        {"GiveToAnEndedProcessFails", Entry::DosGiveSharedMem, ERROR_INVALID_PROCID,
         [](Table &t) { return t.Api().DosGiveSharedMem(t.Block(2048, kGiveable), kNoSuchProcess, PAG_READ); }},
        {"MadeUpAddressIsNotFreed", Entry::DosFreeMem, ERROR_INVALID_ADDRESS,
         [](Table &t) {
             static char local[64];
             return t.Api().DosFreeMem(local);
         }},
        {"BlockIsFreedOnce", Entry::DosFreeMem, ERROR_INVALID_ADDRESS,
         [](Table &t) {
             PVOID p = nullptr;
             EXPECT_EQ(t.Api().DosAllocSharedMem(&p, nullptr, 2048, kGiveable), NO_ERROR);
             EXPECT_EQ(t.Api().DosFreeMem(p), NO_ERROR);
             return t.Api().DosFreeMem(p);
         }},

        // ---- Suballocation
        {"HeapCannotGrow", Entry::DosSubSetMem, ERROR_DOSSUB_BADFLAG,
         [](Table &t) { return t.Api().DosSubSetMem(t.Block(4096, kGettable), DOSSUB_INIT | DOSSUB_GROW, 4096); }},
        {"HeapNeedsABase", Entry::DosSubSetMem, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosSubSetMem(nullptr, DOSSUB_INIT, 4096); }},
        {"TinyHeapIsRefused", Entry::DosSubSetMem, ERROR_DOSSUB_BADSIZE,
         [](Table &t) { return t.Api().DosSubSetMem(t.Block(4096, kGettable), DOSSUB_INIT, 16); }},
        {"EmptySuballocationIsRefused", Entry::DosSubAllocMem, ERROR_DOSSUB_BADSIZE,
         [](Table &t) {
             PVOID base = t.Block(4096, kGettable);
             // The heap has to be set up first, so that the refusal below is about the size of 0
             // and not about a block that holds no heap.
             EXPECT_EQ(t.Api().DosSubSetMem(base, DOSSUB_INIT | DOSSUB_SERIALIZE, 4096), NO_ERROR);
             PVOID p = nullptr;
             return t.Api().DosSubAllocMem(base, &p, 0);
         }},
        {"SuballocationLargerThanTheHeapFails", Entry::DosSubAllocMem, ERROR_DOSSUB_NOMEM,
         [](Table &t) {
             PVOID base = t.Block(4096, kGettable);
             EXPECT_EQ(t.Api().DosSubSetMem(base, DOSSUB_INIT | DOSSUB_SERIALIZE, 4096), NO_ERROR);
             PVOID p = nullptr;
             // 4090 is less than the 4096 bytes of the block, so the case relies on the heap's own
             // bookkeeping and rounding taking more than 6 bytes. Keep the size this close to the
             // block's only while that holds.
             return t.Api().DosSubAllocMem(base, &p, 4090);
         }},
        {"SuballocationIsFreedOnce", Entry::DosSubFreeMem, ERROR_DOSSUB_OVERLAP,
         [](Table &t) {
             PVOID base = t.Block(4096, kGettable);
             EXPECT_EQ(t.Api().DosSubSetMem(base, DOSSUB_INIT | DOSSUB_SERIALIZE, 4096), NO_ERROR);
             PVOID p = nullptr;
             EXPECT_EQ(t.Api().DosSubAllocMem(base, &p, 100), NO_ERROR);
             EXPECT_EQ(t.Api().DosSubFreeMem(base, p, 100), NO_ERROR);
             // The caller passes the size on each free, as the heap is told the range to give
             // back. The second time that range is free already, which is reported as an overlap.
             return t.Api().DosSubFreeMem(base, p, 100);
         }},
        {"HeapThatWasNeverSetIsNotUnset", Entry::DosSubUnsetMem, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosSubUnsetMem(t.Block(4096, kGettable)); }},

        // ---- Queues
        {"QueueNameOf255CharactersIsTaken", Entry::DosCreateQueue, NO_ERROR,
         [](Table &t) {
             HQUEUE h = 0;
             APIRET rc = t.Api().DosCreateQueue(&h, QUE_FIFO, Long(255).c_str());
             if (rc == NO_ERROR) {
                 t.Closing(h);
             }
             return rc;
         }},
        {"QueueNameOf256CharactersIsRefused", Entry::DosCreateQueue, ERROR_QUE_INVALID_NAME,
         [](Table &t) {
             HQUEUE h = kPoison;
             APIRET rc = t.Api().DosCreateQueue(&h, QUE_FIFO, Long(256).c_str());
             EXPECT_EQ(h, kPoison);
             return rc;
         }},
        {"EmptyQueueNameIsRefused", Entry::DosCreateQueue, ERROR_QUE_INVALID_NAME,
         [](Table &t) {
             HQUEUE h = 0;
             return t.Api().DosCreateQueue(&h, QUE_FIFO, "");
         }},
        {"UnknownQueueOrderIsRefused", Entry::DosCreateQueue, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             HQUEUE h = 0;
             return t.Api().DosCreateQueue(&h, 3, "\\QUEUES\\C\\ORDER");
         }},
        {"QueueNamesIgnoreLetterCase", Entry::DosCreateQueue, ERROR_QUE_DUPLICATE,
         [](Table &t) {
             // The second spelling differs from this one in the prefix as well as in the last
             // part, so case has to be ignored over the whole name.
             t.Queue("\\QUEUES\\C\\Case");
             HQUEUE h = 0;
             return t.Api().DosCreateQueue(&h, QUE_FIFO, "\\queues\\c\\CASE");
         }},
        {"MissingQueueIsNotOpened", Entry::DosOpenQueue, ERROR_QUE_NAME_NOT_EXIST,
         [](Table &t) {
             PID pid = kPoison;
             HQUEUE h = kPoison;
             APIRET rc = t.Api().DosOpenQueue(&pid, &h, "\\QUEUES\\C\\NOBODY");
             EXPECT_EQ(pid, kPoison);
             EXPECT_EQ(h, kPoison);
             return rc;
         }},
        {"OpenNamesTheOwner", Entry::DosOpenQueue, NO_ERROR,
         [](Table &t) {
             // The handle of the create stays open while the case opens the queue by name, so the
             // owner that is reported has to be this process.
             t.Queue("\\QUEUES\\C\\OWNED");
             PID pid = 0;
             HQUEUE h = 0;
             APIRET rc = t.Api().DosOpenQueue(&pid, &h, "\\QUEUES\\C\\OWNED");
             if (rc == NO_ERROR) {
                 t.Closing(h);
                 PIB *pib = nullptr;
                 t.Api().DosGetInfoBlocks(nullptr, &pib);
                 EXPECT_EQ(pid, pib->pib_ulpid);
             }
             return rc;
         }},
        {"FifoQueueIgnoresThePriority", Entry::DosWriteQueue, NO_ERROR,
         [](Table &t) { return t.Api().DosWriteQueue(t.Queue("\\QUEUES\\C\\FIFO"), 0, 0, nullptr, 16); }},
        {"PriorityQueueTakesPrioritiesUpTo15", Entry::DosWriteQueue, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             // Tests the limit from both sides: priority 15 is accepted and 16 is refused.
             // FifoQueueIgnoresThePriority passes the same 16 to a FIFO queue, where it is no
             // error.
             HQUEUE h = t.Queue("\\QUEUES\\C\\PRIO", QUE_PRIORITY);
             EXPECT_EQ(t.Api().DosWriteQueue(h, 0, 0, nullptr, 15), NO_ERROR);
             return t.Api().DosWriteQueue(h, 0, 0, nullptr, 16);
         }},
        {"FullQueueTakesNoMore", Entry::DosWriteQueue, ERROR_QUE_NO_MEMORY,
         [](Table &t) {
             // Nobody reads here: the Linux table would wait for the reader first.
             PlatSetCapacityWait(0);
             HQUEUE h = t.Queue("\\QUEUES\\C\\FULL");
             for (ULONG i = 0; i < kQueueElements; ++i) {
                 EXPECT_EQ(t.Api().DosWriteQueue(h, i, 0, nullptr, 0), NO_ERROR);
             }
             return t.Api().DosWriteQueue(h, kQueueElements, 0, nullptr, 0);
         }},
        {"FullQueueWithoutAReaderIsGivenUpWithinTheBound", Entry::DosWriteQueueWithin, ERROR_QUE_NO_MEMORY,
         [](Table &t) {
             HQUEUE h = t.Queue("\\QUEUES\\C\\STALL");
             for (ULONG i = 0; i < kQueueElements; ++i) {
                 // The last argument is the bound on the wait for a reader, so this case needs no
                 // PlatSetCapacityWait. While there is room the bound plays no part, and the
                 // writes succeed.
                 EXPECT_EQ(t.Api().DosWriteQueueWithin(h, i, 0, nullptr, 0, 10), NO_ERROR);
             }
             EXPECT_EQ(t.Api().DosWriteQueueWithin(h, kQueueElements, 0, nullptr, 0, 10), ERROR_QUE_NO_MEMORY);
             // Asked a second time after giving up once, the queue must answer the same way; the
             // first refusal neither makes room nor changes the code.
             return t.Api().DosWriteQueueWithin(h, kQueueElements + 1, 0, nullptr, 0, 10);
         }},
        {"ClosedQueueIsNotWritten", Entry::DosWriteQueue, ERROR_QUE_INVALID_HANDLE,
         [](Table &t) {
             HQUEUE h = 0;
             EXPECT_EQ(t.Api().DosCreateQueue(&h, QUE_FIFO, "\\QUEUES\\C\\GONE"), NO_ERROR);
             EXPECT_EQ(t.Api().DosCloseQueue(h), NO_ERROR);
             return t.Api().DosWriteQueue(h, 0, 0, nullptr, 0);
         }},
        {"EmptyQueueSaysSoAtOnce", Entry::DosReadQueue, ERROR_QUE_EMPTY,
         [](Table &t) {
             REQUESTDATA req{};
             ULONG cb = 0;
             PVOID p = nullptr;
             BYTE prio = 0;
             // SEM_IMMEDIATE_RETURN matters: nobody writes to this queue, so a read that waits
             // would hold up the test run.
             return t.Api().DosReadQueue(t.Queue("\\QUEUES\\C\\EMPTY"), &req, &cb, &p, SEM_IMMEDIATE_RETURN, &prio);
         }},
        {"ReadNeedsItsOutValues", Entry::DosReadQueue, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             ULONG cb = 0;
             PVOID p = nullptr;
             // The request record and the priority are null while the other two out values are
             // good, so the refusal is about the missing ones.
             return t.Api().DosReadQueue(t.Queue("\\QUEUES\\C\\ARGS"), nullptr, &cb, &p, SEM_IMMEDIATE_RETURN,
                                         nullptr);
         }},
        {"PriorityQueueIsReadHighestFirst", Entry::DosReadQueue, NO_ERROR,
         [](Table &t) {
             HQUEUE h = t.Queue("\\QUEUES\\C\\ORDERED", QUE_PRIORITY);
             // The highest priority is written second of three, so reading in order of arrival
             // would give 3 and reading the latest first would give 1; only ordering by priority
             // gives 9. The data pointers are made up, 0x3000, 0x9000 and 0x1000, and must not be
             // followed: the queue only carries the address and the length.
             for (ULONG prio : {3u, 9u, 1u}) {
                 EXPECT_EQ(t.Api().DosWriteQueue(h, prio, 32, reinterpret_cast<PVOID>(uintptr_t{prio} << 12), prio),
                           NO_ERROR);
             }
             REQUESTDATA req{};
             ULONG cb = 0;
             PVOID p = nullptr;
             BYTE prio = 0;
             APIRET rc = t.Api().DosReadQueue(h, &req, &cb, &p, SEM_IMMEDIATE_RETURN, &prio);
             // All four values must come from the same element: ulData and the priority are 9, the
             // length is 32 and the address is 9 << 12, or 0x9000.
             EXPECT_EQ(req.ulData, 9u);
             EXPECT_EQ(prio, 9u);
             EXPECT_EQ(cb, 32u);
             EXPECT_EQ(p, reinterpret_cast<PVOID>(uintptr_t{9} << 12));
             return rc;
         }},
        {"QueueIsClosedOnce", Entry::DosCloseQueue, ERROR_QUE_INVALID_HANDLE,
         [](Table &t) {
             HQUEUE h = 0;
             EXPECT_EQ(t.Api().DosCreateQueue(&h, QUE_FIFO, "\\QUEUES\\C\\TWICE"), NO_ERROR);
             EXPECT_EQ(t.Api().DosCloseQueue(h), NO_ERROR);
             return t.Api().DosCloseQueue(h);
         }},

        // ---- Process services
        {"OrderCodeBeyond16BitsIsRefused", Entry::DosExitList, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosExitList(EXLST_ADD | 0x10000u, [](ULONG) {}); }},
        {"UnknownExitListFunctionIsRefused", Entry::DosExitList, ERROR_INVALID_FUNCTION,
         [](Table &t) { return t.Api().DosExitList(9, [](ULONG) {}); }},
        {"ExitListAddNeedsARoutine", Entry::DosExitList, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosExitList(EXLST_ADD, nullptr); }},
        {"UnknownRoutineIsNotRemoved", Entry::DosExitList, ERROR_INVALID_FUNCTION,
         [](Table &t) { return t.Api().DosExitList(EXLST_REMOVE, [](ULONG) {}); }},
        {"ExitDoneOutsideTheExitListIsRefused", Entry::DosExitList, ERROR_INVALID_FUNCTION,
         [](Table &t) { return t.Api().DosExitList(EXLST_EXIT, nullptr); }},
        {"ModuleNameNeedsABuffer", Entry::DosQueryModuleName, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosQueryModuleName(1, 260, nullptr); }},
        {"UnknownModuleHasNoName", Entry::DosQueryModuleName, ERROR_INVALID_HANDLE,
         [](Table &t) {
             // Starts with text so that the empty string checked below shows the call cleared the
             // buffer. A caller that ignores the code then prints nothing, not stale bytes.
             char name[260] = "x";
             APIRET rc = t.Api().DosQueryModuleName(0x7777u, sizeof name, name);
             EXPECT_EQ(name[0], '\0');
             return rc;
         }},
        {"CutModuleNameIsNoName", Entry::DosQueryModuleName, ERROR_BUFFER_OVERFLOW,
         [](Table &t) {
             PIB *pib = nullptr;
             t.Api().DosGetInfoBlocks(nullptr, &pib);
             // Four bytes hold three characters and the terminator, too few for this module's
             // name. The call must leave an empty string and not the part that would fit.
             char name[4] = "xyz";
             APIRET rc = t.Api().DosQueryModuleName(pib->pib_hmte, sizeof name, name);
             EXPECT_EQ(name[0], '\0');
             return rc;
         }},
        {"DateNeedsARecord", Entry::DosGetDateTime, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosGetDateTime(nullptr); }},
        {"ThisProcessIsAlive", Entry::ProcessAlive, 1,
         [](Table &t) {
             PIB *pib = nullptr;
             t.Api().DosGetInfoBlocks(nullptr, &pib);
             return t.Api().ProcessAlive(pib->pib_ulpid);
         }},
        {"EndedProcessIsNotAlive", Entry::ProcessAlive, 0,
         [](Table &t) { return t.Api().ProcessAlive(kNoSuchProcess); }},
        {"AnAttachedRegionHasNoProblem", Entry::QuerySharedStateProblem, 0,
         [](Table &t) {
             char sz[8] = "x";
             ULONG n = t.Api().QuerySharedStateProblem(sz, sizeof sz);
             EXPECT_STREQ(sz, "");
             return n;
         }},
        {"ForkHookNeedsARoutine", Entry::SetAfterForkHook, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().SetAfterForkHook(nullptr); }},
        {"ForkHookRemovalNeedsARoutine", Entry::UnsetAfterForkHook, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().UnsetAfterForkHook(nullptr); }},
        {"RemovingAHookThatWasNeverSetIsNoError", Entry::UnsetAfterForkHook, NO_ERROR,
         [](Table &t) { return t.Api().UnsetAfterForkHook([] {}); }},

        // ---- Files
        {"OpenThatCanNeitherOpenNorCreateIsRefused", Entry::DosOpen, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             // The open flags below are 0: nothing to do if the file exists and nothing if it does
             // not, so no outcome could succeed. Both out values must stay as they were.
             HFILE h = kPoison;
             ULONG action = kPoison;
             APIRET rc = t.Api().DosOpen("C:\\VELT_099.LOG", &h, &action, 0, FILE_NORMAL, 0, kLogOpenMode, nullptr);
             EXPECT_EQ(h, kPoison);
             EXPECT_EQ(action, kPoison);
             return rc;
         }},
        {"OpenWithoutShareModeIsRefused", Entry::DosOpen, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             HFILE h = 0;
             ULONG action = 0;
             return t.Api().DosOpen("C:\\VELT_099.LOG", &h, &action, 0, FILE_NORMAL, kLogOpenFlags,
                                    OPEN_ACCESS_READWRITE, nullptr);
         }},
        {"ExtendedAttributesAreRefused", Entry::DosOpen, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             HFILE h = 0;
             ULONG action = 0;
             char eas[16] = {};
             return t.Api().DosOpen("C:\\VELT_099.LOG", &h, &action, 0, FILE_NORMAL, kLogOpenFlags, kLogOpenMode,
                                    eas);
         }},
        {"OtherDrivesAreRefused", Entry::DosOpen, ERROR_INVALID_DRIVE,
         [](Table &t) {
             HFILE h = 0;
             ULONG action = 0;
             return t.Api().DosOpen("D:\\VELT_001.LOG", &h, &action, 0, FILE_NORMAL, kLogOpenFlags, kLogOpenMode,
                                    nullptr);
         }},
        {"FoldersBelowTheRootAreNoPath", Entry::DosOpen, ERROR_PATH_NOT_FOUND,
         [](Table &t) {
             HFILE h = 0;
             ULONG action = 0;
             return t.Api().DosOpen("C:\\LOGS\\VELT_001.LOG", &h, &action, 0, FILE_NORMAL, kLogOpenFlags,
                                    kLogOpenMode, nullptr);
         }},
        {"LogOpenCreatesThenReplaces", Entry::DosOpen, NO_ERROR,
         [](Table &t) {
             // Registered before the first open, so that the file goes away even if a check fails.
             // It is written in capitals while the opens use small letters, which also relies on
             // names ignoring case.
             t.Removing("C:\\VELT_098.LOG");
             HFILE h = 0;
             ULONG action = 0;
             // The first round finds no file and reports FILE_CREATED, the second finds the one
             // left by the first and reports FILE_TRUNCATED. The close at the end of each round is
             // needed so that the second open starts from a file at rest.
             for (ULONG want : {FILE_CREATED, FILE_TRUNCATED}) {
                 EXPECT_EQ(t.Api().DosOpen("C:\\velt_098.log", &h, &action, 0, FILE_NORMAL, kLogOpenFlags,
                                           kLogOpenMode, nullptr),
                           NO_ERROR);
                 EXPECT_EQ(action, want);
                 EXPECT_EQ(t.Api().DosClose(h), NO_ERROR);
             }
             return NO_ERROR;
         }},
        {"OpenOfAMissingFileWithoutCreateFails", Entry::DosOpen, ERROR_OPEN_FAILED,
         [](Table &t) {
             // No other case uses this file name, so the file is missing, and without a create
             // flag the open has nothing it may do.
             HFILE h = 0;
             ULONG action = 0;
             return t.Api().DosOpen("C:\\VELT_097.LOG", &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                                    kLogOpenMode, nullptr);
         }},
        {"ReadOnlyHandleIsNotWritten", Entry::DosWrite, ERROR_ACCESS_DENIED,
         [](Table &t) {
             // The flags in File() still create the file; only the handle is read-only. The
             // refused write must also set the count of bytes written to 0.
             HFILE h = t.File("C:\\VELT_096.LOG", OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY);
             ULONG done = kPoison;
             APIRET rc = t.Api().DosWrite(h, "x", 1, &done);
             EXPECT_EQ(done, 0u);
             return rc;
         }},
        {"MadeUpFileHandleIsNotWritten", Entry::DosWrite, ERROR_INVALID_HANDLE,
         [](Table &t) {
             ULONG done = kPoison;
             APIRET rc = t.Api().DosWrite(0x7777u, "x", 1, &done);
             EXPECT_EQ(done, 0u);
             return rc;
         }},
        {"WriteNeedsItsBytes", Entry::DosWrite, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             ULONG done = 0;
             return t.Api().DosWrite(t.File("C:\\VELT_095.LOG"), nullptr, 4, &done);
         }},
        {"FileIsClosedOnce", Entry::DosClose, ERROR_INVALID_HANDLE,
         [](Table &t) {
             t.Removing("C:\\VELT_094.LOG");
             HFILE h = 0;
             ULONG action = 0;
             EXPECT_EQ(t.Api().DosOpen("C:\\VELT_094.LOG", &h, &action, 0, FILE_NORMAL, kLogOpenFlags, kLogOpenMode,
                                       nullptr),
                       NO_ERROR);
             EXPECT_EQ(t.Api().DosClose(h), NO_ERROR);
             return t.Api().DosClose(h);
         }},
        {"MissingFileIsNotDeleted", Entry::DosDelete, ERROR_FILE_NOT_FOUND,
         [](Table &t) { return t.Api().DosDelete("C:\\VELT_093.LOG"); }},
        {"DeletedFileIsGone", Entry::FileExists, 0,
         [](Table &t) {
             HFILE h = t.File("C:\\VELT_092.LOG");
             // Small letters and a forward slash must lead to the same file as the capitals and
             // backslash used to open it. Finding it here also shows that the 0 at the end comes
             // from the delete.
             EXPECT_EQ(t.Api().FileExists("c:/velt_092.log"), 1u);
             EXPECT_EQ(t.Api().DosClose(h), NO_ERROR);
             EXPECT_EQ(t.Api().DosDelete("C:\\VELT_092.LOG"), NO_ERROR);
             return t.Api().FileExists("C:\\VELT_092.LOG");
         }},

        // ---- Popup
        {"PopupNeedsItsWaitFlags", Entry::VioPopUp, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().VioPopUp(nullptr, 0); }},
        {"PopupHasOneScreen", Entry::VioPopUp, ERROR_INVALID_HANDLE,
         [](Table &t) {
             USHORT wait = VP_NOWAIT;
             return t.Api().VioPopUp(&wait, 1);
         }},
        {"NothingIsWrittenWithoutAPopup", Entry::VioWrtTTY, ERROR_VIO_NO_POPUP,
         [](Table &t) { return t.Api().VioWrtTTY("x", 1, 0); }},
        {"NoPopupIsEnded", Entry::VioEndPopUp, ERROR_VIO_NO_POPUP, [](Table &t) { return t.Api().VioEndPopUp(0); }},

        // ---- Exception handlers, safe reads, the shared segment
        {"HandlerNeedsARecord", Entry::DosSetExceptionHandler, ERROR_INVALID_PARAMETER,
         [](Table &t) { return t.Api().DosSetExceptionHandler(nullptr); }},
        {"HandlerIsOnTheChainOnce", Entry::DosSetExceptionHandler, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             // Static because the record stays on the handler chain after this function returns,
             // until the undo step takes it off. A local one would leave the chain pointing into a
             // stack frame that is gone.
             static EXCEPTIONREGISTRATIONRECORD rec{nullptr, nullptr};
             EXPECT_EQ(t.Api().DosSetExceptionHandler(&rec), NO_ERROR);
             t.Undo([&t] { t.Api().DosUnsetExceptionHandler(&rec); });
             return t.Api().DosSetExceptionHandler(&rec);
         }},
        {"UnknownHandlerIsNotUnset", Entry::DosUnsetExceptionHandler, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             // A local record is enough here, as it is not put on the chain.
             EXCEPTIONREGISTRATIONRECORD rec{nullptr, nullptr};
             return t.Api().DosUnsetExceptionHandler(&rec);
         }},
        {"UnmappedBytesAreNotRead", Entry::SafeRead, ERROR_INVALID_ADDRESS,
         [](Table &t) {
             // A page mapped without any access exists in the address space but faults when
             // touched, so the entry has to turn the fault into a code and not let it end the
             // process.
             void *page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             char buf[8] = {};
             APIRET rc = t.Api().SafeRead(page, buf, sizeof buf);
             munmap(page, 4096);
             return rc;
         }},
        {"NothingToReadIsRead", Entry::SafeRead, NO_ERROR,
         [](Table &t) { return t.Api().SafeRead(nullptr, nullptr, 0); }},
        {"SegmentIsOnePage", Entry::GetSharedSegment, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             PVOID p = nullptr;
             return t.Api().GetSharedSegment(&p, PLAT_SHARED_SEGMENT_SIZE + 1);
         }},
        {"SegmentIsMappedOnWholePages", Entry::MapSharedSegment, ERROR_INVALID_PARAMETER,
         [](Table &t) {
             // Two aligned pages, so that page + 16 is off a page boundary while the 4096 bytes
             // from there still lie inside the array. The wrong alignment is then the only thing
             // to refuse.
             alignas(4096) static unsigned char page[8192];
             return t.Api().MapSharedSegment(page + 16, 4096);
         }},
        // Window calls: only a running dialog is a window; there is none here.
        {"TemplateOfAnotherIdIsNotFound", Entry::WinDlgBox, DID_ERROR,
         [](Table &t) {
             static const DLGTITEM frame = {5, WC_FRAME, "x", 0, 0, 10, 10, FS_DLGBORDER, FCF_TITLEBAR, nullptr};
             // The template carries the id 5 and the call below asks for 6, so the search must
             // fail and DID_ERROR comes back without any dialog being run.
             static const DLGTEMPLATE dialog = {5, 850, nullptr, 1, &frame};
             return t.Api().WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, [](HWND, ULONG, MPARAM, MPARAM) -> MRESULT {
                 return nullptr;
             }, 0, 6, &dialog, nullptr);
         }},
        {"NoTemplateNoDialog", Entry::WinDlgBox, DID_ERROR,
         [](Table &t) { return t.Api().WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, nullptr, 0, 2001, nullptr, nullptr); }},
        {"NoDialogToDismiss", Entry::WinDismissDlg, 0, [](Table &t) { return t.Api().WinDismissDlg(0x1234, 1); }},
        {"NoWindowForAText", Entry::WinSetWindowText, 0,
         [](Table &t) { return t.Api().WinSetWindowText(0x1234, "title"); }},
        {"NoDialogForAnItemText", Entry::WinSetDlgItemText, 0,
         [](Table &t) { return t.Api().WinSetDlgItemText(0x1234, 2012, "text"); }},
        {"NoWindowForAWord", Entry::WinSetWindowULong, 0,
         [](Table &t) { return t.Api().WinSetWindowULong(0x1234, QWL_USER, 7); }},
        {"NoWindowNoWord", Entry::WinQueryWindowULong, 0,
         [](Table &t) { return t.Api().WinQueryWindowULong(0x1234, QWL_USER); }},
        {"NoWindowForAPointer", Entry::WinSetWindowPtr, 0,
         [](Table &t) { return t.Api().WinSetWindowPtr(0x1234, QWL_USER, &t); }},
        {"NoWindowNoPointer", Entry::WinQueryWindowPtr, 0,
         [](Table &t) { return t.Api().WinQueryWindowPtr(0x1234, QWL_USER) != nullptr ? 1u : 0u; }},
        {"OnlyTheDesktopHasSystemValues", Entry::WinQuerySysValue, 0,
         [](Table &t) { return static_cast<APIRET>(t.Api().WinQuerySysValue(0x1234, SV_CXSCREEN)); }},
        {"UnknownSystemValueIsZero", Entry::WinQuerySysValue, 0,
         [](Table &t) { return static_cast<APIRET>(t.Api().WinQuerySysValue(HWND_DESKTOP, 9999)); }},
        {"NoWindowNoPosition", Entry::WinQueryWindowPos, 0,
         [](Table &t) {
             SWP swp{};
             return t.Api().WinQueryWindowPos(0x1234, &swp);
         }},
        {"NoWindowToMove", Entry::WinSetWindowPos, 0,
         [](Table &t) { return t.Api().WinSetWindowPos(0x1234, HWND_TOP, 1, 2, 0, 0, SWP_MOVE | SWP_SHOW); }},
        {"NoTextNoMessageBox", Entry::WinMessageBox, MBID_ERROR,
         [](Table &t) { return t.Api().WinMessageBox(HWND_DESKTOP, 0, nullptr, "caption", 0, MB_OK); }},
        {"NoDialogNoDefaultProcessing", Entry::WinDefDlgProc, 0,
         [](Table &t) {
             // The result has the type of a pointer, so it is turned into 0 or 1 to fit the APIRET
             // that a case returns; expected is then 0 for null. The other pointer results in this
             // group are treated the same way.
             return t.Api().WinDefDlgProc(0x1234, WM_COMMAND, MPFROMSHORT(2), MPVOID) != nullptr ? 1u : 0u;
         }},
        {"NoPmErrorIsZero", Entry::WinGetLastError, 0, [](Table &t) { return t.Api().WinGetLastError(0); }},
        {"NoPmErrorNoInformation", Entry::WinGetErrorInfo, 0,
         [](Table &t) { return t.Api().WinGetErrorInfo(0) != nullptr ? 1u : 0u; }},
        {"NothingToFree", Entry::WinFreeErrorInfo, 0, [](Table &t) { return t.Api().WinFreeErrorInfo(nullptr); }},
    };
    return cases;
}

enum class Impl { Linux, Fake };

// GoogleTest finds this by the argument's namespace and uses it when it prints a test's parameter,
// giving the name in place of a raw value.
void PrintTo(Impl impl, std::ostream *os) { *os << (impl == Impl::Linux ? "Linux" : "Fake"); }

// The parameter pairs a table with an index into Cases(). An index is used because the rows hold
// functions, which GoogleTest could not print in a useful way.
class Contract : public ::testing::TestWithParam<std::tuple<Impl, size_t>> {
protected:
    // Each test over the fake gets a new one, so no state passes between cases. The Linux table is
    // shared, and there only the undo steps keep the cases apart.
    void SetUp() override {
        if (std::get<0>(GetParam()) == Impl::Fake) {
            fake_.emplace();
        }
    }
    void TearDown() override { fake_.reset(); }
    // The presence of the fake decides which table is used, so this gives the right one only after
    // SetUp() has run.
    const PLATFORMAPI &Api() const { return fake_ ? fake_->Api() : *PlatLinuxApi(); }

    std::optional<FakePlatform> fake_;
};

TEST_P(Contract, SameCodeAndEffect) {
    const Case &c = Cases()[std::get<1>(GetParam())];
    {
        // The inner scope is essential: the undo steps run at its end, before the effect starts
        // and before the fake is asked for broken invariants. Without it the objects of the case
        // would still exist and count as left over.
        Table t(Api());
        EXPECT_EQ(c.call(t), c.expected) << EntryName(c.entry);
    }
    if (c.effect) {
        // A second Table, so that the effect starts without the objects that call made, which are
        // already undone.
        Table t(Api());
        c.effect(t);
    }
    if (fake_) {
        // Each case undoes what it made: the fake at rest shows nothing left.
        EXPECT_EQ(fake_->BrokenInvariants(), std::vector<std::string>{});
    }
}

// GoogleTest accepts only letters, digits and underscores here and needs each name to be
// different, so two rows for the same entry must not share a name. FileIsClosedOnce over the Linux
// table starts with Linux_ and ends with _FileIsClosedOnce.
std::string CaseName(const ::testing::TestParamInfo<std::tuple<Impl, size_t>> &p) {
    const Case &c = Cases()[std::get<1>(p.param)];
    return std::string(std::get<0>(p.param) == Impl::Linux ? "Linux_" : "Fake_") + EntryName(c.entry) + "_" + c.name;
}

// Combines both tables with every index, so each row becomes two tests and a new row needs no
// change here.
INSTANTIATE_TEST_SUITE_P(Tables, Contract,
                         ::testing::Combine(::testing::Values(Impl::Linux, Impl::Fake),
                                            ::testing::Range<size_t>(0, Cases().size())),
                         CaseName);

// Entries whose arguments nothing checks; every other entry has a case, so
// that an entry added to the list is added here too.
bool Unchecked(Entry e) {
    return e == Entry::DosGetInfoBlocks || e == Entry::DosSleep || e == Entry::DosExit || e == Entry::DosBeep ||
           e == Entry::GetCh;
}

// Looks only at the entry field of each row, not at what the row calls, so a wrong field could
// hide a gap.
TEST(ContractTable, EveryCheckedEntryHasACase) {
    // Relies on the entries being numbered from 0 without gaps, with Count after the last. EXPECT
    // lets the loop go on, so one run names every entry that lacks a case.
    for (unsigned i = 0; i < static_cast<unsigned>(Entry::Count); ++i) {
        Entry e = static_cast<Entry>(i);
        bool covered = false;
        for (const Case &c : Cases()) {
            covered = covered || c.entry == e;
        }
        EXPECT_TRUE(covered || Unchecked(e)) << EntryName(e) << " has no contract case";
    }
}

} // namespace
