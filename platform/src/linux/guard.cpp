// Per-thread chains of exception handlers. The fault signals are caught once
// for the process; a fault of a thread with a registration becomes an
// exception report for its handlers, any other goes on to the disposition
// that was there before.
#include "linux/entries.h"

#include <cerrno>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <ucontext.h>

#include "arguments.h"
#include "common/saferead.h"
#include "linux/process.h"

#define VELT_TLS thread_local __attribute__((tls_model("initial-exec")))

namespace veltplat::lnx {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kMaxDepth = 8;      // nested faults handled before giving up
constexpr int kMaxChain = 100000; // guards against a chain that loops

// One dispatch that is calling handlers on this thread: the record being
// called, the report and the signal frame, so that a later fault can tell
// whether it struck inside that handler.
struct Active {
    EXCEPTIONREGISTRATIONRECORD *calling;
    EXCEPTIONREPORTRECORD *report;
    uintptr_t frame;
};

VELT_TLS EXCEPTIONREGISTRATIONRECORD *t_head = nullptr;
VELT_TLS Active t_active[kMaxDepth];
VELT_TLS int t_depth = 0;

struct sigaction g_old[NSIG];
std::once_flag g_installOnce;
bool g_installed = false;
// Set once Install has run: every guarded call after the first passes on
// this load alone, without call_once's thread-local set-up.
std::atomic<bool> g_installDone{false};

bool InChain(const EXCEPTIONREGISTRATIONRECORD *rec) {
    int n = 0;
    for (const EXCEPTIONREGISTRATIONRECORD *r = t_head; r && n < kMaxChain; r = r->prev_structure, ++n) {
        if (r == rec) {
            return true;
        }
    }
    return false;
}

// Dispatches whose handler was left by a jump (its record was taken off, or
// the faulting code runs above the dispatch's frame) are over.
void PruneActive(uintptr_t sp) {
    while (t_depth > 0) {
        const Active &a = t_active[t_depth - 1];
        bool gone = !InChain(a.calling) || (sp != 0 && sp > a.frame);
        if (!gone) {
            break;
        }
        --t_depth;
    }
}

uintptr_t InterruptedSp(const ucontext_t *uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_UESP]);
#else
    (void)uc;
    return 0;
#endif
}

ULONG Low32(greg_t v) { return static_cast<ULONG>(static_cast<unsigned long long>(v) & 0xFFFFFFFFu); }

void FillContext(const ucontext_t *uc, CONTEXTRECORD &ctx, EXCEPTIONREPORTRECORD &rep) {
#if defined(__x86_64__) || defined(__i386__)
    const greg_t *g = uc->uc_mcontext.gregs;
#if defined(__x86_64__)
    ctx.ctx_RegEax = Low32(g[REG_RAX]);
    ctx.ctx_RegEbx = Low32(g[REG_RBX]);
    ctx.ctx_RegEcx = Low32(g[REG_RCX]);
    ctx.ctx_RegEdx = Low32(g[REG_RDX]);
    ctx.ctx_RegEdi = Low32(g[REG_RDI]);
    ctx.ctx_RegEsi = Low32(g[REG_RSI]);
    ctx.ctx_RegEbp = Low32(g[REG_RBP]);
    ctx.ctx_RegEsp = Low32(g[REG_RSP]);
    ctx.ctx_RegEip = Low32(g[REG_RIP]);
    ctx.ctx_EFlags = Low32(g[REG_EFL]);
    ctx.ctx_FullEbp = static_cast<uintptr_t>(g[REG_RBP]);
    ctx.ctx_FullEip = static_cast<uintptr_t>(g[REG_RIP]);
    ctx.ctx_FullEsp = static_cast<uintptr_t>(g[REG_RSP]);
    rep.ExceptionAddress = reinterpret_cast<PVOID>(g[REG_RIP]);
    // cs, gs, fs and (on newer kernels) ss, 16 bits each.
    unsigned long long segs = static_cast<unsigned long long>(g[REG_CSGSFS]);
    ctx.ctx_SegCs = static_cast<ULONG>(segs & 0xFFFFu);
    ctx.ctx_SegGs = static_cast<ULONG>((segs >> 16) & 0xFFFFu);
    ctx.ctx_SegFs = static_cast<ULONG>((segs >> 32) & 0xFFFFu);
    ctx.ctx_SegSs = static_cast<ULONG>((segs >> 48) & 0xFFFFu);
    if (ctx.ctx_SegSs == 0) {
        unsigned short ss = 0;
        __asm__("mov %%ss, %0" : "=r"(ss));
        ctx.ctx_SegSs = ss;
    }
    unsigned short ds = 0, es = 0;
    __asm__("mov %%ds, %0" : "=r"(ds));
    __asm__("mov %%es, %0" : "=r"(es));
    ctx.ctx_SegDs = ds;
    ctx.ctx_SegEs = es;
#else
    ctx.ctx_RegEax = Low32(g[REG_EAX]);
    ctx.ctx_RegEbx = Low32(g[REG_EBX]);
    ctx.ctx_RegEcx = Low32(g[REG_ECX]);
    ctx.ctx_RegEdx = Low32(g[REG_EDX]);
    ctx.ctx_RegEdi = Low32(g[REG_EDI]);
    ctx.ctx_RegEsi = Low32(g[REG_ESI]);
    ctx.ctx_RegEbp = Low32(g[REG_EBP]);
    ctx.ctx_RegEsp = Low32(g[REG_UESP]); // the thread's own stack pointer, not the one pushed by pusha
    ctx.ctx_RegEip = Low32(g[REG_EIP]);
    ctx.ctx_EFlags = Low32(g[REG_EFL]);
    ctx.ctx_FullEbp = static_cast<uintptr_t>(g[REG_EBP]);
    ctx.ctx_FullEip = static_cast<uintptr_t>(g[REG_EIP]);
    ctx.ctx_FullEsp = static_cast<uintptr_t>(g[REG_UESP]);
    ctx.ctx_SegCs = Low32(g[REG_CS]) & 0xFFFFu;
    ctx.ctx_SegSs = Low32(g[REG_SS]) & 0xFFFFu;
    ctx.ctx_SegDs = Low32(g[REG_DS]) & 0xFFFFu;
    ctx.ctx_SegEs = Low32(g[REG_ES]) & 0xFFFFu;
    ctx.ctx_SegFs = Low32(g[REG_FS]) & 0xFFFFu;
    ctx.ctx_SegGs = Low32(g[REG_GS]) & 0xFFFFu;
    rep.ExceptionAddress = reinterpret_cast<PVOID>(g[REG_EIP]);
#endif
    ctx.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER | CONTEXT_SEGMENTS;
#else
    (void)uc;
    (void)ctx;
    (void)rep;
#endif
}

