// The guard: which exceptions it catches, that a caught one resumes the call
// at its recovery point with the lock and the block given back, and, with
// real processor faults, that a bad pointer from the application costs the
// application nothing.
#include <csetjmp>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "calls_fixture.h"
#include "exception_report.h"
#include "guard.h"
#include "velt.h"

namespace {

using calls::Message;
using calls::TracedProcess;
using veltplat::fake::Entry;

// ---- The handler and the recovery point, with exceptions raised through the
// test platform's chain ------------------------------------------------------

struct Row {
    ULONG num;
    bool caught;
};

const Row kRows[] = {
    {XCPT_ACCESS_VIOLATION, true},       {XCPT_FLOAT_DIVIDE_BY_ZERO, true},     {XCPT_FLOAT_OVERFLOW, true},
    {XCPT_INTEGER_DIVIDE_BY_ZERO, true}, {XCPT_INTEGER_OVERFLOW, true},         {XCPT_ILLEGAL_INSTRUCTION, false},
    {XCPT_FLOAT_UNDERFLOW, false},       {XCPT_FLOAT_INVALID_OPERATION, false}, {XCPT_GUARD_PAGE_VIOLATION, false},
    {0xC0000026u /* unwind */, false},   {XCPT_IN_PAGE_ERROR, false},           {0x12345678u, false},
};

struct RaiseWork {
    veltplat::fake::FakePlatform *fake;
    EXCEPTIONREPORTRECORD report;
    bool reachedEnd;
};

void RaiseAndGoOn(void *pv) {
    auto &w = *static_cast<RaiseWork *>(pv);
    w.fake->RaiseException(w.report);
    w.reachedEnd = true;
}

TEST(Guard, CatchesAccessViolationsAndArithmeticFaultsOnly) {
    veltplat::fake::FakePlatform fake;
    for (const Row &r : kRows) {
        RaiseWork w{&fake, {}, false};
        w.report.ExceptionNum = r.num;
        velt::BroadcastNotes notes;
        ULONG result = velt::RunGuarded(RaiseAndGoOn, &w, notes);
        EXPECT_EQ(result, r.caught ? r.num : 0u) << std::hex << r.num;
        EXPECT_EQ(w.reachedEnd, !r.caught) << std::hex << r.num;
    }
    EXPECT_EQ(fake.Calls(Entry::DosSetExceptionHandler), std::size(kRows));
    EXPECT_EQ(fake.Calls(Entry::DosUnsetExceptionHandler), std::size(kRows));
    // Nothing of the guard is left on the chain.
    EXCEPTIONREPORTRECORD rep{};
    rep.ExceptionNum = XCPT_ACCESS_VIOLATION;
    EXPECT_EQ(fake.RaiseException(rep), XCPT_CONTINUE_SEARCH);
}

TEST(Guard, AnExceptionDuringExceptionHandlingIsPassedOn) {
    veltplat::fake::FakePlatform fake;
    RaiseWork w{&fake, {}, false};
    w.report.ExceptionNum = XCPT_ACCESS_VIOLATION;
    w.report.fHandlerFlags = 0x10;
    velt::BroadcastNotes notes;
    EXPECT_EQ(velt::RunGuarded(RaiseAndGoOn, &w, notes), 0u);
    EXPECT_TRUE(w.reachedEnd);
}

TEST(Guard, TheHandlerComposesTheReportIntoTheCallsBuffer) {
    veltplat::fake::FakePlatform fake;
    fake.SetModulePath("/opt/app/bin/ledger");
    std::string buffer(velt::kExceptionReportSize, '\0');
    velt::RecoveryArea area{};
    area.pReportBuffer = buffer.data();
    velt::GuardRegistration reg{};
    reg.head.ExceptionHandler = velt::GuardHandler;
    reg.pRecovery = &area;
    EXCEPTIONREPORTRECORD rep{};
    rep.ExceptionNum = XCPT_INTEGER_DIVIDE_BY_ZERO;
    volatile int resumed = sigsetjmp(area.jump, 0);
    if (resumed == 0) {
        velt::GuardHandler(&rep, &reg.head, nullptr, nullptr);
        FAIL() << "the handler returned for an exception it catches";
    }
    EXPECT_EQ(static_cast<ULONG>(resumed), XCPT_INTEGER_DIVIDE_BY_ZERO);
    EXPECT_EQ(buffer.find("EXCNUM : c000009b INTEGER_DIVIDE_BY_ZERO\n"),
              std::string("A Program Exception has occurred in\n").size() +
                  std::string("EXE name: /opt/app/bin/ledger PID: ").size() + std::to_string(fake.ProcessId()).size() +
                  std::string(" TID: 1\n\n").size())
        << buffer.c_str();
    rep.ExceptionNum = XCPT_ILLEGAL_INSTRUCTION;
    EXPECT_EQ(velt::GuardHandler(&rep, &reg.head, nullptr, nullptr), XCPT_CONTINUE_SEARCH);
}

// ---- Real faults: the test platform, with the processor's faults reaching
// the guard through the Linux platform's exception handlers -----------------

class Faults : public TracedProcess {
protected:
    void SetUp() override {
        TracedProcess::SetUp();
        table = fake.Api();
        table.DosSetExceptionHandler = PlatLinuxApi()->DosSetExceptionHandler;
        table.DosUnsetExceptionHandler = PlatLinuxApi()->DosUnsetExceptionHandler;
        PlatSetApi(&table);
        page = static_cast<char *>(mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(page, MAP_FAILED);
        std::strcpy(page, "readable for now");
        none = static_cast<char *>(mmap(nullptr, kPage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(none, MAP_FAILED);
    }
    void TearDown() override {
        PlatSetApi(&fake.Api());
        munmap(page, kPage);
        munmap(none, kPage);
        TracedProcess::TearDown();
    }

    // Nothing is held after the call: the lock is free, no block is left.
    void ExpectNothingHeld(size_t blocksBefore) {
        EXPECT_EQ(fake.MutexOwner(SharedLock()), 0u);
        EXPECT_EQ(fake.LiveBlocks(), blocksBefore);
    }

    static constexpr size_t kPage = 4096;
    PLATFORMAPI table{};
    char *page = nullptr;
    char *none = nullptr;
};

TEST_F(Faults, AnUnreadableHexTraceIsCaughtAndTheNextCallWorks) {
    calls::View &view = AddView(0, 9);
    size_t blocks = fake.LiveBlocks();
    unsigned allocs = fake.Calls(Entry::DosAllocSharedMem);
    HexTrace(1, none, 64);
    EXPECT_EQ(fake.Calls(Entry::DosAllocSharedMem), allocs + 1) << "the block was allocated before the copy faulted";
    EXPECT_EQ(Sent(), 0u);
    ExpectNothingHeld(blocks);

    // A dump that runs off the end of readable memory into the unreadable page.
    char *tail = static_cast<char *>(
        mmap(none - kPage, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0));
    if (tail == none - kPage) {
        HexTrace(1, tail + kPage - 16, 64);
        EXPECT_EQ(Sent(), 0u);
        ExpectNothingHeld(blocks);
        munmap(tail, kPage);
    }

    Tracef(1, "after %d", 1);
    std::vector<Message> got = Take(view);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::string(got[0].payload.c_str()), "after 1");
}

TEST_F(Faults, BadTextPointersEndTheCallInOrder) {
    calls::View &view = AddView(0, 9);
    size_t blocks = fake.LiveBlocks();
    Tracef(0, "%s", none);
    // An unreadable format itself; called through a pointer that carries no format check.
    void (*tracef)(uint32_t, const char *, ...) = Tracef;
    tracef(0, none);
    ULONG serial = VELT_Ser(none, "ledger.c", 3, 0);
    ExpectNothingHeld(blocks);
    EXPECT_EQ(Sent(), 0u);
    // The number was taken when the view was found; the call hands it back.
    EXPECT_NE(serial, 0u);
    EXPECT_EQ(serial, velt::Seg().ulSerial);
    EXPECT_EQ(VELT_Ser("Next", "ledger.c", 4, 0), serial + 1);
    EXPECT_EQ(Take(view).size(), 1u);
}

TEST_F(Faults, ATextThatFaultsAfterTheFirstViewStillReachesEveryView) {
    AddView(0, 9);
    AddView(0, 9);
    AddView(0, 9);
    size_t blocks = fake.LiveBlocks();
    // The text becomes unreadable once the first view has its message: it
    // was formatted once, before the lock, and the others get a copy.
    fake.OnQueueWrite([&](const veltplat::fake::QueueWrite &) { mprotect(page, kPage, PROT_NONE); });
    Tracef(0, "%s", page);
    fake.OnQueueWrite(nullptr);
    mprotect(page, kPage, PROT_READ | PROT_WRITE);
    ASSERT_EQ(Sent(), 3u);
    // The delivered blocks are the viewer's now.
    EXPECT_EQ(fake.LiveBlocks(), blocks + 3);
    EXPECT_EQ(fake.MutexOwner(SharedLock()), 0u);
    size_t messages = 0;
    for (auto &v : views) {
        for (const Message &m : Take(v)) {
            EXPECT_EQ(std::string(m.payload.c_str()), "readable for now");
            ++messages;
        }
    }
    EXPECT_EQ(messages, 3u);
    EXPECT_EQ(fake.LiveBlocks(), blocks);
}

TEST_F(Faults, AThreadThatFaultsOverAndOverDoesNotStopAnother) {
    calls::View &view = AddView(0, 9);
    size_t blocks = fake.LiveBlocks();
    constexpr int kLines = 300;
    std::thread faulting([&] {
        for (int i = 0; i < kLines; ++i) {
            HexTrace(1, none, 16);
            Tracef(1, "%s", none);
        }
    });
    std::thread tracing([&] {
        for (int i = 0; i < kLines; ++i) {
            Tracef(1, "line %d", i);
        }
    });
    faulting.join();
    tracing.join();
    std::vector<Message> got = Take(view);
    ASSERT_EQ(got.size(), static_cast<size_t>(kLines));
    for (int i = 0; i < kLines; ++i) {
        EXPECT_EQ(std::string(got[static_cast<size_t>(i)].payload.c_str()), "line " + std::to_string(i));
    }
    for (size_t i = 1; i < got.size(); ++i) {
        EXPECT_LT(got[i - 1].header.ulSequence, got[i].header.ulSequence);
    }
    ExpectNothingHeld(blocks);
}

struct NestedWork {
    const char *bad;
    bool reachedEnd;
};

void TraceBadlyThenGoOn(void *pv) {
    auto &w = *static_cast<NestedWork *>(pv);
    Tracef(0, "%s", w.bad); // caught by its own guard
    HexTrace(0, "ok", 2);
    w.reachedEnd = true;
}

TEST_F(Faults, AGuardedCallInsideAnotherResumesOnlyItself) {
    calls::View &view = AddView(0, 9);
    NestedWork w{none, false};
    velt::BroadcastNotes notes;
    EXPECT_EQ(velt::RunGuarded(TraceBadlyThenGoOn, &w, notes), 0u);
    EXPECT_TRUE(w.reachedEnd);
    std::vector<Message> got = Take(view);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header.ucType, VELT_MSG_HEX);
    EXPECT_EQ(fake.MutexOwner(SharedLock()), 0u);
}

} // namespace
