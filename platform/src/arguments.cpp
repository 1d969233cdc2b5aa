// The argument checks both implementations of the table make.
#include "arguments.h"

#include <cstring>

namespace veltplat::args {

// The pointer and the attribute bits are judged before the name, so a call wrong in both gets
// ERROR_INVALID_PARAMETER. Even an empty string counts as a name here; only null passes.
APIRET CheckCreateSem(const char *pszName, const ULONG *ph, ULONG flAttr) {
    if (!ph || (flAttr & ~DC_SEM_SHARED) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return pszName ? ERROR_INVALID_NAME : NO_ERROR;
}

APIRET CheckOpenSem(const char *pszName, const ULONG *ph) {
    if (!ph) {
        return ERROR_INVALID_PARAMETER;
    }
    return pszName ? ERROR_SEM_NOT_FOUND : NO_ERROR;
}

APIRET CheckAllocSharedMem(const PVOID *ppb, const char *pszName, ULONG cb, ULONG flag) {
    // Unknown bits are refused, and so is a flag word without access: PAG_COMMIT alone fails the
    // last test.
    if (!ppb || cb == 0 || (flag & ~kAllocFlags) != 0 || (flag & kAccessFlags) == 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return pszName ? ERROR_INVALID_NAME : NO_ERROR;
}

APIRET CheckAccessFlags(ULONG flag) {
    return (flag & ~kAccessFlags) == 0 && (flag & kAccessFlags) != 0 ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

APIRET CheckSubSetMem(PVOID pbBase, ULONG flag) {
    // DOSSUB_GROW is part of kSubSetFlags, so the mask lets it through and it needs a test of its
    // own.
    if ((flag & ~kSubSetFlags) != 0 || (flag & DOSSUB_GROW) != 0) {
        return ERROR_DOSSUB_BADFLAG;
    }
    return pbBase ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

APIRET CheckSubAllocMem(PVOID *ppb) { return CheckOut(ppb); }

bool QueueNameOk(const char *pszName) {
    if (!pszName) {
        return false;
    }
    // The scan stops after 256 bytes, so an unterminated buffer is not read further. A result of
    // 256 means too long; 255 is the longest that passes.
    size_t n = strnlen(pszName, kQueueNameMax + 1);
    return n != 0 && n <= kQueueNameMax;
}

namespace {

// Works on byte values alone, without the locale: 'q' (113) becomes 'Q' (81), and bytes above 127
// must match exactly.
unsigned char FoldCase(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

} // namespace

bool SameQueueName(const char *a, const char *b) {
    // Index 255 is included because the terminator of a name of full length sits there. A shorter
    // name ends the loop at its own terminator, by mismatch or by match, so neither string is read
    // past its end.
    for (size_t i = 0; i <= kQueueNameMax; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (FoldCase(x) != FoldCase(y)) {
            return false;
        }
        if (x == 0) {
            return true;
        }
    }
    return false;
}

APIRET CheckCreateQueue(const HQUEUE *phq, ULONG ulPriority, const char *pszName) {
    // The low two bits hold the order and 4 may be added: 6 passes as a priority queue with
    // conversion, while 3 and 7 name no order.
    if (!phq || (ulPriority & ~7u) != 0 || (ulPriority & 3u) > QUE_PRIORITY) {
        return ERROR_INVALID_PARAMETER;
    }
    return QueueNameOk(pszName) ? NO_ERROR : ERROR_QUE_INVALID_NAME;
}

APIRET CheckOpenQueue(const PID *ppid, const HQUEUE *phq, const char *pszName) {
    if (!ppid || !phq) {
        return ERROR_INVALID_PARAMETER;
    }
    return QueueNameOk(pszName) ? NO_ERROR : ERROR_QUE_INVALID_NAME;
}

APIRET CheckWritePriority(ULONG algorithm, ULONG ulPriority) {
    // The algorithm is compared whole, so callers must pass the order without the conversion bit,
    // or the limit is not applied.
    return algorithm == QUE_PRIORITY && ulPriority > kQueuePriorityMax ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

APIRET CheckReadQueue(const REQUESTDATA *pRequest, const ULONG *pcbData, PVOID *ppbuf) {
    return pRequest && pcbData && ppbuf ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

APIRET CheckExitList(ULONG ulOrderCode, PFNEXITLIST pfn, ExitListCode &code) {
    if ((ulOrderCode >> 16) != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // Both parts are filled in before the function is judged, so they are set even when the switch
    // refuses the call. For 0x1201 the function is 1 and the order 0x12, that is 18.
    code.function = ulOrderCode & 0xFFu;
    code.order = (ulOrderCode >> 8) & 0xFFu;
    switch (code.function) {
        case EXLST_ADD:
        case EXLST_REMOVE: return pfn ? NO_ERROR : ERROR_INVALID_PARAMETER;
        case EXLST_EXIT: return NO_ERROR;
        default: return ERROR_INVALID_FUNCTION;
    }
}

APIRET CheckOpen(const HFILE *phf, const ULONG *pulAction, ULONG ulAttribute, ULONG fsOpenFlags, ULONG fsOpenMode,
                 const void *peaop2, OpenRequest &req) {
    if (!phf || !pulAction) {
        return ERROR_INVALID_PARAMETER;
    }
    ULONG ifExists = fsOpenFlags & kOpenIfExistsMask;
    ULONG ifNew = (fsOpenFlags & kOpenIfNewMask) >> 4;
    ULONG access = fsOpenMode & kOpenAccessMask;
    ULONG share = fsOpenMode & kOpenShareMask;
    // Flags of 0x12 split into ifExists 2 and ifNew 1. Failing both when the file exists and when
    // it does not could never open anything, so that pair is refused.
    bool flagsOk = (fsOpenFlags & ~(kOpenIfExistsMask | kOpenIfNewMask)) == 0 &&
                   ifExists <= OPEN_ACTION_REPLACE_IF_EXISTS && ifNew <= 1 &&
                   !(ifExists == OPEN_ACTION_FAIL_IF_EXISTS && ifNew == 0);
    // Sharing must be stated: a mode with no share bits lies below OPEN_SHARE_DENYREADWRITE. The
    // share value is only checked, not passed on in req.
    bool modeOk = (fsOpenMode & ~kOpenKnownMode) == 0 && access <= OPEN_ACCESS_READWRITE &&
                  share >= OPEN_SHARE_DENYREADWRITE && share <= OPEN_SHARE_DENYNONE;
    if (!flagsOk || !modeOk || (ulAttribute & ~kKnownFileAttributes) != 0 || peaop2 != nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    req = OpenRequest{ifExists, ifNew == 1, access};
    return NO_ERROR;
}

APIRET CheckWrite(const void *pBuffer, ULONG cbWrite) {
    return !pBuffer && cbWrite != 0 ? ERROR_INVALID_PARAMETER : NO_ERROR;
}

APIRET CheckPopUp(const USHORT *pfWait, HVIO hvio) {
    if (!pfWait) {
        return ERROR_INVALID_PARAMETER;
    }
    return CheckEndPopUp(hvio);
}

APIRET CheckWrtTTY(const char *pch, ULONG cb, HVIO hvio) {
    if (!pch && cb != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    return CheckEndPopUp(hvio);
}

APIRET CheckEndPopUp(HVIO hvio) { return hvio == 0 ? NO_ERROR : ERROR_INVALID_HANDLE; }

APIRET CheckSharedSegment(const PVOID *ppv, ULONG cb) {
    // A size of zero passes here, unlike in CheckMapSharedSegment.
    return ppv && cb <= PLAT_SHARED_SEGMENT_SIZE ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

APIRET CheckMapSharedSegment(PVOID pvPage, ULONG cb) {
    uintptr_t at = reinterpret_cast<uintptr_t>(pvPage);
    // Zero is a multiple of the page size, so the address and the size each need their own zero
    // test. A size of 6000 fails, as it leaves 1904 over.
    bool ok = at != 0 && at % kPageSize == 0 && cb != 0 && cb % kPageSize == 0 && cb <= PLAT_SHARED_SEGMENT_SIZE;
    return ok ? NO_ERROR : ERROR_INVALID_PARAMETER;
}

} // namespace veltplat::args
