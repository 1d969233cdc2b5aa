// Exception handlers of the test implementation, per thread, and safe
// reads through the real layer's code.
#include "common/saferead.h"
#include "state.h"

namespace veltplat::fake {

thread_local EXCEPTIONREGISTRATIONRECORD *t_chain = nullptr;

namespace impl {
namespace {

bool InChain(const EXCEPTIONREGISTRATIONRECORD *rec) {
    for (const EXCEPTIONREGISTRATIONRECORD *r = t_chain; r; r = r->prev_structure) {
        if (r == rec) {
            return true;
        }
    }
    return false;
}

} // namespace

APIRET DosSetExceptionHandler(EXCEPTIONREGISTRATIONRECORD *pERegRec) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckOut(pERegRec); rc != NO_ERROR) {
        return rc;
    }
    if (InChain(pERegRec)) {
        return ERROR_INVALID_PARAMETER;
    }
    pERegRec->prev_structure = t_chain;
    t_chain = pERegRec;
    return NO_ERROR;
}

APIRET DosUnsetExceptionHandler(EXCEPTIONREGISTRATIONRECORD *pERegRec) {
    State &f = F();
    Lock lk(f.lock);
    if (!pERegRec || !InChain(pERegRec)) {
        return ERROR_INVALID_PARAMETER;
    }
    t_chain = pERegRec->prev_structure; // with any records a jump left above it
    return NO_ERROR;
}

APIRET SafeRead(const void *pv, PVOID pbBuf, ULONG cb) { return common::SafeRead(pv, pbBuf, cb); }

} // namespace impl
} // namespace veltplat::fake
