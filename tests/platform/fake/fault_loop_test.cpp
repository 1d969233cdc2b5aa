// The fault loop over a small delivery in the manner of the trace library:
// under the lock, a giveable block goes to the viewer and its address into
// the viewer's queue. Every documented failure of the three entries it
// leans on must leave the fake at rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "veltplat_fake.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using veltplat::fake::DocumentedFailures;
using veltplat::fake::Entry;
using veltplat::fake::FakePlatform;
using veltplat::fake::FaultCase;
using veltplat::fake::FaultLoop;
using veltplat::fake::RunFaultLoop;

constexpr PID kViewer = 900;
const char kQueue[] = "\\QUEUES\\VIEW";

struct Delivery {
    HMTX lock = 0;
    bool leakOnWriteFailure = false; // the fault the loop must find
    bool endOnGiveFailure = false;   // ends the process as a user's "end" would
};

// The code of the first failed step, NO_ERROR when the message went out.
APIRET Deliver(const PLATFORMAPI &api, const Delivery &d, unsigned messages) {
    PID owner = 0;
    HQUEUE hq = 0;
    if (api.DosRequestMutexSem(d.lock, 120000) != NO_ERROR) {
        return ERROR_TIMEOUT;
    }
    APIRET rc = api.DosOpenQueue(&owner, &hq, kQueue);
    for (unsigned i = 0; rc == NO_ERROR && i < messages; ++i) {
        PVOID block = nullptr;
        rc = api.DosAllocSharedMem(&block, nullptr, 2048, PAG_READ | PAG_WRITE | PAG_COMMIT | OBJ_GIVEABLE);
        if (rc != NO_ERROR) {
            break;
        }
        rc = api.DosGiveSharedMem(block, owner, PAG_READ);
        if (rc != NO_ERROR) {
            api.DosFreeMem(block);
            if (d.endOnGiveFailure) {
                api.DosCloseQueue(hq);
                api.DosReleaseMutexSem(d.lock);
                api.DosExit(EXIT_PROCESS, 999);
            }
            break;
        }
        rc = api.DosWriteQueue(hq, 0, 32, block, 0);
        if (rc != NO_ERROR && d.leakOnWriteFailure) {
            return rc; // forgets its own holding and the lock
        }
        // The viewer holds the block now (or never will): ours goes.
        api.DosFreeMem(block);
    }
    if (hq) {
        api.DosCloseQueue(hq);
    }
    api.DosReleaseMutexSem(d.lock);
    return rc;
}

// The viewer's side: it has read and freed every block it was given.
void ViewerReadsAll(FakePlatform &fake) { fake.EndProcess(kViewer); }

class FaultLoopTest : public ::testing::Test {
protected:
    FaultLoop Loop(Delivery &d, unsigned messages) {
        FaultLoop loop;
        loop.entries = {Entry::DosAllocSharedMem, Entry::DosGiveSharedMem, Entry::DosWriteQueue};
        loop.setup = [&d](FakePlatform &fake) {
            fake.AddQueue(kQueue, kViewer);
            ASSERT_EQ(fake.Api().DosCreateMutexSem(nullptr, &d.lock, DC_SEM_SHARED, 0), NO_ERROR);
        };
        loop.scenario = [&d, messages, this](FakePlatform &fake, const FaultCase &fault) {
            APIRET rc = Deliver(fake.Api(), d, messages);
            EXPECT_EQ(rc, fault.rc) << "the failure reaches the caller";
            ViewerReadsAll(fake);
            ++seen[fault.entry];
        };
        return loop;
    }
    std::map<Entry, unsigned> seen;
};

TEST_F(FaultLoopTest, EveryDocumentedFailureOfEveryCallLeavesTheFakeAtRest) {
    Delivery d;
    auto result = RunFaultLoop(Loop(d, 2));
    // Two messages: each entry is called twice, so after its clean run each
    // of the two calls fails once with each of its codes.
    size_t runs = 0;
    for (Entry e : {Entry::DosAllocSharedMem, Entry::DosGiveSharedMem, Entry::DosWriteQueue}) {
        EXPECT_EQ(seen[e], 1 + 2 * DocumentedFailures(e).size()) << veltplat::fake::EntryName(e);
        runs += seen[e];
    }
    EXPECT_EQ(result.runs.size(), runs);
    for (const auto &run : result.runs) {
        EXPECT_THAT(run.broken, IsEmpty()) << veltplat::fake::EntryName(run.fault.entry) << " call " << run.fault.nth
                                           << " failing with " << run.fault.rc;
        EXPECT_FALSE(run.exit.has_value());
    }
    EXPECT_THAT(result.neverCalled, IsEmpty());
}

TEST_F(FaultLoopTest, ALeakAfterOneFailureIsFoundThere) {
    Delivery d;
    d.leakOnWriteFailure = true;
    auto result = RunFaultLoop(Loop(d, 1));
    ASSERT_FALSE(result.runs.empty());
    for (const auto &run : result.runs) {
        if (run.fault.entry == Entry::DosWriteQueue && run.fault.nth != 0) {
            // The block stays ours, and the lock stays held.
            EXPECT_EQ(run.broken.size(), 2u) << ::testing::PrintToString(run.broken);
        } else {
            EXPECT_THAT(run.broken, IsEmpty());
        }
    }
}

TEST_F(FaultLoopTest, AScenarioThatEndsTheProcessIsRecordedAndItsExitListRuns) {
    static int exitListRuns = 0;
    exitListRuns = 0;
    Delivery d;
    d.endOnGiveFailure = true;
    FaultLoop loop = Loop(d, 1);
    loop.entries = {Entry::DosGiveSharedMem};
    auto setup = loop.setup;
    loop.setup = [setup](FakePlatform &fake) {
        setup(fake);
        fake.Api().DosExitList(EXLST_ADD, [](ULONG) { ++exitListRuns; });
    };
    auto result = RunFaultLoop(loop);
    ASSERT_EQ(result.runs.size(), 1 + DocumentedFailures(Entry::DosGiveSharedMem).size());
    EXPECT_FALSE(result.runs[0].exit.has_value()) << "the clean run delivers";
    for (size_t i = 1; i < result.runs.size(); ++i) {
        const auto &run = result.runs[i];
        ASSERT_TRUE(run.exit.has_value());
        EXPECT_EQ(run.exit->result, 999u);
        EXPECT_THAT(run.broken, IsEmpty());
    }
    EXPECT_EQ(exitListRuns, static_cast<int>(result.runs.size()) - 1);
}

TEST(FaultLoop, AnEntryTheScenarioNeverCallsIsNamed) {
    FaultLoop loop;
    loop.entries = {Entry::VioPopUp, Entry::DosSleep};
    unsigned scenarios = 0;
    loop.scenario = [&scenarios](FakePlatform &, const FaultCase &) { ++scenarios; };
    // The clean run finds the popup never opened; DosSleep has no
    // documented failure and is not looked for.
    auto result = RunFaultLoop(loop);
    EXPECT_EQ(scenarios, 1u);
    ASSERT_EQ(result.runs.size(), 1u);
    EXPECT_EQ(result.runs[0].fault.nth, 0u);
    EXPECT_THAT(result.neverCalled, ElementsAre(Entry::VioPopUp));
}

} // namespace
