// The test implementation: fault injection, counts, scripted keys, records
// and the simulated semantics the trace library's tests lean on.
#include <csetjmp>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

#include "veltplat_fake.hpp"

namespace {

using veltplat::fake::Entry;
using veltplat::fake::FakePlatform;
using veltplat::fake::Persist;
using veltplat::fake::ProcessExit;

// Exercises FakePlatform from both sides: tests call the platform table it returns from Api(),
// then inspect or steer the fake through its own records and controls. While a fake lives it is
// also what PlatGetApi() returns, which is how callbacks and second threads here reach it without
// a reference. The fixtures give each test a new fake, so counts, scripts and handles start
// afresh, while file-level globals must be reset by the tests that use them. A table of succeeding
// calls drives the generic fault tests; the remaining tests pin down the semantics of one area at
// a time.
class Fake : public ::testing::Test {
protected:
    FakePlatform fake;
    // Bound from fake, so it must stay declared after it.
    const PLATFORMAPI &api = fake.Api();
};

// ---- Installation and fault injection -------------------------------------------

TEST(FakeInstall, ReplacesTheLinuxTableForItsLifetime) {
    // Taken before the inner fake exists, so that the last check can show the destructor puts this
    // same table back.
    const PLATFORMAPI *real = PlatLinuxApi();
    {
        FakePlatform fake;
        EXPECT_EQ(PlatGetApi(), &fake.Api());
        EXPECT_EQ(fake.Api().cb, sizeof(PLATFORMAPI));
        // Every entry is there.
        const auto *slots = reinterpret_cast<void *const *>(reinterpret_cast<const char *>(&fake.Api()) +
                                                            offsetof(PLATFORMAPI, DosCreateMutexSem));
        size_t n = (sizeof(PLATFORMAPI) - offsetof(PLATFORMAPI, DosCreateMutexSem)) / sizeof(void *);
        // The table from DosCreateMutexSem to its end is read as one array of pointers. Its length
        // must equal Entry::Count and its order must match the enumerators, or the loop below
        // names the wrong entry when a slot is null.
        EXPECT_EQ(n, static_cast<size_t>(Entry::Count));
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NE(slots[i], nullptr) << veltplat::fake::EntryName(static_cast<Entry>(i));
        }
    }
    EXPECT_EQ(PlatGetApi(), real);
}

// One call of an entry with arguments that succeed.
struct FaultRow {
    // The entry whose result call returns. Each run of call must invoke it exactly once, or the
    // call numbers and counts checked by the fault tests shift.
    Entry entry;
    APIRET rc; // the failure to inject
    // Must return NO_ERROR when no fault is set and must be repeatable on one fake:
    // NthCallFailsOnce runs it four times. A step that takes something exclusive therefore has to
    // give it back.
    std::function<APIRET(FakePlatform &)> call;
};

// Gives a newly allocated block on each run. The target, process 200, counts as live because the
// fixture's SetUp adds a queue owned by it; without that the give would fail with
// ERROR_INVALID_PROCID by itself.
APIRET GiveOnce(FakePlatform &f) {
    PVOID p = nullptr;
    f.Api().DosAllocSharedMem(&p, nullptr, 2048, PAG_READ | PAG_WRITE | OBJ_GIVEABLE);
    return f.Api().DosGiveSharedMem(p, 200, PAG_READ);
}

// Opens the queue only to get a handle and returns the write's code alone, so an injected write
// failure is what the caller sees.
APIRET WriteOnce(FakePlatform &f) {
    PID pid = 0;
    HQUEUE hq = 0;
    f.Api().DosOpenQueue(&pid, &hq, "\\QUEUES\\VIEW");
    return f.Api().DosWriteQueue(hq, 1, 4, nullptr, 0);
}

