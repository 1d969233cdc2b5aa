// A traced process's whole life with each platform call failing in turn, in
// each documented way: attach, a trace line to a view, end. Whatever fails,
// the process attaches or stays inert, never leaves the interlock set, and
// once it and the viewer have ended nothing is left: no block, no owned
// mutex, no popup.
#include <gmock/gmock.h>

#include "fake_support.h"

namespace velt::test {
namespace {

using veltplat::fake::FaultCase;
using veltplat::fake::FaultLoop;
using veltplat::fake::FaultRun;

// Failures of the clean-up itself may leave what they could not give back.
bool CleanUpEntry(Entry e) {
    return e == Entry::DosFreeMem || e == Entry::DosSubUnsetMem || e == Entry::DosReleaseMutexSem ||
           e == Entry::DosCloseMutexSem || e == Entry::DosCloseQueue;
}

TEST(LifeFaultLoop, EveryFailureLeavesNothingBehind) {
    FaultLoop loop;
    loop.entries = {Entry::MapSharedSegment,   Entry::DosGetInfoBlocks,  Entry::DosExitList,
                    Entry::SetAfterForkHook,   Entry::DosCreateMutexSem, Entry::DosRequestMutexSem,
                    Entry::DosAllocSharedMem,  Entry::DosSubSetMem,      Entry::DosQueryModuleName,
                    Entry::DosOpenQueue,       Entry::DosGiveSharedMem,  Entry::DosWriteQueueWithin,
                    Entry::DosGetDateTime,     Entry::DosFreeMem,        Entry::DosSubUnsetMem,
                    Entry::DosReleaseMutexSem, Entry::DosCloseMutexSem,  Entry::DosCloseQueue};
    loop.setup = [](FakePlatform &fake) {
        ResetProcessForTest();
        fake.SetProcessId(kTracerPid);
        fake.SetModulePath(kTracerPath);
        fake.AddQueue("\\QUEUES\\V1", kViewerPid);
        fake.ScriptKeys("cccccccc");
    };
    loop.scenario = [](FakePlatform &fake, const FaultCase &c) {
        ULONG attached = LibraryEntry(2, 0);
        EXPECT_EQ(Seg().ulAttachInterlock, 0u);
        EXPECT_EQ(attached == 0, Proc().fInert);
        if (attached) {
            // The viewer's view, linked as a viewer does (the test is alone here).
            PVOID pv = nullptr;
            if (fake.Api().DosSubAllocMem(FromAddr<void>(Seg().ulHeapBase), &pv, VELT_VIEW_RECORD_SIZE(1)) ==
                NO_ERROR) {
                auto *view = static_cast<VELT_VIEW_RECORD *>(pv);
                std::memset(view, 0, VELT_VIEW_RECORD_SIZE(1));
                view->ulIndex = 1;
                view->cbRecord = VELT_VIEW_RECORD_SIZE(1);
                view->ulFilters = 1;
                std::strcpy(view->szQueueName, "\\QUEUES\\V1");
                VeltSetViewFilter(view, 0, "<", 0, 10);
                SetViewAnchor(view);
                TextFiller filler("a line");
                BroadcastNotes notes;
                Broadcast(Proc().szModulePath, 5, VELT_TEXT_BLOCK_SIZE, filler, notes);
                EXPECT_FALSE(notes.fLockHeld);
                EXPECT_EQ(notes.pBlockFilling, nullptr);
            }
        }
        // The viewer ends, then the process.
        fake.ClearFaults();
        if (!CleanUpEntry(c.entry)) {
            EXPECT_EQ(fake.MutexOwner(Seg().hmtxShared), 0u)
                << "the lock is free between calls; " << veltplat::fake::EntryName(c.entry) << " #" << c.nth;
        }
        fake.EndProcess(kViewerPid);
        SetViewAnchor(nullptr);
        fake.SetExitThrows(false);
        fake.RunExitList();
        EXPECT_TRUE(fake.Exits().empty()) << "every popup was answered with C";
        ResetProcessForTest();
    };
    auto result = veltplat::fake::RunFaultLoop(loop);
    for (Entry e : result.neverCalled) {
        ADD_FAILURE() << veltplat::fake::EntryName(e) << " is never called";
    }
    for (const FaultRun &run : result.runs) {
        SCOPED_TRACE(::testing::Message() << veltplat::fake::EntryName(run.fault.entry) << " call " << run.fault.nth
                                          << " fails with " << run.fault.rc);
        EXPECT_FALSE(run.exit.has_value());
        if (!CleanUpEntry(run.fault.entry)) {
            EXPECT_THAT(run.broken, ::testing::IsEmpty());
        }
    }
    EXPECT_GT(result.runs.size(), 40u);
}

} // namespace
} // namespace velt::test
