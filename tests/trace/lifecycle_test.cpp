// Attach, registry, exports and end of processes, over the test platform.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fake_support.h"

namespace velt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Walks the links from ulRegistryHead and copies the paths, so the result keeps list order and the
// tests can compare it with ElementsAre. An address of zero ends the walk, and an empty registry
// gives an empty vector. No lock is taken, because the fixture's processes run one after another.
std::vector<std::string> RegistryPaths() {
    std::vector<std::string> out;
    for (auto *r = FromAddr<VELT_PROCESS_RECORD>(Seg().ulRegistryHead); r;
         r = FromAddr<VELT_PROCESS_RECORD>(r->ulNext)) {
        out.push_back(r->szModulePath);
    }
    return out;
}

using Lifecycle = FakeTest;

// Plays two processes of one program. The first attach has to fill the empty segment, the second
// has to find the same handles and addresses there and add nothing but its own count.
TEST_F(Lifecycle, FirstAttachCreatesTheObjectsAndASecondJoinsThem) {
    ASSERT_EQ(Attach(), 1u);
    SharedSegment &seg = Seg();
    EXPECT_NE(seg.hmtxShared, 0u);
    EXPECT_NE(seg.hmtxPopup, 0u);
    EXPECT_NE(seg.hmtxLog, 0u);
    EXPECT_NE(seg.ulHeapBase, 0u);
    EXPECT_NE(seg.ulRegistryBase, 0u);
    EXPECT_EQ(seg.ulAttachCount, 1u);
    EXPECT_EQ(seg.ulAttachInterlock, 0u);
    EXPECT_EQ(fake.MutexOwner(seg.hmtxShared), 0u) << "the set-up released the lock";
    ASSERT_EQ(fake.ExitList().size(), 1u);
    EXPECT_EQ(fake.ExitList()[0].first, 0x70u) << "invocation order";
    EXPECT_EQ(fake.AfterForkHooks().size(), 1u);
    // The start of the heap is also what the export returns, and AddView passes that address to
    // DosSubAllocMem to carve out view records.
    EXPECT_EQ(GetAddressOfViewList(VELT_GUARD), FromAddr<void>(seg.ulHeapBase));

    // A copy by value: seg refers to the live segment, so comparing the second attach's result
    // with seg itself would prove nothing.
    SharedSegment before = seg;
    // BecomeProcess clears the per-process state without running an end routine. The first process
    // therefore stays counted, which is why the attach count goes to 2 and not back to 1.
    BecomeProcess(kTracerPid + 1, kTracerPath);
    ASSERT_EQ(Attach(), 1u);
    EXPECT_EQ(seg.ulAttachCount, 2u);
    EXPECT_EQ(seg.hmtxShared, before.hmtxShared);
    EXPECT_EQ(seg.hmtxPopup, before.hmtxPopup);
    EXPECT_EQ(seg.hmtxLog, before.hmtxLog);
    EXPECT_EQ(Proc().hmtxShared, seg.hmtxShared);
    EXPECT_EQ(seg.ulHeapBase, before.ulHeapBase);
    EXPECT_EQ(seg.ulRegistryBase, before.ulRegistryBase);
    // Two processes of one program share one record.
    auto *rec = static_cast<VELT_PROCESS_RECORD *>(GetProcAnchorPtr(VELT_GUARD));
    ASSERT_NE(rec, nullptr);
    // A zero link shows that the second attach made no record of its own; its presence shows in
    // the use count of 2.
    EXPECT_EQ(rec->ulNext, 0u);
    EXPECT_EQ(rec->ulUseCount, 2u);
    EXPECT_STREQ(rec->szModulePath, kTracerPath);
}