ULONG AccessKind(int sig, const siginfo_t *si, const ucontext_t *uc) {
    (void)sig;
    if (si->si_code == SI_KERNEL) {
        return XCPT_UNKNOWN_ACCESS; // a protection fault without a page address
    }
#if defined(__x86_64__) || defined(__i386__)
    // Page fault error code: bit 1 write, bit 4 instruction fetch.
    unsigned long long err = static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_ERR]);
    if (err & 0x10u) {
        return XCPT_EXECUTE_ACCESS;
    }
    return (err & 0x2u) ? XCPT_WRITE_ACCESS : XCPT_READ_ACCESS;
#else
    (void)uc;
    return XCPT_UNKNOWN_ACCESS;
#endif
}

void MapSignal(int sig, const siginfo_t *si, const ucontext_t *uc, EXCEPTIONREPORTRECORD &rep) {
    uintptr_t addr = reinterpret_cast<uintptr_t>(si->si_addr);
    switch (sig) {
        case SIGSEGV:
            rep.ExceptionNum = XCPT_ACCESS_VIOLATION;
            rep.cParameters = 2;
            rep.ExceptionInfo[0] = AccessKind(sig, si, uc);
            rep.ExceptionInfo[1] = addr;
            break;
        case SIGBUS:
            rep.ExceptionNum = si->si_code == BUS_ADRALN ? XCPT_DATATYPE_MISALIGNMENT : XCPT_IN_PAGE_ERROR;
            rep.cParameters = 1;
            rep.ExceptionInfo[0] = addr;
            break;
        case SIGFPE:
            switch (si->si_code) {
                case FPE_INTDIV: rep.ExceptionNum = XCPT_INTEGER_DIVIDE_BY_ZERO; break;
                case FPE_INTOVF: rep.ExceptionNum = XCPT_INTEGER_OVERFLOW; break;
                case FPE_FLTDIV: rep.ExceptionNum = XCPT_FLOAT_DIVIDE_BY_ZERO; break;
                case FPE_FLTOVF: rep.ExceptionNum = XCPT_FLOAT_OVERFLOW; break;
                case FPE_FLTUND: rep.ExceptionNum = XCPT_FLOAT_UNDERFLOW; break;
                case FPE_FLTRES: rep.ExceptionNum = XCPT_FLOAT_INEXACT_RESULT; break;
                case FPE_FLTSUB: rep.ExceptionNum = XCPT_ARRAY_BOUNDS_EXCEEDED; break;
                default: rep.ExceptionNum = XCPT_FLOAT_INVALID_OPERATION; break;
            }
            break;
        default: // SIGILL
            rep.ExceptionNum = (si->si_code == ILL_PRVOPC || si->si_code == ILL_PRVREG) ? XCPT_PRIVILEGED_INSTRUCTION
                                                                                        : XCPT_ILLEGAL_INSTRUCTION;
            break;
    }
}

