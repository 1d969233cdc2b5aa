// The exception report: its text piece by piece, and that composing it never
// faults, whatever the frame pointer of the failed context holds.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "exception_report.h"
#include "guard.h"
#include "veltplat_fake.hpp"

namespace {

using veltplat::fake::FakePlatform;

// Checks the text made from an exception record and a processor context, and that bad frame
// pointers cost a line and not a fault. The fixture sets the process id, thread id and module path
// that appear in the heading, and the helpers build a complete record and context which the tests
// then change field by field. Compose runs the composer on a local buffer and returns the text for
// comparison. For the "Called from" line, a context has to point at two live words: a saved frame
// pointer and a return address that follows a call.
class ExceptionReport : public ::testing::Test {
protected:
    void SetUp() override {
        fake.SetProcessId(4711);
        fake.SetThreadId(3);
        fake.SetModulePath("/opt/app/bin/ledger");
    }

    std::string Compose(const EXCEPTIONREPORTRECORD *rep, const CONTEXTRECORD *ctx) {
        char buf[velt::kExceptionReportSize];
        // Filling the buffer with a visible character keeps a missing terminator from being hidden
        // by zeros. The returned length must also agree with strlen, so it does not count the
        // terminator.
        std::memset(buf, 'x', sizeof buf);
        size_t n = velt::ComposeExceptionReport(buf, sizeof buf, rep, ctx);
        EXPECT_EQ(std::strlen(buf), n);
        return std::string(buf, n);
    }