// Checks the registry as two structures over one array of records: a list that grows at its head,
// and a stack of free records that is taken from the top.
TEST_F(Lifecycle, ProgramsRegisterNewestFirstAndReuseTheLastFreedRecord) {
    std::vector<ProcessState> procs;
    const char *paths[] = {"C:\\A.EXE", "C:\\B.EXE", "C:\\C.EXE"};
    for (PID i = 0; i < 3; i++) {
        BecomeProcess(kTracerPid + i, paths[i]);
        ASSERT_EQ(Attach(), 1u);
        // The state is kept because the next BecomeProcess wipes it. B's end below needs its own
        // ulRegistration back to know which record to release.
        procs.push_back(Proc());
    }
    EXPECT_THAT(RegistryPaths(), ElementsAre("C:\\C.EXE", "C:\\B.EXE", "C:\\A.EXE"));
    ULONG ulRecordB = procs[1].ulRegistration;

    // B ends: its record leaves the registry for the top of the free stack.
    Proc() = procs[1];
    // The id has to go back together with the restored state, or the exit routine would run B's
    // state under the id of C.
    fake.SetProcessId(kTracerPid + 1);
    ExitListRoutine(TC_EXIT);
    EXPECT_THAT(RegistryPaths(), ElementsAre("C:\\C.EXE", "C:\\A.EXE"));
    EXPECT_EQ(Seg().ulRegistryFree, ulRecordB);
    EXPECT_EQ(Seg().ulAttachCount, 2u);

    BecomeProcess(kTracerPid + 3, "C:\\D.EXE");
    ASSERT_EQ(Attach(), 1u);
    EXPECT_EQ(ToAddr(GetProcAnchorPtr(VELT_GUARD)), ulRecordB);
    // D sits in B's old record yet stands first in the list: the position comes from the time of
    // registration, not from the address of the record.
    EXPECT_THAT(RegistryPaths(), ElementsAre("C:\\D.EXE", "C:\\C.EXE", "C:\\A.EXE"));
}

// Ends two processes in turn and separates what goes with the last one (heap, registry, attach
// table) from what outlives it (mutexes, sequence and serial numbers).
TEST_F(Lifecycle, LastProcessOutResetsHeapAndRegistryButKeepsMutexesAndCounters) {
    ASSERT_EQ(Attach(), 1u);
    ProcessState a = Proc();
    BecomeProcess(kTracerPid + 1, "C:\\OTHER.EXE");
    ASSERT_EQ(Attach(), 1u);
    AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    Send();
    // A value set by hand, so that a reset to zero at the last end would show in the check for 7
    // further down.
    Seg().ulSerial = 7;
    SetViewAnchorPtr(nullptr, VELT_GUARD); // the viewer unlinked its view
    ExitListRoutine(TC_EXIT);
    EXPECT_NE(Seg().ulHeapBase, 0u) << "one process is still attached";

    Proc() = a;
    fake.SetProcessId(kTracerPid);
    // Taken while one process is still attached; the checks after the last end compare the
    // surviving handles and counters with this copy.
    SharedSegment before = Seg();
    // A process that has the library loaded but is not attached keeps the
    // mutexes in being.
    HMTX held[3] = {before.hmtxShared, before.hmtxPopup, before.hmtxLog};
    for (HMTX &h : held) {
        ASSERT_EQ(api().DosOpenMutexSem(nullptr, &h), NO_ERROR);
    }
    ExitListRoutine(TC_EXIT);
    SharedSegment &seg = Seg();
    EXPECT_EQ(seg.ulAttachCount, 0u);
    EXPECT_EQ(seg.ulHeapBase, 0u);
    EXPECT_EQ(seg.ulRegistryBase, 0u);
    EXPECT_EQ(seg.ulRegistryHead, 0u);
    EXPECT_EQ(seg.ulRegistryFree, 0u);
    EXPECT_EQ(seg.ulSequence, before.ulSequence);
    EXPECT_EQ(seg.ulSerial, 7u);
    fake.EndProcess(kViewerPid); // the viewer's blocks go with it
    EXPECT_EQ(fake.LiveBlocks(), 0u) << "heap, registry and table are given back";

    BecomeProcess(kTracerPid + 2, kTracerPath);
    ASSERT_EQ(Attach(), 1u);
    EXPECT_NE(seg.ulHeapBase, 0u);
    // The handles match because the opens above kept the mutexes alive. The new process joins them
    // although heap and registry had to be made again.
    EXPECT_EQ(seg.hmtxShared, before.hmtxShared);
    EXPECT_EQ(seg.hmtxPopup, before.hmtxPopup);
    EXPECT_EQ(seg.ulSequence, before.ulSequence);
    EXPECT_EQ(seg.ulAttachCount, 1u);

    // Mutexes that nobody keeps any more are created anew.
    ExitListRoutine(TC_EXIT);
    for (HMTX h : held) {
        api().DosCloseMutexSem(h);
    }
    BecomeProcess(kTracerPid + 3, kTracerPath);
    ASSERT_EQ(Attach(), 1u);
    EXPECT_NE(seg.hmtxShared, 0u);
    // A nonzero handle could still be a stale one, so the lock is taken and released once to show
    // that the stored handle works.
    EXPECT_EQ(LockSharedMem(VELT_GUARD), NO_ERROR);
    EXPECT_EQ(UnlockSharedMem(VELT_GUARD), NO_ERROR);
}

