// A viewer's views: the record in the shared heap, linked under the
// shared-memory lock, and the queue and event that outlive it. A tracer may
// remove and free a view at any time, so a record is touched only while the
// list still holds it.
#include <cstdint>

#include "velt_viewer.h"
#include "view_list.h"

namespace {

uintptr_t Heap() { return reinterpret_cast<uintptr_t>(GetAddressOfViewList(VELT_GUARD)); }

uintptr_t Anchor() { return reinterpret_cast<uintptr_t>(GetViewAnchorPtr(VELT_GUARD)); }

// The lowest index that no linked view has, or 0. Under the lock.
ULONG FreeIndex() {
    ULONG flUsed = 0;
    velt::view_list::Walk walk(Heap());
    for (VELT_VIEW_RECORD *p = walk.At(Anchor()); p; p = walk.Next(*p)) {
        if (p->ulIndex >= 1 && p->ulIndex <= VELT_MAX_VIEWS) {
            flUsed |= 1u << (p->ulIndex - 1);
        }
    }
    for (ULONG i = 1; i <= VELT_MAX_VIEWS; i++) {
        if (!(flUsed & (1u << (i - 1)))) {
            return i;
        }
    }
    return 0;
}

// Fills a fresh record: its size, the acknowledgement, the queue and the filters.
APIRET FillRecord(VELT_VIEW_RECORD *pRec, ULONG cb, const char *pszQueue, HEV hevAck, ULONG flFlags,
                  ULONG ulFilters, const VELT_FILTER_ENTRY *aFilters) {
    for (ULONG i = 0; i < cb; i++) {
        reinterpret_cast<BYTE *>(pRec)[i] = 0;
    }
    pRec->cbRecord = cb;
    pRec->hevAck = hevAck;
    pRec->flFlags = flFlags & VELT_VIEW_ACK;
    pRec->ulFilters = ulFilters;
    APIRET rc = VeltCopyField(pRec->szQueueName, VELT_PATH_SIZE, pszQueue);
    for (ULONG i = 0; rc == NO_ERROR && i < ulFilters; i++) {
        rc = VeltSetViewFilter(pRec, i, aFilters[i].szPattern, aFilters[i].ulLowLevel, aFilters[i].ulHighLevel);
    }
    return rc;
}

// Links the record first in the list under a free index.
APIRET LinkRecord(VELT_VIEW_RECORD *pRec, VELT_VIEWER_VIEW &v) {
    APIRET rc = LockSharedMem(VELT_GUARD);
    if (rc != NO_ERROR) {
        return rc;
    }
    v.ulIndex = FreeIndex();
    if (v.ulIndex) {
        pRec->ulIndex = v.ulIndex;
        // Counts of the index change only under the lock: from here on they are this view's.
        v.ulLostSeen = VeltLostCount(v.ulIndex);
        pRec->ulNext = static_cast<ULONG>(Anchor());
        SetViewAnchorPtr(pRec, VELT_GUARD);
        v.pRecord = pRec;
    } else {
        rc = ERROR_TOO_MANY_HANDLES;
    }
    UnlockSharedMem(VELT_GUARD);
    return rc;
}

} // namespace