const FaultRow kFaultRows[] = {
    {Entry::DosGiveSharedMem, ERROR_INVALID_PROCID, GiveOnce},
    {Entry::DosWriteQueue, ERROR_QUE_INVALID_HANDLE, WriteOnce},
    {Entry::DosOpenQueue, ERROR_QUE_NAME_NOT_EXIST,
     [](FakePlatform &f) {
         PID pid;
         HQUEUE hq;
         return f.Api().DosOpenQueue(&pid, &hq, "\\QUEUES\\VIEW");
     }},
    {Entry::DosOpenEventSem, ERROR_INVALID_HANDLE,
     [](FakePlatform &f) {
         HEV h = 0;
         f.Api().DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0);
         return f.Api().DosOpenEventSem(nullptr, &h);
     }},
    {Entry::DosWaitEventSem, ERROR_TIMEOUT,
     [](FakePlatform &f) {
         HEV h = 0;
         // Created already posted (state 1), so the wait succeeds; on an unposted event the fake
         // would answer ERROR_TIMEOUT, the very code this row injects.
         f.Api().DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 1);
         return f.Api().DosWaitEventSem(h, 5000);
     }},
    {Entry::DosRequestMutexSem, ERROR_TIMEOUT,
     [](FakePlatform &f) {
         HMTX h = 0;
         f.Api().DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 0);
         APIRET rc = f.Api().DosRequestMutexSem(h, 120000);
         // Only a successful request is released, as an injected failure leaves nothing held.
         if (rc == NO_ERROR) {
             f.Api().DosReleaseMutexSem(h);
         }
         return rc;
     }},
    {Entry::DosAllocSharedMem, ERROR_NOT_ENOUGH_MEMORY,
     [](FakePlatform &f) {
         PVOID p;
         return f.Api().DosAllocSharedMem(&p, nullptr, 4096, PAG_READ | PAG_WRITE | OBJ_GETTABLE);
     }},
    {Entry::DosSubAllocMem, ERROR_DOSSUB_NOMEM,
     [](FakePlatform &f) {
         // Static because the heap must last from one run to the next on the same fake. The
         // address goes stale when that fake ends, so a fake with no live blocks gets a new heap
         // and the pointer is overwritten.
         static PVOID heap = nullptr;
         if (f.LiveBlocks() == 0) { // a fresh fake: prepare its heap
             f.Api().DosAllocSharedMem(&heap, nullptr, 0x40000, PAG_READ | PAG_WRITE | OBJ_GETTABLE);
             f.Api().DosSubSetMem(heap, 0x0D, 0x40000);
         }
         PVOID p;
         return f.Api().DosSubAllocMem(heap, &p, 64);
     }},
    {Entry::DosQueryModuleName, ERROR_INVALID_HANDLE,
     [](FakePlatform &f) {
         PIB *pib;
         f.Api().DosGetInfoBlocks(nullptr, &pib);
         char name[260];
         return f.Api().DosQueryModuleName(pib->pib_hmte, sizeof name, name);
     }},
    {Entry::VioPopUp, ERROR_VIO_EXISTING_POPUP,
     [](FakePlatform &f) {
         USHORT wait = VP_NOWAIT;
         APIRET rc = f.Api().VioPopUp(&wait, 0);
         // A popup left open would make the next run fail with ERROR_VIO_EXISTING_POPUP, which
         // could not be told from the injected failure.
         if (rc == NO_ERROR) {
             f.Api().VioEndPopUp(0);
         }
         return rc;
     }},
    {Entry::DosOpen, ERROR_ACCESS_DENIED,
     [](FakePlatform &f) {
         HFILE hf;
         ULONG action;
         APIRET rc = f.Api().DosOpen("C:\\VELT_001.LOG", &hf, &action, 0, 0, 0x12, 0x50C2, nullptr);
         if (rc == NO_ERROR) {
             f.Api().DosClose(hf);
         }
         return rc;
     }},
};

class FaultInjection : public ::testing::TestWithParam<FaultRow> {
protected:
    // Serves three rows: the open and write rows need the queue, and the give row needs its owner,
    // 200, to be a live process.
    void SetUp() override { fake.AddQueue("\\QUEUES\\VIEW", 200); }
    FakePlatform fake;
};

TEST_P(FaultInjection, NthCallFailsOnce) {
    const FaultRow &row = GetParam();
    ASSERT_EQ(row.call(fake), NO_ERROR);
    unsigned before = fake.Calls(row.entry);
    // The position counts from this call of Fail, not from the fake's start. One call has already
    // been made, yet position 2 means the results run success, failure, success. The failed call
    // is counted like the others, hence before + 3.
    fake.Fail(row.entry, 2, row.rc); // the second call from now
    EXPECT_EQ(row.call(fake), NO_ERROR);
    EXPECT_EQ(row.call(fake), row.rc);
    EXPECT_EQ(row.call(fake), NO_ERROR);
    EXPECT_EQ(fake.Calls(row.entry), before + 3);
    EXPECT_EQ(fake.Failures(row.entry), 1u);
}

TEST_P(FaultInjection, NthCallFailsFromThenOn) {
    const FaultRow &row = GetParam();
    // With FromThenOn the fault stays armed after it strikes, so both calls fail and Failures
    // reaches 2. ClearFaults is what lets the third call through.
    fake.Fail(row.entry, 1, row.rc, Persist::FromThenOn);
    EXPECT_EQ(row.call(fake), row.rc);
    EXPECT_EQ(row.call(fake), row.rc);
    EXPECT_EQ(fake.Failures(row.entry), 2u);
    fake.ClearFaults();
    EXPECT_EQ(row.call(fake), NO_ERROR);
}

// The entry's name becomes the test's name, and GoogleTest demands unique names within a suite, so
// an entry can have only one row in kFaultRows.
INSTANTIATE_TEST_SUITE_P(Entries, FaultInjection, ::testing::ValuesIn(kFaultRows),
                         [](const auto &row) { return std::string(veltplat::fake::EntryName(row.param.entry)); });

