// The exception report. It is composed inside the guard's handler, possibly
// while the faulting code held a lock of the C library, so it is written by
// hand into the buffer: no formatted printing, no allocation.
//
// Numbers keep the widths of their fields: at least eight hexadecimal digits
// for doublewords, four for segment registers. On a 64-bit process the
// addresses (exception address, nested record, parameters, the caller's
// return address, and the stack, frame and instruction pointers) are printed
// in full, so they may take more than eight digits; the other registers show
// their low 32 bits under their 32-bit names (EAX is the low half of RAX).
// The segment registers are the machine's own.
#include "exception_report.h"

#include <cstdint>
#include <cstring>


namespace velt {
namespace {

struct NamedException {
    ULONG num;
    const char *name;
};

// Each name as the system spells it, beside its number.
#define VELT_XCPT(name) {XCPT_##name, #name}
constexpr NamedException kExceptionNames[] = {
    VELT_XCPT(GUARD_PAGE_VIOLATION),
    VELT_XCPT(UNABLE_TO_GROW_STACK),
    VELT_XCPT(ACCESS_VIOLATION),
    VELT_XCPT(IN_PAGE_ERROR),
    VELT_XCPT(ILLEGAL_INSTRUCTION),
    VELT_XCPT(INVALID_LOCK_SEQUENCE),
    VELT_XCPT(NONCONTINUABLE_EXCEPTION),
    VELT_XCPT(INVALID_DISPOSITION),
    VELT_XCPT(UNWIND),
    VELT_XCPT(BAD_STACK),
    VELT_XCPT(INVALID_UNWIND_TARGET),
    VELT_XCPT(ARRAY_BOUNDS_EXCEEDED),
    VELT_XCPT(FLOAT_DENORMAL_OPERAND),
    VELT_XCPT(FLOAT_DIVIDE_BY_ZERO),
    VELT_XCPT(FLOAT_INEXACT_RESULT),
    VELT_XCPT(FLOAT_INVALID_OPERATION),
    VELT_XCPT(FLOAT_OVERFLOW),
    VELT_XCPT(FLOAT_STACK_CHECK),
    VELT_XCPT(FLOAT_UNDERFLOW),
    VELT_XCPT(INTEGER_DIVIDE_BY_ZERO),
    VELT_XCPT(INTEGER_OVERFLOW),
    VELT_XCPT(PRIVILEGED_INSTRUCTION),
    VELT_XCPT(DATATYPE_MISALIGNMENT),
    VELT_XCPT(BREAKPOINT),
    VELT_XCPT(SINGLE_STEP),
    VELT_XCPT(PROCESS_TERMINATE),
    VELT_XCPT(ASYNC_PROCESS_TERMINATE),
    VELT_XCPT(SIGNAL),
    VELT_XCPT(B1NPX_ERRATA_02),
};
#undef VELT_XCPT

constexpr ULONG kModuleNameLength = 257;

// Appends to a fixed buffer; what does not fit is dropped, the text stays terminated.
class ReportWriter {
public:
    ReportWriter(char *buffer, size_t cb) : buf_(buffer), cap_(cb) {
        if (cap_ > 0) {
            buf_[0] = '\0';
        }
    }

    void Text(const char *s) {
        for (; *s; ++s) {
            Char(*s);
        }
    }

    // At least minDigits hexadecimal digits, more when the value needs them.
    void Hex(uint64_t value, int minDigits, bool upper) {
        const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[16];
        int n = 0;
        do {
            tmp[n++] = digits[value & 0xFu];
            value >>= 4;
        } while (value != 0);
        for (int i = n; i < minDigits; ++i) {
            Char('0');
        }
        while (n > 0) {
            Char(tmp[--n]);
        }
    }

    void Decimal(int64_t value) {
        uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        if (value < 0) {
            Char('-');
        }
        char tmp[20];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        while (n > 0) {
            Char(tmp[--n]);
        }
    }

    size_t Length() const { return len_; }

private:
    void Char(char c) {
        if (len_ + 1 < cap_) {
            buf_[len_++] = c;
            buf_[len_] = '\0';
        }
    }

