// Exception handlers per thread: faults become exception reports, handlers
// resume the thread, threads without one keep the earlier disposition.
#include <atomic>
#include <csetjmp>
#include <cfenv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/children.h"

namespace {

using support::Api;

// What a handler saw, and where it resumes the thread.
struct Seen {
    // Counted by ResumingHandler and PassingHandler, so a test can tell one call from none or from
    // a repeated one.
    int calls = 0;
    // Copied by value, so the checks after the jump do not depend on the records that were handed
    // to the handler.
    EXCEPTIONREPORTRECORD report{};
    CONTEXTRECORD context{};
    bool hadNested = false;
};

// The system passes handlers a pointer to head, and they cast it back to Registration, which works
// only while head is at offset 0. The chain links the records themselves, so one must stay alive
// and in place until it is taken off.
struct Registration {
    EXCEPTIONREGISTRATIONRECORD head; // first, as the system expects
    sigjmp_buf *resume;
    Seen *seen;
    char tag;
};

// Collects the tags of the handlers in the order they run. Each thread has its own string, so a
// new thread starts with an empty one.
thread_local std::string t_order;

// Notes what it was given and then leaves by siglongjmp, so it never returns a verdict to the
// dispatcher. Execution goes on at the sigsetjmp that filled resume, whose function must still be
// active.
ULONG ResumingHandler(EXCEPTIONREPORTRECORD *rep, EXCEPTIONREGISTRATIONRECORD *reg, CONTEXTRECORD *ctx, PVOID) {
    auto *r = reinterpret_cast<Registration *>(reg);
    t_order.push_back(r->tag);
    r->seen->calls++;
    r->seen->report = *rep;
    r->seen->context = *ctx;
    // The tests call sigsetjmp with 1, which saves the signal mask, and this jump restores it.
    // Otherwise a signal blocked during its handling could stay blocked, and the next fault would
    // end the process.
    siglongjmp(*r->resume, 1);
}

// Leaves its tag and returns, so the next older handler is asked. It reads the fields behind head
// and must therefore be called only for a full Registration.
ULONG PassingHandler(EXCEPTIONREPORTRECORD *, EXCEPTIONREGISTRATIONRECORD *reg, CONTEXTRECORD *, PVOID) {
    auto *r = reinterpret_cast<Registration *>(reg);
    t_order.push_back(r->tag);
    r->seen->calls++;
    return XCPT_CONTINUE_SEARCH;
}

class Guard : public ::testing::Test {
protected:
    void SetUp() override {
        // A page without any access rights: each read or write in it faults at an address the test
        // knows.
        page_ = static_cast<char *>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(page_, MAP_FAILED);
        // The string outlives a single test on this thread, so tags from an earlier one must go.
        t_order.clear();
    }
    void TearDown() override { munmap(page_, 4096); }
    // The record comes back by value and is not registered yet; the caller registers its own copy.
    // It points at the fixture's resume_ and seen_, so records made here share one jump target and
    // one result.
    Registration Make(ERR handler, char tag) {
        Registration r{};
        r.head.ExceptionHandler = handler;
        r.resume = &resume_;
        r.seen = &seen_;
        r.tag = tag;
        return r;
    }
    char *page_ = nullptr;
    sigjmp_buf resume_;
    Seen seen_;
};

// Volatile, so that the compiler cannot drop the reads that are meant to fault.
volatile char g_sink;
// Where a fault is expected, noted before it happens because the code behind the fault does not
// run.
volatile uintptr_t g_faultAt;

TEST_F(Guard, AccessViolationResumesTheThread) {
    Registration reg = Make(ResumingHandler, 'a');
    ASSERT_EQ(Api().DosSetExceptionHandler(&reg.head), NO_ERROR);
    // An offset inside the page, so that the report must name the exact address and not just the
    // start of the page.
    volatile char *bad = page_ + 123;
    // sigsetjmp returns 0 at first and the fault follows; the handler's jump makes it return 1,
    // which skips the block.
    if (sigsetjmp(resume_, 1) == 0) {
        g_sink = *bad;
        ADD_FAILURE() << "the read did not fault";
    }
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&reg.head), NO_ERROR);
    ASSERT_EQ(seen_.calls, 1);
    const EXCEPTIONREPORTRECORD &rep = seen_.report;
    EXPECT_EQ(rep.ExceptionNum, XCPT_ACCESS_VIOLATION);
    EXPECT_EQ(rep.fHandlerFlags, 0u);
    EXPECT_EQ(rep.NestedExceptionReportRecord, nullptr);
    EXPECT_EQ(rep.cParameters, 2u);
    // The first parameter tells read from write, the second is the address that was accessed.
    EXPECT_EQ(rep.ExceptionInfo[0], XCPT_READ_ACCESS);
    EXPECT_EQ(rep.ExceptionInfo[1], reinterpret_cast<uintptr_t>(page_ + 123));
    EXPECT_NE(rep.ExceptionAddress, nullptr);
    const CONTEXTRECORD &ctx = seen_.context;
    EXPECT_EQ(ctx.ContextFlags, CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS);
    // ctx_RegEip is only 32 bits wide, so it is compared with the low half of the address; the
    // full pointer is checked below.
    EXPECT_EQ(ctx.ctx_RegEip, static_cast<ULONG>(reinterpret_cast<uintptr_t>(rep.ExceptionAddress)));
    // The full pointers: the instruction at the exception address, the stack near this frame's.
    EXPECT_EQ(ctx.ctx_FullEip, reinterpret_cast<uintptr_t>(rep.ExceptionAddress));
    int here = 0;
    uintptr_t local = reinterpret_cast<uintptr_t>(&here);
    // The smaller value is taken from the larger one because an unsigned difference would wrap.
    // The two stack addresses must lie less than 1 MiB apart.
    EXPECT_LT(ctx.ctx_FullEsp > local ? ctx.ctx_FullEsp - local : local - ctx.ctx_FullEsp, uintptr_t{1} << 20);
    EXPECT_EQ(static_cast<ULONG>(ctx.ctx_FullEsp), ctx.ctx_RegEsp);
    EXPECT_NE(ctx.ctx_SegCs, 0u);
    EXPECT_NE(ctx.ctx_SegSs, 0u);
    // The thread goes on normally, and a second fault is caught the same way.
    if (sigsetjmp(resume_, 1) == 0) {
        // Registered inside the block, after sigsetjmp, so that the return by the jump does not
        // register the record a second time, which would be an error.
        ASSERT_EQ(Api().DosSetExceptionHandler(&reg.head), NO_ERROR);
        page_[7] = 1;
        ADD_FAILURE() << "the write did not fault";
    }
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&reg.head), NO_ERROR);
    EXPECT_EQ(seen_.calls, 2);
    EXPECT_EQ(seen_.report.ExceptionInfo[0], XCPT_WRITE_ACCESS);
    EXPECT_EQ(seen_.report.ExceptionInfo[1], reinterpret_cast<uintptr_t>(page_ + 7));
}

