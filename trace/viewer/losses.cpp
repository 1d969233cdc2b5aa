// The library's loss counts as a viewer reads them: without the lock, so
// that losses show while the lock is stuck too.
#include "velt_viewer.h"

extern "C" {

const VELT_LOSS_TABLE *VeltLossTable(void) {
    PVOID pvSeg = nullptr;
    if (!GetAddressOfViewList(VELT_GUARD) ||
        PlatGetApi()->GetSharedSegment(&pvSeg, PLAT_SHARED_SEGMENT_SIZE) != NO_ERROR || !pvSeg) {
        return nullptr;
    }
    const auto *pTable = reinterpret_cast<const VELT_LOSS_TABLE *>(static_cast<const char *>(pvSeg) + VELT_LOSS_OFFSET);
    return __atomic_load_n(&pTable->ulMagic, __ATOMIC_ACQUIRE) == VELT_LOSS_MAGIC ? pTable : nullptr;
}

ULONG VeltLostCount(ULONG ulView) {
    const VELT_LOSS_TABLE *pTable = VeltLossTable();
    return pTable && ulView <= VELT_MAX_VIEWS ? __atomic_load_n(&pTable->aulLost[ulView], __ATOMIC_ACQUIRE) : 0;
}

ULONG VeltTakeLost(ULONG ulView, ULONG *pulSeen) {
    ULONG ulNow = VeltLostCount(ulView);
    ULONG ulNew = ulNow - *pulSeen;
    *pulSeen = ulNow;
    return ulNew;
}

ULONG VeltTakeViewLost(VELT_VIEWER_VIEW *pv) { return pv->ulIndex ? VeltTakeLost(pv->ulIndex, &pv->ulLostSeen) : 0; }

} // extern "C"