// Together with the tracer itself the loop attaches kRegistryRecords + 1 programs with different
// paths. The registry is full after pass kRegistryRecords - 1, and the last pass is the one that
// gets no record.
TEST_F(Lifecycle, TheProgramPastTheLastRecordGoesUnregisteredAndStillTraces) {
    ASSERT_EQ(Attach(), 1u);
    AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    for (ULONG i = 1; i <= kRegistryRecords; i++) {
        BecomeProcess(kTracerPid + i, "C:\\PROG" + std::to_string(i) + ".EXE");
        ASSERT_EQ(Attach(), 1u);
        if (i < kRegistryRecords) {
            EXPECT_NE(Proc().ulRegistration, 0u) << i;
        }
    }
    EXPECT_EQ(Proc().ulRegistration, 0u) << "the 245th program finds the registry full";
    EXPECT_EQ(RegistryPaths().size(), kRegistryRecords);
    SharedSegment &seg = Seg();
    // A full registry is marked by a free pointer just past the last record, not by zero. That
    // address must not be used as a record, because it lies behind the array.
    EXPECT_EQ(seg.ulRegistryFree, seg.ulRegistryBase + kRegistryRecords * sizeof(VELT_PROCESS_RECORD));
    for (auto *r = static_cast<VELT_PROCESS_RECORD *>(GetProcAnchorPtr(VELT_GUARD)); r;
         r = FromAddr<VELT_PROCESS_RECORD>(r->ulNext)) {
        EXPECT_LE(ToAddr(r) + sizeof *r, seg.ulRegistryBase + kRegistrySize) << "a record past the block";
    }
    // The queue is not empty here: the attaches in the loop sent their init notices to this view,
    // whose range starts at level 0. The check therefore counts from this point.
    size_t before = Blocks("\\QUEUES\\V1").size();
    EXPECT_EQ(Send(), 1u);
    EXPECT_EQ(Blocks("\\QUEUES\\V1").size(), before + 1);
    // The ending process has ulRegistration 0. The routine has to treat that as having no record,
    // or it would take away one that belongs to another program.
    ExitListRoutine(TC_EXIT);
    EXPECT_EQ(RegistryPaths().size(), kRegistryRecords) << "an unregistered end takes no record away";
}

// Failing to learn the module name is not an attach failure: the process gets its popup and stays
// attached, but with an empty path it has neither a record nor an init notice.
TEST_F(Lifecycle, AModuleNameThatCannotBeQueriedLeavesTheProcessAttachedButUnregistered) {
    ASSERT_EQ(Attach(), 1u);
    AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    BecomeProcess(kTracerPid + 1, "C:\\NONAME.EXE");
    fake.Fail(Entry::DosQueryModuleName, 1, ERROR_INVALID_HANDLE);
    fake.ScriptKeys("x");
    size_t notices = Blocks("\\QUEUES\\V1").size();
    ASSERT_EQ(Attach(), 1u);
    EXPECT_THAT(PopupMessages(), ElementsAre("DosQueryModuleName"));
    EXPECT_TRUE(fake.Exits().empty()) << "the answer is not looked at";
    EXPECT_EQ(Proc().szModulePath[0], '\0');
    EXPECT_EQ(Proc().ulRegistration, 0u);
    EXPECT_THAT(RegistryPaths(), ElementsAre(kTracerPath));
    EXPECT_EQ(Blocks("\\QUEUES\\V1").size(), notices) << "no init notice";
    ExitListRoutine(TC_EXIT);
    EXPECT_THAT(RegistryPaths(), ElementsAre(kTracerPath));
}