#if defined(__x86_64__)
// Divides in machine code, so that no compiler check stands before the fault,
// and notes the address of the dividing instruction.
int DivideByZeroAt(int dividend, int divisor) {
    int quotient;
    // idivl divides edx:eax by ecx, so cltd first extends the sign of eax into edx. The address of
    // label 1 is stored before the division, since nothing behind it runs when it faults. With 84
    // and 2 the quotient is 42.
    __asm__ volatile("leaq 1f(%%rip), %%r8\n\t"
                     "movq %%r8, %[at]\n\t"
                     "movl %[a], %%eax\n\t"
                     "cltd\n\t"
                     "movl %[b], %%ecx\n\t"
                     "1: idivl %%ecx\n\t"
                     "movl %%eax, %[q]\n\t"
                     : [q] "=m"(quotient), [at] "=m"(g_faultAt)
                     : [a] "r"(dividend), [b] "r"(divisor)
                     : "rax", "rcx", "rdx", "r8", "cc", "memory");
    return quotient;
}

TEST_F(Guard, IntegerDivisionByZeroResumesTheThread) {
    Registration reg = Make(ResumingHandler, 'd');
    ASSERT_EQ(Api().DosSetExceptionHandler(&reg.head), NO_ERROR);
    volatile int divisor = 0;
    if (sigsetjmp(resume_, 1) == 0) {
        // An easily recognised dividend: the fault comes before idivl writes a result, so the
        // saved eax must still hold it.
        DivideByZeroAt(0x12345678, divisor);
        ADD_FAILURE() << "the division did not fault";
    }
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&reg.head), NO_ERROR);
    ASSERT_EQ(seen_.calls, 1);
    EXPECT_EQ(seen_.report.ExceptionNum, XCPT_INTEGER_DIVIDE_BY_ZERO);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seen_.report.ExceptionAddress), g_faultAt);
    EXPECT_EQ(seen_.context.ctx_RegEip, static_cast<ULONG>(g_faultAt));
    EXPECT_EQ(seen_.context.ctx_RegEax, 0x12345678u);
    EXPECT_EQ(seen_.context.ctx_RegEcx, 0u);
    // The thread computes on after the fault.
    EXPECT_EQ(DivideByZeroAt(84, 2), 42);
}
#endif