    FakePlatform fake;
    // Repeats the values given in SetUp, so the two have to be changed together.
    const std::string head = "A Program Exception has occurred in\nEXE name: /opt/app/bin/ledger PID: 4711 TID: 3\n\n";
};

EXCEPTIONREPORTRECORD AccessViolation() {
    EXCEPTIONREPORTRECORD rep{};
    rep.ExceptionNum = XCPT_ACCESS_VIOLATION;
    rep.ExceptionAddress = reinterpret_cast<PVOID>(uintptr_t{0x1234abcd});
    rep.cParameters = 2;
    rep.ExceptionInfo[0] = XCPT_READ_ACCESS;
    rep.ExceptionInfo[1] = 0xdeadbeef;
    return rep;
}

CONTEXTRECORD FullContext(uintptr_t frame) {
    CONTEXTRECORD ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
    // Wider than a selector on purpose: the report prints the low 16 bits, so 0x10063 appears as
    // 0063.
    ctx.ctx_SegGs = 0x10063;
    ctx.ctx_SegFs = 0x150;
    ctx.ctx_SegEs = 0x2b;
    ctx.ctx_SegDs = 0x2b;
    ctx.ctx_RegEdi = 0x11111111;
    ctx.ctx_RegEsi = 0x22222222;
    ctx.ctx_RegEax = 0xa;
    ctx.ctx_RegEbx = 0xb;
    ctx.ctx_RegEcx = 0xc;
    ctx.ctx_RegEdx = 0xd;
    ctx.ctx_RegEbp = static_cast<ULONG>(frame);
    ctx.ctx_FullEbp = frame;
    // The full-width instruction pointer stays zero here, and the report then shows this 32-bit
    // value. Once ctx_FullEip is set, as in the 64-bit test, that one is printed.
    ctx.ctx_RegEip = 0x1234abcd;
    ctx.ctx_SegCs = 0x33;
    ctx.ctx_EFlags = 0x10246;
    // Differs from ctx_FullEsp so that the expected text can tell them apart: the SS:ESP field
    // shows the full value.
    ctx.ctx_RegEsp = 0xbfff0000;
    ctx.ctx_FullEsp = frame - 0x40; // the frame lies on the stack, above its pointer
    ctx.ctx_SegSs = 0x2b;
    return ctx;
}

// A real return address: the instruction after a call.
__attribute__((noinline)) uintptr_t ReturnAddressOfThisCall() {
    return reinterpret_cast<uintptr_t>(__builtin_extract_return_addr(__builtin_return_address(0)));
}

std::string Hex8(uintptr_t v) {
    char buf[24];
    // Eight is the least width, not the greatest: 0x1234 gives 00001234, while 0x7ffd00001000
    // keeps its twelve digits.
    std::snprintf(buf, sizeof buf, "%08lX", static_cast<unsigned long>(v));
    return buf;
}

TEST_F(ExceptionReport, FullRecordsGiveEveryLineInOrder) {
    // A standard frame: the saved frame pointer, then the caller's return address.
    uintptr_t ret = ReturnAddressOfThisCall();
    uintptr_t frame[2] = {0, ret};
    EXCEPTIONREPORTRECORD rep = AccessViolation();
    CONTEXTRECORD ctx = FullContext(reinterpret_cast<uintptr_t>(frame));
    // The whole text is compared, so order, spacing and letter case count. The exception lines use
    // lower-case hex digits, the register lines upper-case ones.
    EXPECT_EQ(Compose(&rep, &ctx), head +
                                       "EXCNUM : c0000005 ACCESS_VIOLATION\n"
                                       "EXCADDR: 1234abcd\n"
                                       "EXCFLAG: 00000000\n"
                                       "EXCNEST: 00000000\n"
                                       "Info P0=00000001 Info P1=deadbeef \n"
                                       "Context Flags 00000007\n"
                                       "Called from address " +
                                       Hex8(ret) + "\nSS:ESP=002B:" + Hex8(ctx.ctx_FullEsp) + "     EBP:" + Hex8(ctx.ctx_FullEbp) +
                                       "\n"
                                       "CS:EIP=0033:1234ABCD  EFLAGS:00010246\n"
                                       "EAX=0000000A  EBX=0000000B  ECX=0000000C  EDX=0000000D\n"
                                       "EDI=11111111  ESI=22222222\n"
                                       "GS=0063  FS=0150  ES=002B  DS=002B\n");
}

TEST_F(ExceptionReport, MissingRecordsAreSaidSo) {
    EXPECT_EQ(Compose(nullptr, nullptr), head + "NO EXCEPTION REPORT RECORD \nNO CONTEXT REPORT RECORD \n");
    EXCEPTIONREPORTRECORD rep = AccessViolation();
    // Without parameters the Info line loses its text but keeps its line end, which gives the
    // empty line in the expected text.
    rep.cParameters = 0;
    EXPECT_EQ(Compose(&rep, nullptr), head + "EXCNUM : c0000005 ACCESS_VIOLATION\nEXCADDR: 1234abcd\n"
                                             "EXCFLAG: 00000000\nEXCNEST: 00000000\n\nNO CONTEXT REPORT RECORD \n");
}

TEST_F(ExceptionReport, UnknownNumbersNestingAndAtMostFourParameters) {
    EXCEPTIONREPORTRECORD outer = AccessViolation();
    EXCEPTIONREPORTRECORD rep{};
    rep.ExceptionNum = 0xE0001234u;
    rep.fHandlerFlags = 0x10;
    rep.NestedExceptionReportRecord = &outer;
    rep.cParameters = 9; // more than the record holds: only the first four are read
    for (int i = 0; i < EXCEPTION_MAXIMUM_PARAMETERS; ++i) {
        // The values run from a0 upwards, so the printed ones show their own position: the line
        // must end with a3, the fourth.
        rep.ExceptionInfo[i] = static_cast<uintptr_t>(0xa0 + i);
    }
    char nest[32];
    // The record's address changes from run to run, so the expected text is made here in the
    // report's format, with lower-case digits and at least eight of them.
    std::snprintf(nest, sizeof nest, "%08lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&outer)));
    std::string text = Compose(&rep, nullptr);
    EXPECT_NE(text.find("EXCNUM : e0001234 UNKNOWN EXCEPTION\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EXCFLAG: 00000010\nEXCNEST: " + std::string(nest) + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nInfo P0=000000a0 Info P1=000000a1 Info P2=000000a2 Info P3=000000a3 \n"), std::string::npos)
        << text;
}

TEST_F(ExceptionReport, OnlyTheRegisterGroupsTheContextFlagsName) {
    uintptr_t frame[2] = {0, 0x1000};
    CONTEXTRECORD ctx = FullContext(reinterpret_cast<uintptr_t>(frame));
    ctx.ContextFlags = CONTEXT_INTEGER;
    std::string text = Compose(nullptr, &ctx);
    // The register line must come directly after the flags, which shows that the control group
    // before it left nothing behind, not even an empty line.
    EXPECT_NE(text.find("Context Flags 00000002\nEAX=0000000A"), std::string::npos) << text;
    EXPECT_EQ(text.find("Called from"), std::string::npos) << text;
    EXPECT_EQ(text.find("GS="), std::string::npos) << text;
    ctx.ContextFlags = CONTEXT_SEGMENTS;
    text = Compose(nullptr, &ctx);
    EXPECT_TRUE(text.ends_with("Context Flags 00000004\nGS=0063  FS=0150  ES=002B  DS=002B\n")) << text;
}

// No return address is made up: a frame pointer that leads nowhere, lies
// below the stack pointer or far from it, or a word that follows no call
// leaves the line out.
TEST_F(ExceptionReport, AReturnAddressThatCannotBeFoundIsLeftOut) {
    long page = sysconf(_SC_PAGESIZE);
    // A reserved page without access is sure to fault when read, whereas an arbitrary address
    // might happen to be mapped.
    void *none = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(none, MAP_FAILED);
    static const uintptr_t data[4] = {};
    // Points into the middle of a data array, so the bytes before the address can be read but are
    // no call instruction. The word is thus refused for what precedes it, not for being
    // unreadable.
    uintptr_t notCode[2] = {0, reinterpret_cast<uintptr_t>(&data[2])};
    // A sound frame with a true return address. The rows that use it can fail only through the
    // stack pointer or the alignment, as the same frame is accepted in the full report.
    uintptr_t code[2] = {0, ReturnAddressOfThisCall()};
    // At the top of the address space the word after the saved frame pointer wraps round: with
    // 8-byte words, UINTPTR_MAX - 7 + 8 is 0. The far row puts the frame 256 MiB above the stack
    // pointer.
    struct Row {
        const char *name;
        uintptr_t frame;
        uintptr_t sp;
    } rows[] = {
        {"unmapped", reinterpret_cast<uintptr_t>(none), reinterpret_cast<uintptr_t>(none) - 0x40},
        {"zero", 0, 0},
        {"at the top of the address space", UINTPTR_MAX - 7, UINTPTR_MAX - 0x47},
        {"follows no call", reinterpret_cast<uintptr_t>(notCode), reinterpret_cast<uintptr_t>(notCode) - 0x40},
        {"below the stack pointer", reinterpret_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(code) + 0x40},
        {"far above the stack pointer", reinterpret_cast<uintptr_t>(code), reinterpret_cast<uintptr_t>(code) - (256u << 20)},
        {"misaligned", reinterpret_cast<uintptr_t>(code) + 1, reinterpret_cast<uintptr_t>(code) - 0x40},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CONTEXTRECORD ctx = FullContext(row.frame);
        ctx.ctx_FullEsp = row.sp;
        std::string text = Compose(nullptr, &ctx);
        EXPECT_EQ(text.find("Called from"), std::string::npos) << text;
        // The stack line follows the flags at once, so the missing address costs its own line and
        // the rest of the report is still written.
        EXPECT_NE(text.find("Context Flags 00000007\nSS:ESP=002B:"), std::string::npos) << text;
    }
    munmap(none, static_cast<size_t>(page));
}

TEST_F(ExceptionReport, AddressesOfA64BitProcessAreShownInFull) {
    if (sizeof(void *) < 8) {
        GTEST_SKIP() << "32-bit build";
    }
    EXCEPTIONREPORTRECORD rep = AccessViolation();
    rep.ExceptionAddress = reinterpret_cast<PVOID>(static_cast<uintptr_t>(0x7f0012345678ull));
    rep.ExceptionInfo[1] = static_cast<uintptr_t>(0x55550000beefull);
    std::string text = Compose(&rep, nullptr);
    EXPECT_NE(text.find("EXCADDR: 7f0012345678\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Info P1=55550000beef "), std::string::npos) << text;
    // The stack, frame and instruction pointers too, where the fields widen.
    CONTEXTRECORD ctx = FullContext(0);
    ctx.ctx_FullEsp = static_cast<uintptr_t>(0x7ffd00001000ull);
    ctx.ctx_FullEbp = static_cast<uintptr_t>(0x7ffd00002000ull);
    ctx.ctx_FullEip = static_cast<uintptr_t>(0x7f0012345678ull);
    text = Compose(&rep, &ctx);
    EXPECT_NE(text.find("SS:ESP=002B:7FFD00001000     EBP:7FFD00002000\nCS:EIP=0033:7F0012345678  EFLAGS:00010246\n"),
              std::string::npos)
        << text;
}

TEST_F(ExceptionReport, GoesIntoTheBufferOfTheGuardOrNowhere) {
    velt::RecoveryArea area{};
    velt::GuardRegistration reg{};
    reg.pRecovery = &area;
    EXCEPTIONREPORTRECORD rep = AccessViolation();
    // The guard's head is passed, and the buffer is reached from it by way of the registration's
    // recovery area.
    velt::FormatExceptionReport(&rep, &reg.head, nullptr); // no buffer: nothing happens
    velt::FormatExceptionReport(&rep, nullptr, nullptr);

    // No size is passed along with the buffer, so it has to be kExceptionReportSize bytes long,
    // the length Compose uses too.
    std::string buffer(velt::kExceptionReportSize, '\0');
    area.pReportBuffer = buffer.data();
    velt::FormatExceptionReport(&rep, &reg.head, nullptr);
    // Compared through c_str, because the string keeps its full size and the zeros behind the
    // report would otherwise count.
    EXPECT_EQ(buffer.c_str(), Compose(&rep, nullptr));
}

TEST(ExceptionNames, CoverTheTableAndOnlyIt) {
    struct Row {
        ULONG num;
        const char *name;
    };
    const Row rows[] = {
        {0x80000001u, "GUARD_PAGE_VIOLATION"},
        {0x80010001u, "UNABLE_TO_GROW_STACK"},
        {0xC0000005u, "ACCESS_VIOLATION"},
        {0xC000009Cu, "INTEGER_OVERFLOW"},
        {0xC00000A0u, "SINGLE_STEP"},
        {0xC0010004u, "B1NPX_ERRATA_02"},
        {0xC0000007u, nullptr},
        {0u, nullptr},
    };
    for (const Row &r : rows) {
        const char *name = velt::ExceptionName(r.num);
        if (r.name) {
            EXPECT_STREQ(name, r.name) << std::hex << r.num;
        } else {
            // An unlisted number gives null and not a text. The words UNKNOWN EXCEPTION belong to
            // the report, not to this lookup.
            EXPECT_EQ(name, nullptr) << std::hex << r.num;
        }
    }
}

} // namespace