// The notice has level 0, so the range 0 to 0 takes it and the range 1 to 10 does not. Both views
// have the same pattern, which leaves the level as the deciding part.
TEST_F(Lifecycle, AProcessThatAttachesSendsTheInitNoticeToViewsOfLevelZero) {
    ASSERT_EQ(Attach(), 1u);
    AddView(1, "\\QUEUES\\ALL", {{"<", 0, 0}});
    AddView(2, "\\QUEUES\\HIGH", {{"<", 1, 10}});
    BecomeProcess(kTracerPid + 1, "C:\\NEW.EXE");
    ASSERT_EQ(Attach(), 1u);
    ASSERT_EQ(Blocks("\\QUEUES\\ALL").size(), 1u);
    EXPECT_TRUE(Blocks("\\QUEUES\\HIGH").empty());
    const VELT_MESSAGE_BLOCK *b = Blocks("\\QUEUES\\ALL")[0];
    const auto w = fake.QueueWrites().back();
    // The written length covers more than the text: 57 less the payload of 25 leaves 32 bytes in
    // front of it.
    EXPECT_EQ(w.length, 57u);
    EXPECT_EQ(b->ucType, VELT_MSG_TEXT);
    EXPECT_EQ(b->ulLevel, 0u);
    EXPECT_EQ(b->ulSerial, 0u);
    EXPECT_EQ(b->cbPayload, 25u);
    EXPECT_EQ(b->ulPid, kTracerPid + 1);
}

TEST_F(Lifecycle, SetViewAnchorPtrDrivesTheRunningFlag) {
    ASSERT_EQ(Attach(), 1u);
    PVOID pv = nullptr;
    // The block is left unfilled. That is enough here because the test compares the anchor and the
    // flag and sends no broadcast that would walk the list.
    ASSERT_EQ(api().DosSubAllocMem(GetAddressOfViewList(VELT_GUARD), &pv, 352), NO_ERROR);
    // The return value is the new running flag: 1 for an anchor that is not null, 0 for null. Flag
    // and anchor change in the same call, so trace calls that test the flag agree with the list.
    EXPECT_EQ(SetViewAnchorPtr(pv, VELT_GUARD), 1u);
    EXPECT_EQ(Seg().fVeltRunning, 1u);
    EXPECT_EQ(GetViewAnchorPtr(VELT_GUARD), pv);
    EXPECT_EQ(SetViewAnchorPtr(nullptr, VELT_GUARD), 0u);
    EXPECT_EQ(Seg().fVeltRunning, 0u);
    EXPECT_EQ(GetViewAnchorPtr(VELT_GUARD), nullptr);
}