// The other faults and the exception numbers they become.
volatile double g_dsink;

// The file has 4096 bytes but the mapping has 8192. Linux allows such a mapping, and touching a
// page wholly behind the end of the file raises SIGBUS instead of SIGSEGV.
void ReadPastTheEndOfAMappedFile() {
    FILE *f = std::tmpfile();
    int fd = fileno(f);
    [[maybe_unused]] int rc = ftruncate(fd, 4096);
    auto *p = static_cast<volatile char *>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
    g_faultAt = reinterpret_cast<uintptr_t>(p) + 4096;
    g_sink = p[4096]; // the page behind the end of the file
}

void FloatDivideByZero() {
    // Volatile keeps the compiler from working out the quotient itself.
    volatile double zero = 0.0;
    // By default the division would quietly give infinity; this call makes it trap.
    feenableexcept(FE_DIVBYZERO);
    g_dsink = 1.0 / zero;
}

void FloatOverflow() {
    // The square would be 1e616, far above the largest double of about 1.8e308.
    volatile double big = 1e308;
    feenableexcept(FE_OVERFLOW);
    g_dsink = big * big;
}

#if defined(__x86_64__) || defined(__i386__)
// ud2 is the x86 instruction defined to be invalid.
void IllegalInstruction() { __asm__ volatile("ud2"); }
#endif

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct FaultRow {
    const char *name;
    void (*fault)();
    ULONG exception;
};

const FaultRow kFaults[] = {
    {"InPage", ReadPastTheEndOfAMappedFile, XCPT_IN_PAGE_ERROR},
    {"FloatDivide", FloatDivideByZero, XCPT_FLOAT_DIVIDE_BY_ZERO},
    {"FloatOverflow", FloatOverflow, XCPT_FLOAT_OVERFLOW},
#if defined(__x86_64__) || defined(__i386__)
    {"Illegal", IllegalInstruction, XCPT_ILLEGAL_INSTRUCTION},
#endif
};

class GuardFaults : public ::testing::TestWithParam<FaultRow> {};

// Runs one fault per row. It has no Guard fixture, so the jump buffer and the result are locals,
// and they stay valid because the jump lands in this same function.
TEST_P(GuardFaults, BecomeTheirExceptionNumbers) {
    const FaultRow &row = GetParam();
    sigjmp_buf env;
    Seen seen;
    Registration reg{};
    reg.head.ExceptionHandler = ResumingHandler;
    reg.resume = &env;
    reg.seen = &seen;
    reg.tag = 'f';
    g_faultAt = 0;
    ASSERT_EQ(Api().DosSetExceptionHandler(&reg.head), NO_ERROR);
    if (sigsetjmp(env, 1) == 0) {
        row.fault();
        ADD_FAILURE() << row.name << " did not fault";
    }
    // The floating-point rows switch traps on and never reach code that would switch them off. The
    // traps go first and the pending flags after, so later arithmetic does not fault.
    fedisableexcept(FE_ALL_EXCEPT);
    feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&reg.head), NO_ERROR);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.report.ExceptionNum, row.exception) << std::hex << seen.report.ExceptionNum;
    EXPECT_EQ(seen.context.ctx_RegEip, static_cast<ULONG>(reinterpret_cast<uintptr_t>(seen.report.ExceptionAddress)));
    if (row.exception == XCPT_IN_PAGE_ERROR) {
        // An in-page error carries just the address, unlike an access violation with its two
        // parameters.
        EXPECT_EQ(seen.report.cParameters, 1u);
        EXPECT_EQ(seen.report.ExceptionInfo[0], g_faultAt);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, GuardFaults, ::testing::ValuesIn(kFaults),
                         [](const auto &row) { return std::string(row.param.name); });