// Calls the thread's handlers, newest first. Handlers that were handling the
// fault this one struck inside are told so by the nested-call flag.
ULONG Dispatch(EXCEPTIONREPORTRECORD &rep, CONTEXTRECORD &ctx, uintptr_t frame) {
    int outer = t_depth;
    if (outer >= kMaxDepth) {
        return XCPT_CONTINUE_SEARCH;
    }
    if (outer > 0) {
        rep.NestedExceptionReportRecord = t_active[outer - 1].report;
    }
    t_active[outer] = Active{nullptr, &rep, frame};
    t_depth = outer + 1;
    bool nested = false;
    int n = 0;
    ULONG result = XCPT_CONTINUE_SEARCH;
    for (EXCEPTIONREGISTRATIONRECORD *rec = t_head; rec && n < kMaxChain; rec = rec->prev_structure, ++n) {
        for (int i = 0; i < outer && !nested; ++i) {
            nested = t_active[i].calling == rec;
        }
        if (!rec->ExceptionHandler) {
            continue;
        }
        rep.fHandlerFlags = nested ? EH_NESTED_CALL : 0;
        t_active[outer].calling = rec;
        ULONG r = rec->ExceptionHandler(&rep, rec, &ctx, nullptr);
        if (r == XCPT_CONTINUE_EXECUTION) {
            result = r;
            break;
        }
    }
    t_depth = outer;
    return result;
}

// Calls a previous handler with the signals it asked to have blocked.
template <typename Call>
void CallUnderMask(const sigset_t &mask, Call call) {
    sigset_t saved;
    pthread_sigmask(SIG_BLOCK, &mask, &saved);
    call();
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
}

void PassOn(int sig, siginfo_t *si, void *uc) {
    const struct sigaction &old = g_old[sig];
    bool sent = si->si_code <= 0; // by kill() or raise(), not by a fault
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction) {
            CallUnderMask(old.sa_mask, [&] { old.sa_sigaction(sig, si, uc); });
            return;
        }
    } else if (old.sa_handler == SIG_IGN) {
        if (sent) {
            return;
        }
        // A fault cannot be ignored; the default ends the process.
    } else if (old.sa_handler != SIG_DFL) {
        CallUnderMask(old.sa_mask, [&] { old.sa_handler(sig); });
        return;
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    if (sent) {
        raise(sig);
    }
    // A fault: returning runs the instruction again, which now ends the process.
}

void OnFault(int sig, siginfo_t *si, void *ucv) {
    int savedErrno = errno;
    const ucontext_t *uc = static_cast<const ucontext_t *>(ucv);
    if (si->si_code > 0 && t_head) {
        int here = 0;
        uintptr_t frame = reinterpret_cast<uintptr_t>(&here);
        PruneActive(InterruptedSp(uc));
        EXCEPTIONREPORTRECORD rep;
        CONTEXTRECORD ctx;
        std::memset(&rep, 0, sizeof rep);
        std::memset(&ctx, 0, sizeof ctx);
        MapSignal(sig, si, uc, rep);
        FillContext(uc, ctx, rep);
        if (Dispatch(rep, ctx, frame) == XCPT_CONTINUE_EXECUTION) {
            errno = savedErrno;
            return;
        }
    }
    PassOn(sig, si, ucv);
    errno = savedErrno;
}

void Install() {
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sigemptyset(&sa.sa_mask);
    // Not deferred: a handler that jumps out leaves the signal unblocked,
    // whether or not its jump restores the signal mask.
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    bool ok = true;
    for (int sig : kSignals) {
        ok = sigaction(sig, &sa, &g_old[sig]) == 0 && ok;
    }
    g_installed = ok;
}

} // namespace

void RestoreFaultHandlers() {
    if (!g_installed) {
        return;
    }
    for (int sig : kSignals) {
        struct sigaction now {};
        // Only where ours is still in place: one installed after us stays.
        if (sigaction(sig, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) && now.sa_sigaction == OnFault) {
            sigaction(sig, &g_old[sig], nullptr);
        }
    }
    g_installed = false;
}

APIRET DosSetExceptionHandler(EXCEPTIONREGISTRATIONRECORD *pERegRec) {
    if (APIRET rc = args::CheckOut(pERegRec); rc != NO_ERROR) {
        return rc;
    }
    if (!g_installDone.load(std::memory_order_acquire)) {
        std::call_once(g_installOnce, Install);
        g_installDone.store(true, std::memory_order_release);
    }
    if (!g_installed) {
        return ERROR_INVALID_FUNCTION;
    }
    if (InChain(pERegRec)) {
        return ERROR_INVALID_PARAMETER; // twice on the chain would make it a loop
    }
    pERegRec->prev_structure = t_head;
    t_head = pERegRec;
    return NO_ERROR;
}

APIRET DosUnsetExceptionHandler(EXCEPTIONREGISTRATIONRECORD *pERegRec) {
    if (!pERegRec || !InChain(pERegRec)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Records above it belong to frames that a jump to its owner has left;
    // they go with it.
    t_head = pERegRec->prev_structure;
    PruneActive(0);
    return NO_ERROR;
}

EXCEPTIONREGISTRATIONRECORD *ExceptionChainHead() { return t_head; }

APIRET SafeRead(const void *pv, PVOID pbBuf, ULONG cb) { return common::SafeRead(pv, pbBuf, cb); }

} // namespace veltplat::lnx