// Every export ends the process with 8 on a wrong guard value, before it
// reads or changes anything.
TEST_F(Lifecycle, AWrongGuardValueEndsTheProcessWithEight) {
    ASSERT_EQ(Attach(), 1u);
    PVOID dummy = nullptr;
    // A real address, so that a SetViewAnchorPtr that stored before checking the guard would leave
    // a nonzero anchor and a set flag for the checks below to find.
    ASSERT_EQ(api().DosSubAllocMem(GetAddressOfViewList(VELT_GUARD), &dummy, 352), NO_ERROR);
    const ULONG bad = VELT_GUARD ^ 1;
    struct Case {
        const char *name;
        std::function<void()> call;
    } cases[] = {
        {"GetAddressOfViewList", [&] { GetAddressOfViewList(bad); }},
        {"LockSharedMem", [&] { LockSharedMem(bad); }},
        {"GetProcAnchorPtr", [&] { GetProcAnchorPtr(bad); }},
        {"GetViewAnchorPtr", [&] { GetViewAnchorPtr(bad); }},
        {"UnlockSharedMem", [&] { UnlockSharedMem(bad); }},
        {"SetViewAnchorPtr", [&] { SetViewAnchorPtr(dummy, bad); }},
        {"RequestPopupMutex", [&] { RequestPopupMutex(bad); }},
        {"ReleaseLogMutex", [&] { ReleaseLogMutex(bad); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Counted anew for each case. An unchanged count shows that LockSharedMem and
        // RequestPopupMutex refuse before they ask for a mutex, so the exit leaves none owned.
        unsigned requests = fake.Calls(Entry::DosRequestMutexSem);
        try {
            // The fake turns the exit into a ProcessExit exception, which lets the test go on. The
            // line after the call is reached only if the export returned.
            c.call();
            ADD_FAILURE() << "the call returned";
        } catch (const ProcessExit &e) {
            EXPECT_EQ(e.action, EXIT_PROCESS);
            EXPECT_EQ(e.result, 8u);
        }
        EXPECT_EQ(fake.Calls(Entry::DosRequestMutexSem), requests);
        EXPECT_EQ(Seg().ulViewAnchor, 0u);
        EXPECT_EQ(Seg().fVeltRunning, 0u);
    }
    EXPECT_EQ(fake.MutexOwner(Seg().hmtxShared), 0u);
}

TEST_F(Lifecycle, TheAttachInterlockOfAGoneHolderIsTakenOver) {
    // The fixture never made 4242 a live process, so that holder is plainly gone. The tracer's own
    // id is alive, and a test for life alone would make the process wait for itself.
    for (PID holder : {PID{4242}, kTracerPid}) { // gone, and this process's own id come round
        SCOPED_TRACE(holder);
        ResetProcessForTest();
        // Written through NextSegment because this process has not attached yet; the attach will
        // find the interlock already taken.
        NextSegment().ulAttachInterlock = holder;
        ASSERT_EQ(Attach(), 1u);
        EXPECT_EQ(Seg().ulAttachInterlock, 0u);
        ExitListRoutine(TC_EXIT);
    }
}

TEST_F(Lifecycle, AnAttachWaitsWhileALiveProcessHoldsTheInterlock) {
    // The fixture's constructor registered the viewer as a live process, so this holder may not be
    // taken over and the attach has to sleep until the thread clears the word.
    NextSegment().ulAttachInterlock = kViewerPid;
    std::atomic<bool> cleared{false};
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Set before the interlock is cleared. An attach that sees the zero therefore also sees
        // true here; the other order would let the test fail by chance.
        cleared = true;
        std::atomic_ref<ULONG>(NextSegment().ulAttachInterlock).store(0);
    });
    ASSERT_EQ(Attach(), 1u);
    EXPECT_TRUE(cleared.load()) << "the attach went on before the holder was done";
    EXPECT_GT(fake.Calls(Entry::DosSleep), 0u);
    holder.join();
}

// Shared state that stays busy (an attach that does not end, a lock whose
// holder does not move) costs the attach the bound and no more; the process
// is untraced until a later call finds the obstacle moved, and attached from
// then on. While nothing moved, that call does not try again.
TEST_F(Lifecycle, AnAttachThatFindsTheSharedStateBusyEndsAtALaterCall) {
    struct Row {
        const char *name;
        std::function<void(FakePlatform &)> block;
        std::function<void()> unblock;
    };
    // The first row leaves a live holder in the interlock. The second lets one lock request time
    // out and later changes ulLockMoves, which stands for a holder that has moved on.
    const Row rows[] = {
        {"interlock held",
         [](FakePlatform &) { std::atomic_ref<ULONG>(Seg().ulAttachInterlock).store(kViewerPid); },
         [] { std::atomic_ref<ULONG>(Seg().ulAttachInterlock).store(0); }},
        {"lock not had", [](FakePlatform &f) { f.Fail(Entry::DosRequestMutexSem, 1, ERROR_TIMEOUT); },
         [] { std::atomic_ref<ULONG>(Seg().ulLockMoves).fetch_add(2); }},
    };
    PID pid = kTracerPid;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The row's functions write through Seg(), so a process has to be attached before they
        // run. It also makes the next process a joining one.
        ASSERT_EQ(Attach(), 1u); // a process of the system, attached before
        BecomeProcess(++pid, kTracerPath);
        row.block(fake);
        auto t0 = std::chrono::steady_clock::now();
        // The entry routine reports success although the process is not attached yet: pending is a
        // third state beside attached and inert, and the three flags are checked below.
        ASSERT_EQ(Attach(), 1u) << "loaded, not refused";
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
        EXPECT_TRUE(Proc().fPending);
        EXPECT_FALSE(Proc().fAttached);
        EXPECT_FALSE(Proc().fInert);
        // Giving up must not leave the process's own id in the interlock, where it would hold up
        // other attaches while this one is still alive.
        EXPECT_NE(Seg().ulAttachInterlock, pid);
        unsigned requests = fake.Calls(Entry::DosRequestMutexSem);
        EXPECT_FALSE(FinishPendingAttach()) << "nothing moved";
        EXPECT_EQ(fake.Calls(Entry::DosRequestMutexSem), requests) << "the cheap look asks for nothing";
        row.unblock();
        EXPECT_TRUE(FinishPendingAttach());
        EXPECT_TRUE(Proc().fAttached);
        EXPECT_FALSE(Proc().fPending);
        EXPECT_TRUE(Proc().fExitRoutineAdded);
        BecomeProcess(++pid, kTracerPath);
    }
}