// The newer handler is asked first and passes, then the older one resumes the thread, which gives
// the order "no". The chain is also checked directly through the TIB.
TEST_F(Guard, HandlersRunNewestFirstAndPassTheSearchOn) {
    Registration older = Make(ResumingHandler, 'o');
    Registration newer = Make(PassingHandler, 'n');
    ASSERT_EQ(Api().DosSetExceptionHandler(&older.head), NO_ERROR);
    ASSERT_EQ(Api().DosSetExceptionHandler(&newer.head), NO_ERROR);
    // Registering filled in the link to the record that was the newest until then.
    EXPECT_EQ(newer.head.prev_structure, &older.head);
    TIB *tib = nullptr;
    Api().DosGetInfoBlocks(&tib, nullptr);
    EXPECT_EQ(tib->tib_pexchain, &newer.head);
    if (sigsetjmp(resume_, 1) == 0) {
        g_sink = page_[0];
    }
    EXPECT_EQ(t_order, "no");
    // Taking off the older record takes the newer one, left behind by the jump, with it.
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&older.head), NO_ERROR);
    Api().DosGetInfoBlocks(&tib, nullptr);
    EXPECT_EQ(tib->tib_pexchain, nullptr);
    // The record is no longer on the chain, so removing it again is an error.
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&newer.head), ERROR_INVALID_PARAMETER);
}

TEST_F(Guard, RegistrationErrors) {
    Registration reg = Make(PassingHandler, 'x');
    EXPECT_EQ(Api().DosSetExceptionHandler(nullptr), ERROR_INVALID_PARAMETER);
    // A record that was never registered is refused with the same code as a null one.
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&reg.head), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(Api().DosSetExceptionHandler(&reg.head), NO_ERROR);
    EXPECT_EQ(Api().DosSetExceptionHandler(&reg.head), ERROR_INVALID_PARAMETER); // would loop
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&reg.head), NO_ERROR);
}

// Commits the page and lets the faulting instruction run again.
char *g_commitPage;
// Repairs the cause instead of jumping away. The page must be writable before
// XCPT_CONTINUE_EXECUTION is returned, or the same instruction would fault again; faults elsewhere
// are passed on.
ULONG CommittingHandler(EXCEPTIONREPORTRECORD *rep, EXCEPTIONREGISTRATIONRECORD *, CONTEXTRECORD *, PVOID) {
    // One unsigned comparison covers both ends of the page: an offset of 9 is below 4096, while an
    // address before the page wraps to a huge number.
    if (rep->ExceptionNum == XCPT_ACCESS_VIOLATION &&
        rep->ExceptionInfo[1] - reinterpret_cast<uintptr_t>(g_commitPage) < 4096) {
        mprotect(g_commitPage, 4096, PROT_READ | PROT_WRITE);
        return XCPT_CONTINUE_EXECUTION;
    }
    return XCPT_CONTINUE_SEARCH;
}

TEST_F(Guard, ContinueExecutionRunsTheInstructionAgain) {
    g_commitPage = page_;
    // A bare record is enough, as this handler uses neither a jump buffer nor a tag.
    EXCEPTIONREGISTRATIONRECORD reg{nullptr, CommittingHandler};
    ASSERT_EQ(Api().DosSetExceptionHandler(&reg), NO_ERROR);
    volatile char *p = page_ + 9;
    *p = 42;
    EXPECT_EQ(*p, 42);
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&reg), NO_ERROR);
}

// A fault inside a handler: the handlers that were handling the first one
// see the nested-call flag and the first report.
struct NestedState {
    Registration outer;
    Registration inner;
    char *page;
    // The flags of the first and the second call of InnerFaulting, in that order.
    ULONG innerFlags[2] = {};
    ULONG outerFlags = 0;
    bool outerSawNested = false;
    int innerCalls = 0;
};
// Lets the handlers reach the test's state; it must be set before the first fault.
NestedState *g_nested;

// The first call faults again, which starts a second search at the newest record and so calls this
// handler once more. That second call returns, and the search moves on to OuterResuming.
ULONG InnerFaulting(EXCEPTIONREPORTRECORD *rep, EXCEPTIONREGISTRATIONRECORD *, CONTEXTRECORD *, PVOID) {
    int call = g_nested->innerCalls++;
    // Keeps further calls from writing past the two slots of innerFlags.
    if (call < 2) {
        g_nested->innerFlags[call] = rep->fHandlerFlags;
    }
    if (call == 0) {
        g_sink = g_nested->page[1]; // faults again, inside the handler
    }
    return XCPT_CONTINUE_SEARCH;
}