TEST_F(Fake, AFailedCallChangesNothing) {
    fake.Fail(Entry::DosAllocSharedMem, 1, ERROR_NOT_ENOUGH_MEMORY);
    // A marker that is never dereferenced; it shows that a failed allocation leaves the caller's
    // pointer as it was.
    PVOID p = reinterpret_cast<PVOID>(0x1234);
    EXPECT_EQ(api.DosAllocSharedMem(&p, nullptr, 4096, PAG_READ | PAG_WRITE | OBJ_GETTABLE), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(p, reinterpret_cast<PVOID>(0x1234));
    EXPECT_EQ(fake.LiveBlocks(), 0u);

    fake.AddQueue("\\QUEUES\\VIEW", 200);
    PID pid;
    HQUEUE hq;
    ASSERT_EQ(api.DosOpenQueue(&pid, &hq, "\\QUEUES\\VIEW"), NO_ERROR);
    fake.Fail(Entry::DosWriteQueue, 1, ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(api.DosWriteQueue(hq, 1, 4, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
    // The refused write must show up neither in the record of writes nor in the queue itself.
    EXPECT_TRUE(fake.QueueWrites().empty());
    EXPECT_TRUE(fake.QueueContents("\\QUEUES\\VIEW").empty());
}

TEST_F(Fake, EntriesWithoutAResultCodeFailTheirOwnWay) {
    fake.SetFile("C:\\VELT_001.LOG", "x");
    fake.ScriptKeys("c");
    // These entries have no way to return the injected code, so it only arms the fault: FileExists
    // answers 0 although the file is there, and GetCh answers -1.
    fake.Fail(Entry::FileExists, 1, ERROR_ACCESS_DENIED);
    fake.Fail(Entry::GetCh, 1, ERROR_INVALID_FUNCTION);
    EXPECT_EQ(api.FileExists("C:\\VELT_001.LOG"), 0u);
    EXPECT_EQ(api.FileExists("C:\\VELT_001.LOG"), 1u);
    EXPECT_EQ(api.GetCh(), -1);
    EXPECT_EQ(api.GetCh(), 'c'); // the failed read took no key
}

// ---- Process services ------------------------------------------------------------

TEST_F(Fake, ExitThrowsAndIsRecorded) {
    // By default DosExit leaves by throwing, which keeps code after it from running while the test
    // process goes on.
    try {
        api.DosExit(EXIT_PROCESS, 999);
        FAIL() << "DosExit returned";
    } catch (const ProcessExit &e) {
        EXPECT_EQ(e.action, EXIT_PROCESS);
        EXPECT_EQ(e.result, 999u);
    }
    // With throwing off, DosExit returns to its caller but is still recorded, so the list holds
    // both exits and index 1 is this one.
    fake.SetExitThrows(false);
    api.DosExit(EXIT_PROCESS, 8);
    ASSERT_EQ(fake.Exits().size(), 2u);
    EXPECT_EQ(fake.Exits()[1].result, 8u);
    EXPECT_EQ(fake.Calls(Entry::DosExit), 2u);
}

// Collects one character per handler run, in order. It is global because the handlers are plain
// function pointers and can capture nothing.
std::string g_ran;
void First(ULONG) {
    g_ran += '1';
    // Reports this handler as finished, which is what RunExitList counts. The request is accepted
    // only while the exit list is running.
    PlatGetApi()->DosExitList(EXLST_EXIT, First);
}
// Returns without EXLST_EXIT, so it runs but is not counted as done. The letter 't' shows that the
// reason given to RunExitList arrives here.
void Second(ULONG reason) { g_ran += reason == TC_TRAP ? 't' : '2'; }

TEST_F(Fake, ExitListRunsInInvocationOrder) {
    g_ran.clear();
    EXPECT_EQ(api.DosExitList(EXLST_EXIT, First), ERROR_INVALID_FUNCTION); // not ending
    // The order code sits in the second byte: 0x7000 is listed as 0x70 and 0x1000 as 0x10. The
    // higher one is added first, so finding First in front proves sorting by code and not by time
    // of adding.
    ASSERT_EQ(api.DosExitList(EXLST_ADD | 0x7000u, Second), NO_ERROR);
    ASSERT_EQ(api.DosExitList(EXLST_ADD | 0x1000u, First), NO_ERROR);
    auto list = fake.ExitList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].first, 0x10u);
    EXPECT_EQ(list[1].first, 0x70u);
    EXPECT_EQ(fake.RunExitList(TC_TRAP), 1u); // only First said it was done
    EXPECT_EQ(g_ran, "1t");
    // Running the list has not removed Second, so one removal succeeds and the next finds nothing.
    EXPECT_EQ(api.DosExitList(EXLST_REMOVE, Second), NO_ERROR);
    EXPECT_EQ(api.DosExitList(EXLST_REMOVE, Second), ERROR_INVALID_FUNCTION);
}

TEST_F(Fake, InformationIsSettable) {
    fake.SetProcessId(4242);
    fake.SetProcessType(PT_PM);
    fake.SetModulePath("/apps/viewer");
    TIB *tib = nullptr;
    PIB *pib = nullptr;
    ASSERT_EQ(api.DosGetInfoBlocks(&tib, &pib), NO_ERROR);
    EXPECT_EQ(pib->pib_ulpid, 4242u);
    EXPECT_EQ(pib->pib_ultype, PT_PM);
    EXPECT_EQ(tib->tib_ptib2->tib2_ultid, 1u);
    char name[260];
    ASSERT_EQ(api.DosQueryModuleName(pib->pib_hmte, sizeof name, name), NO_ERROR);
    EXPECT_STREQ(name, "/apps/viewer");
    // The path has 12 characters and needs 13 bytes with its terminator, so a size of 12 is one
    // short. The buffer is then left as an empty string, not a cut-off path.
    EXPECT_EQ(api.DosQueryModuleName(pib->pib_hmte, 12, name), ERROR_BUFFER_OVERFLOW);
    EXPECT_EQ(name[0], '\0');
    TID other = 0;
    // Thread numbers are handed out per thread: the test's own is 1 and this new one gets 2.
    // SetThreadId later replaces the number the calling thread sees.
    std::thread([&] {
        TIB *t;
        PlatGetApi()->DosGetInfoBlocks(&t, nullptr);
        other = t->tib_ptib2->tib2_ultid;
    }).join();
    EXPECT_EQ(other, 2u);
    fake.SetThreadId(77);
    api.DosGetInfoBlocks(&tib, nullptr);
    EXPECT_EQ(tib->tib_ptib2->tib2_ultid, 77u);

    DATETIME dt{};
    ASSERT_EQ(api.DosGetDateTime(&dt), NO_ERROR);
    EXPECT_EQ(dt.year, 1995);
    dt.year = 2005;
    fake.SetDateTime(dt);
    api.DosGetDateTime(&dt);
    EXPECT_EQ(dt.year, 2005);
}

// ---- Popups, keys and beeps --------------------------------------------------

TEST_F(Fake, PopupsRecordTextAndTakeScriptedKeys) {
    fake.ScriptKeys("xC");
    USHORT wait = VP_NOWAIT;
    // Without an open popup the text is refused and dropped, which is why "lost" appears in
    // neither popup's record below.
    EXPECT_EQ(api.VioWrtTTY("lost", 4, 0), ERROR_VIO_NO_POPUP);
    ASSERT_EQ(api.VioPopUp(&wait, 0), NO_ERROR);
    EXPECT_EQ(api.VioPopUp(&wait, 0), ERROR_VIO_EXISTING_POPUP);
    const char frame[] = "\xDA\xC4\xBF\n\r";
    // The length argument decides how much is recorded: five bytes here, without the array's
    // terminator.
    EXPECT_EQ(api.VioWrtTTY(frame, 5, 0), NO_ERROR);
    EXPECT_EQ(api.VioWrtTTY("message", 7, 0), NO_ERROR);
    EXPECT_EQ(api.DosBeep(100, 100), NO_ERROR);
    EXPECT_EQ(api.GetCh(), 'x');
    EXPECT_EQ(api.VioEndPopUp(0), NO_ERROR);
    EXPECT_EQ(api.VioEndPopUp(0), ERROR_VIO_NO_POPUP);
    // The second popup goes on where the first stopped in the key script: 'x' was taken there, so
    // 'C' is next.
    ASSERT_EQ(api.VioPopUp(&wait, 0), NO_ERROR);
    EXPECT_EQ(api.GetCh(), 'C');
    EXPECT_EQ(api.GetCh(), -1); // the script is used up
    EXPECT_EQ(api.VioEndPopUp(0), NO_ERROR);

    auto popups = fake.Popups();
    ASSERT_EQ(popups.size(), 2u);
    // Separate writes to one popup are joined into one text, control characters included.
    EXPECT_EQ(popups[0].text, std::string("\xDA\xC4\xBF\n\rmessage"));
    EXPECT_EQ(popups[0].keys, std::vector<int>{'x'});
    EXPECT_TRUE(popups[0].ended);
    EXPECT_EQ(popups[1].text, "");
    EXPECT_EQ(popups[1].keys, std::vector<int>{'C'});
    // The read that returned -1 is not recorded as a key.
    EXPECT_EQ(fake.KeysRead(), (std::vector<int>{'x', 'C'}));
    ASSERT_EQ(fake.Beeps().size(), 1u);
    EXPECT_EQ(fake.Beeps()[0].frequency, 100u);
    EXPECT_EQ(fake.Beeps()[0].duration, 100u);
}

// ---- Files ---------------------------------------------------------------------

TEST_F(Fake, FilesAreCreatedReplacedWrittenAndDeleted) {
    HFILE hf;
    ULONG action;
    ASSERT_EQ(api.DosOpen("C:\\VELT_007.LOG", &hf, &action, 0, 0, 0x12, 0x50C2, nullptr), NO_ERROR);
    EXPECT_EQ(action, FILE_CREATED);
    ULONG done;
    EXPECT_EQ(api.DosWrite(hf, "ab", 2, &done), NO_ERROR);
    EXPECT_EQ(api.DosWrite(hf, "cd", 2, &done), NO_ERROR);
    EXPECT_EQ(api.DosClose(hf), NO_ERROR);
    // Lookup ignores letter case and treats both slashes alike, so this finds the file opened as
    // C:\VELT_007.LOG. The two writes were appended one after the other.
    EXPECT_EQ(fake.File("c:/velt_007.log"), "abcd");
    // The same arguments that created the file now empty the existing one, and only the action
    // value tells the two cases apart.
    ASSERT_EQ(api.DosOpen("C:\\VELT_007.LOG", &hf, &action, 0, 0, 0x12, 0x50C2, nullptr), NO_ERROR);
    EXPECT_EQ(action, FILE_TRUNCATED);
    EXPECT_EQ(api.DosClose(hf), NO_ERROR);
    EXPECT_EQ(fake.File("C:\\VELT_007.LOG"), "");
    EXPECT_EQ(api.DosClose(hf), ERROR_INVALID_HANDLE);
    EXPECT_EQ(fake.OpenFiles(), 0u);

    EXPECT_TRUE(api.FileExists("C:\\VELT_007.LOG"));
    EXPECT_EQ(api.DosDelete("C:\\VELT_007.LOG"), NO_ERROR);
    EXPECT_EQ(api.DosDelete("C:\\VELT_008.LOG"), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(api.FileExists("C:\\VELT_007.LOG"));
    // Only deletions that succeed are recorded; the failed one of VELT_008.LOG leaves no trace.
    EXPECT_EQ(fake.Deletes(), std::vector<std::string>{"C:\\VELT_007.LOG"});
    // The names the real layer refuses are refused here too.
    EXPECT_EQ(api.DosOpen("D:\\X", &hf, &action, 0, 0, 0x12, 0x50C2, nullptr), ERROR_INVALID_DRIVE);
    EXPECT_EQ(api.DosOpen("C:\\..\\X", &hf, &action, 0, 0, 0x12, 0x50C2, nullptr), ERROR_PATH_NOT_FOUND);
}

// ---- Queues, shared memory, suballocation -----------------------------------------

TEST_F(Fake, QueueWritesAreRecordedAndFailWhenTheOwnerIsGone) {
    fake.AddQueue("\\QUEUES\\VIEW", 200);
    HEV ack = 0;
    ASSERT_EQ(api.DosCreateEventSem(nullptr, &ack, DC_SEM_SHARED, 0), NO_ERROR);
    // The viewer acknowledges each message.
    fake.OnQueueWrite([&](const veltplat::fake::QueueWrite &) { PlatGetApi()->DosPostEventSem(ack); });
    PID owner = 0;
    HQUEUE hq = 0;
    // Queue names match without regard to case, while the record of a write keeps the name as it
    // was added.
    ASSERT_EQ(api.DosOpenQueue(&owner, &hq, "\\queues\\view"), NO_ERROR);
    EXPECT_EQ(owner, 200u);
    PVOID block;
    ASSERT_EQ(api.DosAllocSharedMem(&block, nullptr, 2048, PAG_READ | PAG_WRITE | OBJ_GIVEABLE), NO_ERROR);
    ASSERT_EQ(api.DosWriteQueue(hq, 3, 57, block, 0), NO_ERROR);
    // The callback posts the event from within DosWriteQueue, so it is already posted here. The
    // fake's wait would not sleep for a later post.
    EXPECT_EQ(api.DosWaitEventSem(ack, 5000), NO_ERROR);
    auto writes = fake.QueueWrites();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].queue, "\\QUEUES\\VIEW");
    EXPECT_EQ(writes[0].request, 3u);
    EXPECT_EQ(writes[0].length, 57u);
    EXPECT_EQ(writes[0].address, reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(writes[0].writer, fake.ProcessId());
    EXPECT_EQ(fake.QueueContents("\\QUEUES\\VIEW").size(), 1u);

    // Ending the owner takes its queue along: the handle opened earlier turns invalid and the name
    // can no longer be found.
    fake.EndProcess(200);
    EXPECT_EQ(api.DosWriteQueue(hq, 3, 57, block, 0), ERROR_QUE_INVALID_HANDLE);
    EXPECT_EQ(api.DosOpenQueue(&owner, &hq, "\\QUEUES\\VIEW"), ERROR_QUE_NAME_NOT_EXIST);
}

TEST_F(Fake, OwnQueueIsReadInOrder) {
    HQUEUE hq;
    ASSERT_EQ(api.DosCreateQueue(&hq, QUE_PRIORITY, "\\QUEUES\\MINE"), NO_ERROR);
    // The refused create must leave hq alone, since the writes and reads below go on using it.
    EXPECT_EQ(api.DosCreateQueue(&hq, QUE_FIFO, "\\QUEUES\\MINE"), ERROR_QUE_DUPLICATE);
    // Written with priority 2 and then 9, so an order by arrival would return 1 first; a priority
    // queue returns 2.
    api.DosWriteQueue(hq, 1, 0, nullptr, 2);
    api.DosWriteQueue(hq, 2, 0, nullptr, 9);
    REQUESTDATA rq{};
    ULONG cb;
    PVOID p;
    BYTE prio;
    ASSERT_EQ(api.DosReadQueue(hq, &rq, &cb, &p, SEM_IMMEDIATE_RETURN, &prio), NO_ERROR);
    EXPECT_EQ(rq.ulData, 2u); // the higher priority first
    ASSERT_EQ(api.DosReadQueue(hq, &rq, &cb, &p, SEM_IMMEDIATE_RETURN, &prio), NO_ERROR);
    EXPECT_EQ(rq.ulData, 1u);
    EXPECT_EQ(api.DosReadQueue(hq, &rq, &cb, &p, SEM_IMMEDIATE_RETURN, &prio), ERROR_QUE_EMPTY);
    // An empty queue answers by kind of wait: ERROR_QUE_EMPTY for an immediate return,
    // ERROR_TIMEOUT for a timed one.
    EXPECT_EQ(api.DosReadQueue(hq, &rq, &cb, &p, 1000, &prio), ERROR_TIMEOUT);
    EXPECT_EQ(api.DosCloseQueue(hq), NO_ERROR);
    EXPECT_EQ(api.DosWriteQueue(hq, 1, 0, nullptr, 0), ERROR_QUE_INVALID_HANDLE);
}

TEST_F(Fake, GiveableBlocksAndTheirHolders) {
    PVOID p = nullptr;
    ASSERT_EQ(api.DosAllocSharedMem(&p, nullptr, 2048, PAG_READ | PAG_WRITE | OBJ_GIVEABLE), NO_ERROR);
    EXPECT_LT(reinterpret_cast<uintptr_t>(p), uintptr_t{1} << 32); // fits a 32-bit field
    EXPECT_EQ(static_cast<unsigned char *>(p)[2047], 0);
    EXPECT_EQ(api.DosGiveSharedMem(p, 300, PAG_READ), ERROR_INVALID_PROCID); // no such process
    fake.AddLiveProcess(300);
    ASSERT_EQ(api.DosGiveSharedMem(p, 300, PAG_READ), NO_ERROR);
    ASSERT_EQ(fake.Gives().size(), 1u);
    EXPECT_EQ(fake.Gives()[0].pid, 300u);
    // Frees only this process's hold. The block lives on for process 300, yet a second free from
    // here fails because there is no hold left to give up.
    EXPECT_EQ(api.DosFreeMem(p), NO_ERROR);
    EXPECT_EQ(fake.LiveBlocks(), 1u); // the viewer still holds it
    EXPECT_EQ(api.DosFreeMem(p), ERROR_INVALID_ADDRESS);
    // The last holder goes, and the block with it.
    fake.EndProcess(300);
    EXPECT_EQ(fake.LiveBlocks(), 0u);

    PVOID g = nullptr;
    ASSERT_EQ(api.DosAllocSharedMem(&g, nullptr, 4096, PAG_READ | PAG_WRITE | OBJ_GETTABLE), NO_ERROR);
    // The block was allocated as gettable and not giveable, so giving it is refused even to the
    // process that owns it.
    EXPECT_EQ(api.DosGiveSharedMem(g, fake.ProcessId(), PAG_READ), ERROR_ACCESS_DENIED);
}

TEST_F(Fake, SuballocationHeap) {
    PVOID base = nullptr;
    ASSERT_EQ(api.DosAllocSharedMem(&base, nullptr, 4096, PAG_READ | PAG_WRITE | OBJ_GETTABLE), NO_ERROR);
    EXPECT_EQ(api.DosSubSetMem(base, DOSSUB_SPARSE_OBJ | DOSSUB_SERIALIZE, 1024), ERROR_INVALID_PARAMETER); // none yet
    // The flag value 0x0D sets up the heap, while 0x0C only joins one that exists; that is why the
    // same joining flags failed before this call and succeed after it.
    ASSERT_EQ(api.DosSubSetMem(base, 0x0D, 1024), NO_ERROR);
    EXPECT_EQ(api.DosSubSetMem(base, 0x0C, 1024), NO_ERROR);                // joining
    EXPECT_EQ(api.DosSubSetMem(base, 0x0D, 8192), ERROR_INVALID_PARAMETER); // beyond the block
    std::vector<PVOID> got;
    PVOID p;
    while (api.DosSubAllocMem(base, &p, 100) == NO_ERROR) {
        got.push_back(p);
    }
    // The heap keeps 64 bytes for itself and rounds each 100-byte request up to 104: 960 / 104
    // gives 9 blocks, with 24 bytes left over.
    EXPECT_EQ(got.size(), (1024u - 64u) / 104u);
    EXPECT_EQ(api.DosSubAllocMem(base, &p, 100), ERROR_DOSSUB_NOMEM);
    EXPECT_EQ(api.DosSubFreeMem(base, got[1], 100), NO_ERROR);
    EXPECT_EQ(api.DosSubFreeMem(base, got[1], 100), ERROR_DOSSUB_OVERLAP);
    // The size must match the allocation. A refused free leaves the block in use, so got[1] stays
    // the only gap.
    EXPECT_EQ(api.DosSubFreeMem(base, got[2], 50), ERROR_DOSSUB_BADSIZE);
    ASSERT_EQ(api.DosSubAllocMem(base, &p, 100), NO_ERROR);
    // The 24 bytes at the end are too few, so the request can be met only from the freed slot.
    EXPECT_EQ(p, got[1]); // the gap is used again
    EXPECT_EQ(api.DosSubAllocMem(base, &p, 0), ERROR_DOSSUB_BADSIZE);
}

// ---- Semaphores -------------------------------------------------------------------

TEST_F(Fake, MutexesAreRecursiveAndOwnedByAThread) {
    HMTX h = 0;
    // The initial state 1 makes the creating thread the owner, so the request below raises the
    // count to 2 and two releases are needed.
    ASSERT_EQ(api.DosCreateMutexSem(nullptr, &h, DC_SEM_SHARED, 1), NO_ERROR);
    EXPECT_EQ(api.DosRequestMutexSem(h, 120000), NO_ERROR);
    EXPECT_EQ(fake.MutexCount(h), 2u);
    EXPECT_EQ(api.DosCloseMutexSem(h), ERROR_SEM_BUSY);
    // Cuts the 120000 ms wait of the other thread down to 30 ms, so the timeout is tested without
    // the delay.
    fake.SetMutexWaitCap(30);
    APIRET other = NO_ERROR, otherRelease = NO_ERROR;
    std::thread([&] {
        other = PlatGetApi()->DosRequestMutexSem(h, 120000);
        otherRelease = PlatGetApi()->DosReleaseMutexSem(h);
    }).join();
    EXPECT_EQ(other, ERROR_TIMEOUT);
    EXPECT_EQ(otherRelease, ERROR_NOT_OWNER);
    EXPECT_EQ(api.DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(api.DosReleaseMutexSem(h), NO_ERROR);
    EXPECT_EQ(fake.MutexOwner(h), 0u);
    EXPECT_EQ(api.DosReleaseMutexSem(h), ERROR_NOT_OWNER);
    // A waiter gets the mutex once it is released.
    ASSERT_EQ(api.DosRequestMutexSem(h, 0), NO_ERROR);
    // Raised again so that the waiter does not time out during the 20 ms sleep below. The sleep
    // gives it time to block; if it starts late it just finds the mutex free, with the same
    // result.
    fake.SetMutexWaitCap(5000);
    std::thread waiter([&] {
        other = PlatGetApi()->DosRequestMutexSem(h, 5000);
        PlatGetApi()->DosReleaseMutexSem(h);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(api.DosReleaseMutexSem(h), NO_ERROR);
    // Must come before the close: a mutex still held by the waiter would answer ERROR_SEM_BUSY.
    // The join also makes it valid to read other.
    waiter.join();
    EXPECT_EQ(other, NO_ERROR);
    EXPECT_EQ(api.DosCloseMutexSem(h), NO_ERROR);
    EXPECT_EQ(api.DosRequestMutexSem(h, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(api.DosCreateMutexSem("\\SEM32\\NAMED", &h, 0, 0), ERROR_INVALID_NAME);
}

TEST_F(Fake, EventPostsCount) {
    HEV h = 0;
    ASSERT_EQ(api.DosCreateEventSem(nullptr, &h, DC_SEM_SHARED, 0), NO_ERROR);
    EXPECT_EQ(api.DosWaitEventSem(h, SEM_INDEFINITE_WAIT), ERROR_TIMEOUT); // at once, no sleeping
    EXPECT_EQ(api.DosPostEventSem(h), NO_ERROR);
    // The post is reported as redundant but still counted, so the reset below returns 2.
    EXPECT_EQ(api.DosPostEventSem(h), ERROR_ALREADY_POSTED);
    EXPECT_EQ(fake.EventPosts(h), 2u);
    // A satisfied wait leaves the event posted and its count intact; only the reset clears them.
    EXPECT_EQ(api.DosWaitEventSem(h, 0), NO_ERROR);
    ULONG count = 0;
    EXPECT_EQ(api.DosResetEventSem(h, &count), NO_ERROR);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(api.DosResetEventSem(h, &count), ERROR_ALREADY_RESET);
    EXPECT_EQ(api.DosCloseEventSem(h), NO_ERROR);
    EXPECT_EQ(fake.OpenSemaphores(), 0u);
}

// ---- Exceptions, shared segment -------------------------------------------------

struct JumpRegistration {
    // Must stay the first member: JumpOut receives a pointer to this record and casts it back to
    // the whole JumpRegistration to find env.
    EXCEPTIONREGISTRATIONRECORD head;
    // Points at the test's own jump buffer, which has to stay in scope as long as the handler is
    // registered.
    jmp_buf *env;
};

// Passes on anything but an access violation; for that it does not return but jumps to the setjmp
// point, which then sees 1.
ULONG JumpOut(EXCEPTIONREPORTRECORD *rep, EXCEPTIONREGISTRATIONRECORD *reg, CONTEXTRECORD *, PVOID) {
    if (rep->ExceptionNum != XCPT_ACCESS_VIOLATION) {
        return XCPT_CONTINUE_SEARCH;
    }
    longjmp(*reinterpret_cast<JumpRegistration *>(reg)->env, 1);
}

TEST_F(Fake, RaisedExceptionsGoThroughTheChain) {
    jmp_buf env;
    JumpRegistration reg{{nullptr, JumpOut}, &env};
    ASSERT_EQ(api.DosSetExceptionHandler(&reg.head), NO_ERROR);
    EXCEPTIONREPORTRECORD rep{};
    rep.ExceptionNum = XCPT_FLOAT_INVALID_OPERATION;
    EXPECT_EQ(fake.RaiseException(rep), XCPT_CONTINUE_SEARCH);
    bool jumped = false;
    // The first pass gets 0 and raises the exception; the handler's jump returns here a second
    // time with 1. Since jumped changes only after that jump, its value is well defined.
    if (setjmp(env) == 0) {
        rep.ExceptionNum = XCPT_ACCESS_VIOLATION;
        fake.RaiseException(rep);
    } else {
        jumped = true;
    }
    EXPECT_TRUE(jumped);
    TIB *tib;
    api.DosGetInfoBlocks(&tib, nullptr);
    // Jumping out of the handler does not unregister it, so the record is still at the head of the
    // chain and must be unset by hand, before it goes out of scope.
    EXPECT_EQ(tib->tib_pexchain, &reg.head);
    EXPECT_EQ(api.DosUnsetExceptionHandler(&reg.head), NO_ERROR);
    EXPECT_EQ(api.DosUnsetExceptionHandler(&reg.head), ERROR_INVALID_PARAMETER);
}

TEST_F(Fake, SharedSegmentIsOneZeroedPageBelow4GiB) {
    PVOID a = nullptr, b = nullptr;
    ASSERT_EQ(api.GetSharedSegment(&a, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
    // A smaller size is accepted and yields the same page, while one byte more than the full size
    // is refused.
    ASSERT_EQ(api.GetSharedSegment(&b, 16), NO_ERROR);
    EXPECT_EQ(a, b);
    EXPECT_LT(reinterpret_cast<uintptr_t>(a), uintptr_t{1} << 32);
    static_cast<unsigned char *>(a)[100] = 7;
    // Clears the page in place, so the pointer obtained before remains usable.
    fake.ResetSharedSegment();
    EXPECT_EQ(static_cast<unsigned char *>(a)[100], 0);
    EXPECT_EQ(api.GetSharedSegment(&a, PLAT_SHARED_SEGMENT_SIZE + 1), ERROR_INVALID_PARAMETER);
    char out[4];
    EXPECT_EQ(api.SafeRead(nullptr, out, 4), ERROR_INVALID_ADDRESS);
}

int g_forkOrder = 0;
int g_hookASaw = 0;
int g_hookBSaw = 0;
// Each hook stores the counter's new value, so one number shows both that it ran and when.
void HookA() { g_hookASaw = ++g_forkOrder; }
void HookB() { g_hookBSaw = ++g_forkOrder; }
// Does nothing; it only gives the exit list an entry, so that finding the list empty after the
// fork means something.
void NoteExit(ULONG) {}

TEST_F(Fake, AForkRunsTheHooksOnceEachInOrderInAChildOfItsOwn) {
    EXPECT_EQ(api.SetAfterForkHook(nullptr), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(api.SetAfterForkHook(HookA), NO_ERROR);
    ASSERT_EQ(api.SetAfterForkHook(HookB), NO_ERROR);
    // Accepted but not added again. Were it run twice, HookA would see 3 and not 1.
    EXPECT_EQ(api.SetAfterForkHook(HookA), NO_ERROR); // kept once
    ASSERT_EQ(api.DosExitList(EXLST_ADD, NoteExit), NO_ERROR);
    PID parent = fake.ProcessId();
    g_forkOrder = g_hookASaw = g_hookBSaw = 0;
    // The fake itself becomes the child: it reports 4242 as its process and the former id as its
    // parent, and the exit list is not carried over.
    fake.SimulateFork(4242);
    EXPECT_EQ(g_hookASaw, 1);
    EXPECT_EQ(g_hookBSaw, 2);
    PIB *pib = nullptr;
    ASSERT_EQ(api.DosGetInfoBlocks(nullptr, &pib), NO_ERROR);
    EXPECT_EQ(pib->pib_ulpid, 4242u);
    EXPECT_EQ(pib->pib_ulppid, parent);
    EXPECT_TRUE(fake.ExitList().empty());
}

template <int N>
void CountingHook() {
    g_forkOrder += N;
}

TEST_F(Fake, ForkHooksAreBoundedAtEight) {
    // Nine different functions are needed because a repeated hook is kept once and would never
    // fill the table; each value of N makes another one.
    PFNAFTERFORK hooks[9] = {CountingHook<1>, CountingHook<2>, CountingHook<3>, CountingHook<4>, CountingHook<5>,
                             CountingHook<6>, CountingHook<7>, CountingHook<8>, CountingHook<9>};
    for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(api.SetAfterForkHook(hooks[i]), NO_ERROR) << i;
    }
    EXPECT_EQ(api.SetAfterForkHook(hooks[8]), ERROR_TOO_MANY_HANDLES);
    EXPECT_EQ(fake.AfterForkHooks().size(), 8u);
}

TEST_F(Fake, MappingTheSegmentCarriesItsBytesToTheGivenPage) {
    PVOID seg = nullptr;
    ASSERT_EQ(api.GetSharedSegment(&seg, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
    static_cast<unsigned char *>(seg)[10] = 0x5A;
    // Aligned to 4096 because the mapping refuses an unaligned address, as the attempt with page +
    // 1 shows.
    alignas(4096) static unsigned char page[4096];
    EXPECT_EQ(api.MapSharedSegment(page + 1, 4096), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(api.MapSharedSegment(page, 100), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(api.MapSharedSegment(page, 0), ERROR_INVALID_PARAMETER);
    // The segment's bytes are carried over, and from then on GetSharedSegment hands out this page
    // in place of the earlier one.
    ASSERT_EQ(api.MapSharedSegment(page, 4096), NO_ERROR);
    EXPECT_EQ(page[10], 0x5A);
    ASSERT_EQ(api.GetSharedSegment(&seg, 16), NO_ERROR);
    EXPECT_EQ(seg, page);
}

TEST_F(Fake, ProcessAliveAnswersFromTheLiveSet) {
    // The fake's own process is in the live set from the start, without AddLiveProcess.
    EXPECT_EQ(api.ProcessAlive(fake.ProcessId()), 1u);
    EXPECT_EQ(api.ProcessAlive(777), 0u);
    fake.AddLiveProcess(777);
    EXPECT_EQ(api.ProcessAlive(777), 1u);
    fake.EndProcess(777);
    EXPECT_EQ(api.ProcessAlive(777), 0u);
}

TEST_F(Fake, AFullQueueFailsAtOnce) {
    fake.AddQueue("\\QUEUES\\V", 900);
    PID owner = 0;
    HQUEUE hq = 0;
    ASSERT_EQ(api.DosOpenQueue(&owner, &hq, "\\QUEUES\\V"), NO_ERROR);
    // Has to equal the fake's own limit: writes 0 to 4095 fit, and the next one fails without
    // being added to the queue.
    constexpr ULONG kQueueElements = 4096;
    for (ULONG i = 0; i < kQueueElements; ++i) {
        ASSERT_EQ(api.DosWriteQueue(hq, i, 0, nullptr, 0), NO_ERROR) << i;
    }
    EXPECT_EQ(api.DosWriteQueue(hq, kQueueElements, 0, nullptr, 0), ERROR_QUE_NO_MEMORY);
    EXPECT_EQ(fake.QueueContents("\\QUEUES\\V").size(), kQueueElements);
}

} // namespace