extern "C" {

APIRET VeltCopyField(char *pchField, ULONG cbField, const char *psz) {
    ULONG cb = 0;
    if (!psz) {
        return ERROR_INVALID_PARAMETER;
    }
    while (cb < cbField && psz[cb] != '\0') {
        cb++;
    }
    if (cb == cbField) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    for (ULONG i = 0; i < cbField; i++) {
        pchField[i] = i < cb ? psz[i] : '\0';
    }
    return NO_ERROR;
}

APIRET VeltSetViewFilter(VELT_VIEW_RECORD *pView, ULONG i, const char *pszPattern, ULONG ulLow, ULONG ulHigh) {
    if (!pView || i >= pView->ulFilters) {
        return ERROR_INVALID_PARAMETER;
    }
    VELT_FILTER_ENTRY *pEntry = VeltViewFilter(pView, i);
    APIRET rc = VeltCopyField(pEntry->szPattern, VELT_PATH_SIZE, pszPattern);
    if (rc == NO_ERROR) {
        pEntry->ulLowLevel = ulLow;
        pEntry->ulHighLevel = ulHigh;
    }
    return rc;
}

ULONG VeltViewInList(const VELT_VIEW_RECORD *pRecord) {
    velt::view_list::Walk walk(Heap());
    for (VELT_VIEW_RECORD *p = walk.At(Anchor()); p; p = walk.Next(*p)) {
        if (p == pRecord) {
            return 1;
        }
    }
    return 0;
}

ULONG VeltViewLinked(const VELT_VIEWER_VIEW *pv) {
    if (!pv->pRecord || LockSharedMem(VELT_GUARD) != NO_ERROR) {
        return 0;
    }
    ULONG fIn = VeltViewInList(pv->pRecord);
    UnlockSharedMem(VELT_GUARD);
    return fIn;
}

ULONG VeltUnlinkView(VELT_VIEWER_VIEW *pv) {
    ULONG fWas = 0;
    if (!pv->pRecord || LockSharedMem(VELT_GUARD) != NO_ERROR) {
        return 0;
    }
    VELT_VIEW_RECORD *pPrev = nullptr;
    velt::view_list::Walk walk(Heap());
    for (VELT_VIEW_RECORD *p = walk.At(Anchor()); p; pPrev = p, p = walk.Next(*p)) {
        if (p != pv->pRecord) {
            continue;
        }
        if (pPrev) {
            pPrev->ulNext = p->ulNext;
        } else {
            SetViewAnchorPtr(reinterpret_cast<PVOID>(static_cast<uintptr_t>(p->ulNext)), VELT_GUARD);
        }
        PlatGetApi()->DosSubFreeMem(GetAddressOfViewList(VELT_GUARD), p, p->cbRecord);
        fWas = 1;
        break;
    }
    UnlockSharedMem(VELT_GUARD);
    pv->pRecord = nullptr;
    return fWas;
}

void VeltDestroyView(VELT_VIEWER_VIEW *pv) {
    const PLATFORMAPI *api = PlatGetApi();
    VeltUnlinkView(pv);
    if (pv->hq) {
        api->DosCloseQueue(pv->hq);
    }
    if (pv->hevAck) {
        api->DosCloseEventSem(pv->hevAck);
    }
    pv->hq = 0;
    pv->hevAck = 0;
    pv->ulIndex = 0;
}

APIRET VeltCreateView(VELT_VIEWER_VIEW *pv, const char *pszQueue, ULONG flFlags, ULONG ulFilters,
                      const VELT_FILTER_ENTRY *aFilters) {
    const PLATFORMAPI *api = PlatGetApi();
    VELT_VIEWER_VIEW v{};
    *pv = v;
    if (!pszQueue || ulFilters > (VELT_HEAP_SIZE - sizeof(VELT_VIEW_RECORD)) / sizeof(VELT_FILTER_ENTRY) ||
        (ulFilters && !aFilters)) {
        return ERROR_INVALID_PARAMETER;
    }
    ULONG cb = VELT_VIEW_RECORD_SIZE(ulFilters);
    APIRET rc = api->DosCreateQueue(&v.hq, QUE_FIFO, pszQueue);
    if (rc != NO_ERROR) {
        return rc;
    }
    if (flFlags & VELT_VIEW_ACK) {
        rc = api->DosCreateEventSem(nullptr, &v.hevAck, DC_SEM_SHARED, 0);
        if (rc != NO_ERROR) {
            VeltDestroyView(&v);
            return rc;
        }
    }
    PVOID pv0 = nullptr;
    rc = api->DosSubAllocMem(GetAddressOfViewList(VELT_GUARD), &pv0, cb);
    if (rc != NO_ERROR) {
        VeltDestroyView(&v);
        return rc;
    }
    auto *pRec = static_cast<VELT_VIEW_RECORD *>(pv0);
    rc = FillRecord(pRec, cb, pszQueue, v.hevAck, flFlags, ulFilters, aFilters);
    if (rc == NO_ERROR) {
        rc = LinkRecord(pRec, v);
    }
    if (rc != NO_ERROR) {
        api->DosSubFreeMem(GetAddressOfViewList(VELT_GUARD), pRec, cb);
        v.ulIndex = 0;
        VeltDestroyView(&v);
        return rc;
    }
    *pv = v;
    return NO_ERROR;
}

} // extern "C"
