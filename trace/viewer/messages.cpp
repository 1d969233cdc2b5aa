// Reading a view's queue: each element is a message block that the sender
// gave to the viewer's process.
#include "velt_viewer.h"

extern "C" {

APIRET VeltReadMessage(const VELT_VIEWER_VIEW *pv, VELT_MESSAGE_BLOCK **ppBlock, ULONG *pcbData, ULONG ulTimeout) {
    REQUESTDATA req;
    BYTE bPriority = 0;
    PVOID pvBlock = nullptr;
    ULONG cb = 0;
    APIRET rc = PlatGetApi()->DosReadQueue(pv->hq, &req, &cb, &pvBlock, ulTimeout, &bPriority);
    if (rc == NO_ERROR) {
        *ppBlock = static_cast<VELT_MESSAGE_BLOCK *>(pvBlock);
        *pcbData = cb;
    }
    return rc;
}

ULONG VeltMessageSound(const VELT_MESSAGE_BLOCK *pBlock, ULONG cbData) {
    return pBlock && cbData >= VELT_HEADER_SIZE && pBlock->cbPayload == cbData - VELT_HEADER_SIZE &&
           pBlock->ucType >= VELT_MSG_TEXT && pBlock->ucType <= VELT_MSG_ERRORINFO;
}

APIRET VeltAcknowledge(const VELT_VIEWER_VIEW *pv) {
    if (!pv->hevAck) {
        return NO_ERROR;
    }
    APIRET rc = PlatGetApi()->DosPostEventSem(pv->hevAck);
    return rc == ERROR_ALREADY_POSTED ? NO_ERROR : rc;
}

APIRET VeltFreeMessage(VELT_MESSAGE_BLOCK *pBlock) { return PlatGetApi()->DosFreeMem(pBlock); }

} // extern "C"