TEST_F(Lifecycle, WhatKilledProcessesHeldIsTakenBackByTheNextAttachAndEnd) {
    ASSERT_EQ(Attach(), 1u);
    ProcessState a = Proc();
    BecomeProcess(kTracerPid + 1, "C:\\KILLED.EXE");
    ASSERT_EQ(Attach(), 1u);
    BecomeProcess(kTracerPid + 2, "C:\\KILLED2.EXE");
    ASSERT_EQ(Attach(), 1u);
    EXPECT_EQ(Seg().ulAttachCount, 3u);
    // No exit routine runs, so the count of 3 and both registry records stay behind as stale
    // entries.
    fake.EndProcess(kTracerPid + 1); // killed: no exit list
    fake.EndProcess(kTracerPid + 2);

    // A new process under a killed one's id: the stale entry is taken back too.
    BecomeProcess(kTracerPid + 2, "C:\\REUSED.EXE");
    ASSERT_EQ(Attach(), 1u);
    // From 3, the two stale entries go and the new process is added. The second one is the trap:
    // its id is alive again, now as the caller's, so looking for dead ids alone would miss it.
    EXPECT_EQ(Seg().ulAttachCount, 2u);
    EXPECT_THAT(RegistryPaths(), ElementsAre("C:\\REUSED.EXE", kTracerPath));
    ExitListRoutine(TC_EXIT);

    Proc() = a;
    fake.SetProcessId(kTracerPid);
    ExitListRoutine(TC_EXIT);
    EXPECT_EQ(Seg().ulAttachCount, 0u);
    EXPECT_EQ(Seg().ulHeapBase, 0u);
    EXPECT_EQ(fake.LiveBlocks(), 0u);
}

// The view is deliberately not unlinked before the end. Its record lies in the heap that the last
// process frees, so anchor and flag have to be cleared with it or the next attach would find an
// address without memory.
TEST_F(Lifecycle, AViewLeftByAKilledViewerGoesWithTheLastProcess) {
    ASSERT_EQ(Attach(), 1u);
    AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    ExitListRoutine(TC_EXIT);
    EXPECT_EQ(Seg().ulViewAnchor, 0u);
    EXPECT_EQ(Seg().fVeltRunning, 0u);
}