ULONG OuterResuming(EXCEPTIONREPORTRECORD *rep, EXCEPTIONREGISTRATIONRECORD *reg, CONTEXTRECORD *, PVOID) {
    g_nested->outerFlags = rep->fHandlerFlags;
    g_nested->outerSawNested = rep->NestedExceptionReportRecord != nullptr;
    // Leaves both searches at once, so the first call of InnerFaulting never returns.
    siglongjmp(*reinterpret_cast<Registration *>(reg)->resume, 1);
}

TEST_F(Guard, FaultInsideAHandlerIsANestedCall) {
    NestedState st;
    st.outer = Make(OuterResuming, 'o');
    st.inner = Make(InnerFaulting, 'i');
    st.page = page_;
    g_nested = &st;
    ASSERT_EQ(Api().DosSetExceptionHandler(&st.outer.head), NO_ERROR);
    ASSERT_EQ(Api().DosSetExceptionHandler(&st.inner.head), NO_ERROR);
    if (sigsetjmp(resume_, 1) == 0) {
        g_sink = page_[0];
    }
    EXPECT_EQ(st.innerCalls, 2);
    EXPECT_EQ(st.innerFlags[0], 0u);
    // The first call sees 0, the second 0x10; the outer handler, reached only through the second
    // search, sees 0x10 as well.
    EXPECT_EQ(st.innerFlags[1], 0x10u);
    EXPECT_EQ(st.outerFlags, 0x10u);
    EXPECT_TRUE(st.outerSawNested);
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&st.outer.head), NO_ERROR);

    // After the jump the old dispatch is over: a new fault is no nested call.
    Registration fresh = Make(ResumingHandler, 'f');
    // The unset above also took the inner record off, so only this one is asked now.
    ASSERT_EQ(Api().DosSetExceptionHandler(&fresh.head), NO_ERROR);
    if (sigsetjmp(resume_, 1) == 0) {
        g_sink = page_[2];
    }
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&fresh.head), NO_ERROR);
    EXPECT_EQ(seen_.report.fHandlerFlags, 0u);
    EXPECT_EQ(seen_.report.NestedExceptionReportRecord, nullptr);
}

TEST_F(Guard, ChainsBelongToTheirThread) {
    Registration mine = Make(ResumingHandler, 'm');
    ASSERT_EQ(Api().DosSetExceptionHandler(&mine.head), NO_ERROR);
    std::atomic<bool> otherCaught{false};
    // The main thread's record stays registered meanwhile, so a chain shared between threads would
    // show up in the checks inside.
    std::thread([&] {
        TIB *tib = nullptr;
        Api().DosGetInfoBlocks(&tib, nullptr);
        EXPECT_EQ(tib->tib_pexchain, nullptr); // the other thread's chain is empty
        // The thread needs a buffer of its own, since a jump must not land on another thread's
        // stack.
        sigjmp_buf env;
        Seen seen;
        Registration theirs{};
        theirs.head.ExceptionHandler = ResumingHandler;
        theirs.resume = &env;
        theirs.seen = &seen;
        theirs.tag = 't';
        ASSERT_EQ(Api().DosSetExceptionHandler(&theirs.head), NO_ERROR);
        if (sigsetjmp(env, 1) == 0) {
            g_sink = page_[5];
        }
        Api().DosUnsetExceptionHandler(&theirs.head);
        // Stays false if an assertion ends the lambda early, so the check after join would fail
        // too.
        otherCaught = seen.calls == 1 && t_order == "t";
    }).join();
    EXPECT_TRUE(otherCaught);
    EXPECT_EQ(seen_.calls, 0);
    EXPECT_EQ(Api().DosUnsetExceptionHandler(&mine.head), NO_ERROR);
}

// ---- Threads without a registration ------------------------------------------

void ExitFortyTwo(int) { _exit(42); }

// Nobody unmaps this page: its users are meant to end their process by touching it.
char *UnreadablePage() {
    return static_cast<char *>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
}

// Registers on another thread, so that the layer's handlers are in place,
// then faults on this one.
void FaultWithoutRegistration() {
    // Joined before the fault, so registering is over by then. PassingHandler is never called
    // here, so the bare record does it no harm.
    std::thread([] {
        EXCEPTIONREGISTRATIONRECORD reg{nullptr, PassingHandler};
        Api().DosSetExceptionHandler(&reg);
        Api().DosUnsetExceptionHandler(&reg);
    }).join();
    g_sink = *static_cast<volatile char *>(UnreadablePage());
}