    char *buf_;
    size_t cap_;
    size_t len_ = 0;
};

void Doubleword(ReportWriter &w, ULONG v) { w.Hex(v, 8, true); }
void Segment(ReportWriter &w, ULONG v) { w.Hex(v & 0xFFFFu, 4, true); }

// How far above the stack pointer a frame of the faulting thread may lie.
constexpr uintptr_t kStackReach = 64u << 20;

// True when the bytes before ret end in a call instruction: a direct call
// (E8 rel32), or an indirect one (FF /2) of 2 to 7 bytes with or without a
// prefix. What is not behind a call is no return address.
bool FollowsACall(uintptr_t ret) {
    unsigned char before[8] = {};
    if (ret < sizeof before ||
        PlatGetApi()->SafeRead(reinterpret_cast<const void *>(ret - sizeof before), before, sizeof before) != NO_ERROR) {
        return false;
    }
    if (before[8 - 5] == 0xE8) {
        return true;
    }
    for (int length = 2; length <= 7; ++length) {
        if (before[8 - length] == 0xFF && ((before[8 - length + 1] >> 3) & 7) == 2) {
            return true;
        }
    }
    return false;
}

// The return address of the faulting frame, from the frame chain: the word
// above the saved frame pointer. The frame pointer comes from the failed
// context and may be anything (code built without frame pointers uses the
// register for data), so it must lie on the thread's stack above the stack
// pointer, is read without faulting, and what it gives must follow a call.
// 0 when no such address is found: the report leaves the line out.
uint64_t CalledFrom(const CONTEXTRECORD &ctx) {
    uintptr_t frame = ctx.ctx_FullEbp ? ctx.ctx_FullEbp : ctx.ctx_RegEbp;
    uintptr_t sp = ctx.ctx_FullEsp ? ctx.ctx_FullEsp : ctx.ctx_RegEsp;
    if (frame == 0 || frame % sizeof(uintptr_t) != 0 || frame < sp || frame - sp > kStackReach) {
        return 0;
    }
    uintptr_t ret = 0;
    const PLATFORMAPI *api = PlatGetApi();
    if (api->SafeRead(reinterpret_cast<const void *>(frame + sizeof(uintptr_t)), &ret, sizeof ret) != NO_ERROR ||
        !FollowsACall(ret)) {
        return 0;
    }
    return ret;
}

// A register of the control group at its full width where the context has
// it: at least eight digits, more when the value needs them.
void Register(ReportWriter &w, ULONG low, uintptr_t full) { w.Hex(full ? full : low, 8, true); }

void ComposeProcess(ReportWriter &w) {
    const PLATFORMAPI *api = PlatGetApi();
    TIB *tib = nullptr;
    PIB *pib = nullptr;
    char exe[kModuleNameLength + 1] = {};
    ULONG pid = 0;
    ULONG tid = 0;
    if (api->DosGetInfoBlocks(&tib, &pib) == NO_ERROR) {
        if (pib) {
            pid = pib->pib_ulpid;
            if (api->DosQueryModuleName(pib->pib_hmte, kModuleNameLength, exe) != NO_ERROR) {
                exe[0] = '\0';
            }
        }
        if (tib && tib->tib_ptib2) {
            tid = tib->tib_ptib2->tib2_ultid;
        }
    }
    exe[kModuleNameLength] = '\0';
    w.Text("A Program Exception has occurred in\n");
    w.Text("EXE name: ");
    w.Text(exe);
    w.Text(" PID: ");
    w.Decimal(static_cast<int32_t>(pid));
    w.Text(" TID: ");
    w.Decimal(static_cast<int32_t>(tid));
    w.Text("\n\n");
}

void ComposeRecord(ReportWriter &w, const EXCEPTIONREPORTRECORD *rep) {
    if (!rep) {
        w.Text("NO EXCEPTION REPORT RECORD \n");
        return;
    }
    w.Text("EXCNUM : ");
    w.Hex(rep->ExceptionNum, 8, false);
    w.Text(" ");
    const char *name = ExceptionName(rep->ExceptionNum);
    w.Text(name ? name : "UNKNOWN EXCEPTION");
    w.Text("\nEXCADDR: ");
    w.Hex(reinterpret_cast<uintptr_t>(rep->ExceptionAddress), 8, false);
    w.Text("\nEXCFLAG: ");
    w.Hex(rep->fHandlerFlags, 8, false);
    w.Text("\nEXCNEST: ");
    w.Hex(reinterpret_cast<uintptr_t>(rep->NestedExceptionReportRecord), 8, false);
    w.Text("\n");
    ULONG params = rep->cParameters < EXCEPTION_MAXIMUM_PARAMETERS ? rep->cParameters : EXCEPTION_MAXIMUM_PARAMETERS;
    for (ULONG i = 0; i < params; ++i) {
        w.Text("Info P");
        w.Decimal(i);
        w.Text("=");
        w.Hex(rep->ExceptionInfo[i], 8, false);
        w.Text(" ");
    }
    w.Text("\n");
}

void ComposeContext(ReportWriter &w, const CONTEXTRECORD *ctx) {
    if (!ctx) {
        w.Text("NO CONTEXT REPORT RECORD \n");
        return;
    }
    w.Text("Context Flags ");
    Doubleword(w, ctx->ContextFlags);
    w.Text("\n");
    if (ctx->ContextFlags & CONTEXT_CONTROL) {
        if (uint64_t from = CalledFrom(*ctx)) {
            w.Text("Called from address ");
            w.Hex(from, 8, true);
            w.Text("\n");
        }
        w.Text("SS:ESP=");
        Segment(w, ctx->ctx_SegSs);
        w.Text(":");
        Register(w, ctx->ctx_RegEsp, ctx->ctx_FullEsp);
        w.Text("     EBP:");
        Register(w, ctx->ctx_RegEbp, ctx->ctx_FullEbp);
        w.Text("\nCS:EIP=");
        Segment(w, ctx->ctx_SegCs);
        w.Text(":");
        Register(w, ctx->ctx_RegEip, ctx->ctx_FullEip);
        w.Text("  EFLAGS:");
        Doubleword(w, ctx->ctx_EFlags);
        w.Text("\n");
    }
    if (ctx->ContextFlags & CONTEXT_INTEGER) {
        w.Text("EAX=");
        Doubleword(w, ctx->ctx_RegEax);
        w.Text("  EBX=");
        Doubleword(w, ctx->ctx_RegEbx);
        w.Text("  ECX=");
        Doubleword(w, ctx->ctx_RegEcx);
        w.Text("  EDX=");
        Doubleword(w, ctx->ctx_RegEdx);
        w.Text("\nEDI=");
        Doubleword(w, ctx->ctx_RegEdi);
        w.Text("  ESI=");
        Doubleword(w, ctx->ctx_RegEsi);
        w.Text("\n");
    }
    if (ctx->ContextFlags & CONTEXT_SEGMENTS) {
        w.Text("GS=");
        Segment(w, ctx->ctx_SegGs);
        w.Text("  FS=");
        Segment(w, ctx->ctx_SegFs);
        w.Text("  ES=");
        Segment(w, ctx->ctx_SegEs);
        w.Text("  DS=");
        Segment(w, ctx->ctx_SegDs);
        w.Text("\n");
    }
}

} // namespace

const char *ExceptionName(ULONG ulNum) {
    for (const NamedException &e : kExceptionNames) {
        if (e.num == ulNum) {
            return e.name;
        }
    }
    return nullptr;
}

size_t ComposeExceptionReport(char *buffer, size_t cb, const EXCEPTIONREPORTRECORD *pReport,
                              const CONTEXTRECORD *pContext) {
    ReportWriter w(buffer, cb);
    ComposeProcess(w);
    ComposeRecord(w, pReport);
    ComposeContext(w, pContext);
    return w.Length();
}

} // namespace velt