TEST_F(Lifecycle, AForkedChildAttachesInItsOwnRight) {
    ASSERT_EQ(Attach(), 1u);
    AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    AddView(2, "\\QUEUES\\V2", {{"<", 1, 10}});
    // Level 5 lies in both ranges, so the parent opens both queues. The handles sit in ahq at the
    // view's index less one: view 1 in ahq[0], view 2 in ahq[1].
    ASSERT_EQ(Send(), 2u);
    ASSERT_NE(Proc().ahq[1], 0u);
    HQUEUE parentQueue = Proc().ahq[0];
    unsigned opens = fake.Calls(Entry::DosOpenQueue);

    // The fake runs the after-fork hook that the attach installed. It has to drop the inherited
    // state and attach again, because queue handles, exit list and attach count belong to the
    // parent.
    fake.SimulateFork(kTracerPid + 50);
    ProcessState &child = Proc();
    EXPECT_TRUE(child.fAttached);
    EXPECT_EQ(child.pidSelf, kTracerPid + 50);
    // Nothing of the parent's; its init notice opened the one queue it needed.
    EXPECT_EQ(fake.Calls(Entry::DosOpenQueue), opens + 1);
    EXPECT_NE(child.ahq[0], parentQueue);
    EXPECT_EQ(child.ahq[1], 0u) << "the view of level 1 and up got no init notice";
    EXPECT_EQ(Seg().ulAttachCount, 2u);
    auto *rec = FromAddr<VELT_PROCESS_RECORD>(Seg().ulRegistryHead);
    // The child has the parent's module path, so it shares the record and raises its use count
    // instead of adding a second one.
    EXPECT_EQ(rec->ulUseCount, 2u);
    ASSERT_EQ(fake.ExitList().size(), 1u) << "the child's own exit list has the routine";
    ASSERT_EQ(Blocks("\\QUEUES\\V1").size(), 2u) << "the child's init notice";
    EXPECT_EQ(Blocks("\\QUEUES\\V1")[1]->ulPid, kTracerPid + 50);

    // The child's end takes only its own share.
    EXPECT_EQ(fake.RunExitList(), 1u);
    EXPECT_EQ(Seg().ulAttachCount, 1u);
    EXPECT_EQ(rec->ulUseCount, 1u);
    EXPECT_EQ(Views().size(), 2u);
}

TEST_F(Lifecycle, UnloadingRunsTheExitListRoutineAndLeavesNoRoutineBehind) {
    ASSERT_EQ(Attach(), 1u);
    UnloadLibrary();
    EXPECT_TRUE(fake.ExitList().empty());
    EXPECT_EQ(Seg().ulAttachCount, 0u);
    EXPECT_EQ(Seg().ulRegistryHead, 0u);
    // The routine has to be off the list before the library is gone, or the process's end would
    // call into code that is no longer loaded.
    EXPECT_EQ(fake.RunExitList(), 0u);
    UnloadLibrary(); // a second end does nothing
    EXPECT_EQ(fake.Calls(Entry::DosExitList), 2u) << "added at the attach, removed at the unload";
}