// Does the same as PassingHandler but leaves the record alone, which here has no fields behind the
// head.
ULONG PassingOnly(EXCEPTIONREPORTRECORD *, EXCEPTIONREGISTRATIONRECORD *, CONTEXTRECORD *, PVOID) {
    return XCPT_CONTINUE_SEARCH;
}
// A special exit code, so that a call of this handler cannot be mistaken for death by the signal.
ULONG ExitSeven(EXCEPTIONREPORTRECORD *, EXCEPTIONREGISTRATIONRECORD *, CONTEXTRECORD *, PVOID) { _exit(7); }

void FaultAfterRegistering(ERR handler) {
    // Static, because the record is still on the chain when the fault comes and is never taken
    // off.
    static EXCEPTIONREGISTRATIONRECORD reg;
    reg.ExceptionHandler = handler;
    Api().DosSetExceptionHandler(&reg);
    g_sink = *static_cast<volatile char *>(UnreadablePage());
}
void RaiseAfterRegistering(ERR handler) {
    static EXCEPTIONREGISTRATIONRECORD reg;
    reg.ExceptionHandler = handler;
    Api().DosSetExceptionHandler(&reg);
    // The signal is sent, not caused by an instruction, so the registered handler must not be
    // asked.
    raise(SIGSEGV);
}

class GuardDeath : public ::testing::Test {
protected:
    // In this style the child runs the test program anew instead of going on from a fork, so it
    // does not inherit handlers installed by earlier tests.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The handler is set first, because registering on the other thread puts the layer's own in place.
// The fault on the unregistered thread must then reach ExitFortyTwo.
TEST_F(GuardDeath, UnregisteredThreadGetsTheEarlierHandler) {
    EXPECT_EXIT(
        {
            signal(SIGSEGV, ExitFortyTwo); // there before the layer's
            FaultWithoutRegistration();
        },
        ::testing::ExitedWithCode(42), "");
}

TEST_F(GuardDeath, UnregisteredThreadGetsTheDefaultAction) {
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_DFL);
            FaultWithoutRegistration();
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// Here the faulting thread does have a record, but when its only handler passes, the fault must
// still end the process.
TEST_F(GuardDeath, FaultThatEveryHandlerPassesOnGoesToTheDefault) {
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_DFL);
            FaultAfterRegistering(PassingOnly);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

TEST_F(GuardDeath, SentSignalsAreNoExceptions) {
    // kill() is not a fault of the thread; the handlers are not asked.
    EXPECT_EXIT(
        {
            signal(SIGSEGV, SIG_DFL);
            RaiseAfterRegistering(ExitSeven);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
}

// ---- Safe reads --------------------------------------------------------------

TEST_F(Guard, SafeReadCopiesReadableBytes) {
    const char text[] = "readable bytes";
    char out[sizeof text] = {};
    EXPECT_EQ(Api().SafeRead(text, out, sizeof text), NO_ERROR);
    EXPECT_STREQ(out, text);
    // With a length of 0 nothing is read, so even a null source succeeds.
    EXPECT_EQ(Api().SafeRead(nullptr, out, 0), NO_ERROR);
}

TEST_F(Guard, SafeReadRefusesUnreadableMemory) {
    // A readable page followed by the unreadable one.
    char *two = static_cast<char *>(mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(two, MAP_FAILED);
    std::memset(two, 'r', 4096);
    ASSERT_EQ(mprotect(two + 4096, 4096, PROT_NONE), 0);
    char out[64];
    EXPECT_EQ(Api().SafeRead(page_, out, 4), ERROR_INVALID_ADDRESS);
    // Of the 16 bytes the first 8 are readable and the last 8 are not, so the whole read is
    // refused; the first 8 alone succeed below.
    EXPECT_EQ(Api().SafeRead(two + 4096 - 8, out, 16), ERROR_INVALID_ADDRESS); // crosses into it
    EXPECT_EQ(Api().SafeRead(two + 4096 - 8, out, 8), NO_ERROR);
    EXPECT_EQ(std::string(out, 8), "rrrrrrrr");
    EXPECT_EQ(Api().SafeRead(nullptr, out, 4), ERROR_INVALID_ADDRESS);
    // Clears the low 16 bits of an all-ones address, giving one close to the top of the address
    // space.
    EXPECT_EQ(Api().SafeRead(reinterpret_cast<void *>(~uintptr_t{0xFFFF}), out, 4), ERROR_INVALID_ADDRESS);
    munmap(two, 8192);
}

} // namespace