// The attach fails at each step that can fail: the process is inert (its
// exports give nothing, its traces send nothing), the interlock is clear,
// nothing it obtained is kept, and it said so once. A later process attaches.
TEST(AttachFailure, EachFailedStepLeavesTheProcessInertAndTheSystemUsable) {
    // A row names the call that fails and which of its calls that is. Rows for a first process hit
    // the steps that create objects, rows for a joining one mostly those that open or get existing
    // ones.
    struct Case {
        Entry entry;
        unsigned nth;
        APIRET rc;
        bool secondProcess; // the fault hits a process that joins existing objects
    } cases[] = {
        {Entry::MapSharedSegment, 1, ERROR_INVALID_ADDRESS, false},
        {Entry::DosGetInfoBlocks, 1, ERROR_INVALID_PARAMETER, false},
        {Entry::DosExitList, 1, ERROR_NOT_ENOUGH_MEMORY, false},
        {Entry::SetAfterForkHook, 1, ERROR_TOO_MANY_HANDLES, false},
        {Entry::DosCreateMutexSem, 1, ERROR_TOO_MANY_SEMAPHORES, false},
        {Entry::DosCreateMutexSem, 2, ERROR_TOO_MANY_SEMAPHORES, false},
        {Entry::DosCreateMutexSem, 3, ERROR_TOO_MANY_SEMAPHORES, false},
        {Entry::DosAllocSharedMem, 1, ERROR_NOT_ENOUGH_MEMORY, false},
        {Entry::DosSubSetMem, 1, ERROR_DOSSUB_BADSIZE, false},
        {Entry::DosAllocSharedMem, 2, ERROR_NOT_ENOUGH_MEMORY, false},
        {Entry::DosAllocSharedMem, 3, ERROR_NOT_ENOUGH_MEMORY, false},
        {Entry::DosOpenMutexSem, 1, ERROR_INVALID_HANDLE, true},
        {Entry::DosRequestMutexSem, 1, ERROR_INVALID_HANDLE, true},
        {Entry::DosOpenMutexSem, 3, ERROR_INVALID_HANDLE, true},
        {Entry::DosGetSharedMem, 1, ERROR_ACCESS_DENIED, true},
        {Entry::DosSubSetMem, 1, ERROR_DOSSUB_BADFLAG, true},
        {Entry::DosGetSharedMem, 2, ERROR_ACCESS_DENIED, true},
        {Entry::DosGetSharedMem, 3, ERROR_ACCESS_DENIED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(veltplat::fake::EntryName(c.entry)) + " #" + std::to_string(c.nth) +
                     (c.secondProcess ? " of a joining process" : ""));
        // Done before the row's own platform is built, so that no state or handle from the
        // previous row reaches the new one.
        ResetProcessForTest();
        FakePlatform fake;
        fake.SetModulePath(kTracerPath);
        fake.SetProcessId(kTracerPid);
        ProcessState first;
        size_t blocksBefore = 0;
        if (c.secondProcess) {
            ASSERT_EQ(LibraryEntry(2, 0), 1u);
            first = Proc();
            Proc() = ProcessState{};
            fake.SetProcessId(kTracerPid + 1);
            blocksBefore = fake.LiveBlocks();
        }
        // Set after the first process has attached, so nth counts the calls of the joining
        // process: DosSubSetMem 1 is its own call, not the one that created the heap.
        fake.Fail(c.entry, c.nth, c.rc);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(LibraryEntry(2, 0), 0u);
        std::string said = ::testing::internal::GetCapturedStderr();
        // Without this check a row whose fault never fires could pass because the attach failed
        // for some other reason.
        EXPECT_EQ(fake.Failures(c.entry), 1u) << "the fault was reached";
        EXPECT_THAT(said, HasSubstr("could not attach"));
        // The first and the last occurrence are at the same place, so the text appears once.
        EXPECT_EQ(said.find("could not attach"), said.rfind("could not attach")) << "said once";
        EXPECT_TRUE(Proc().fInert);
        EXPECT_FALSE(Proc().fAttached);
        EXPECT_EQ(Seg().ulAttachInterlock, 0u);
        EXPECT_EQ(GetAddressOfViewList(VELT_GUARD), nullptr);
        EXPECT_EQ(GetProcAnchorPtr(VELT_GUARD), nullptr);
        EXPECT_NE(LockSharedMem(VELT_GUARD), NO_ERROR);
        EXPECT_TRUE(fake.ExitList().empty());
        EXPECT_EQ(fake.LiveBlocks(), blocksBefore) << "nothing obtained is kept";
        if (c.secondProcess) {
            for (ULONG ul : {Seg().ulHeapBase, Seg().ulRegistryBase, Seg().ulAttachTable}) {
                // The block count cannot show this: a block that the joining process obtained and
                // kept is alive anyway because of the first process. The holders have to be looked
                // at one by one.
                for (PID holder : fake.Holders(FromAddr<void>(ul))) {
                    EXPECT_NE(holder, kTracerPid + 1) << "still holds the block at " << ul;
                }
            }
        }
        EXPECT_EQ(Seg().ulAttachCount, c.secondProcess ? 1u : 0u);

        // Another process attaches and registers as if nothing had happened.
        Proc() = ProcessState{};
        fake.SetProcessId(kTracerPid + 2);
        EXPECT_EQ(LibraryEntry(2, 0), 1u);
        // The failed process left no share in the count: the new one makes 1 alone, or 2 together
        // with the first process.
        EXPECT_EQ(Seg().ulAttachCount, c.secondProcess ? 2u : 1u);
        EXPECT_NE(GetProcAnchorPtr(VELT_GUARD), nullptr);
        ResetProcessForTest();
    }
}

// The second argument selects the action: 1 returns success, 2 returns failure. Neither maps the
// shared segment, so both work in a process that never attached.
TEST(AttachEntry, DetachDoesNothingAndOtherFlagsFail) {
    ResetProcessForTest();
    FakePlatform fake;
    EXPECT_EQ(LibraryEntry(2, 1), 1u);
    EXPECT_EQ(LibraryEntry(2, 2), 0u);
    EXPECT_EQ(fake.Calls(Entry::MapSharedSegment), 0u);
    ResetProcessForTest();
}

} // namespace
} // namespace velt::test
