// The text popup of the test implementation: what was written is
// recorded, keys come from the script.
#include "state.h"

namespace veltplat::fake::impl {
// Only one popup can be up at a time; each success starts a fresh PopupRecord, which VioWrtTTY,
// GetCh and VioEndPopUp then reach as popups.back().
APIRET VioPopUp(USHORT *pfWait, HVIO hvio) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckPopUp(pfWait, hvio); rc != NO_ERROR) {
        return rc;
    }
    if (f.popupUp) {
        return ERROR_VIO_EXISTING_POPUP;
    }
    f.popupUp = true;
    f.popups.push_back(PopupRecord{});
    return NO_ERROR;
}

APIRET VioWrtTTY(const char *pch, ULONG cb, HVIO hvio) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckWrtTTY(pch, cb, hvio); rc != NO_ERROR) {
        return rc;
    }
    if (!f.popupUp) {
        return ERROR_VIO_NO_POPUP;
    }
    // Appends exactly cb bytes, so the text needs no terminator, and several writes to one popup
    // join into one string.
    f.popups.back().text.append(pch, cb);
    return NO_ERROR;
}

APIRET VioEndPopUp(HVIO hvio) {
    State &f = F();
    Lock lk(f.lock);
    if (APIRET rc = args::CheckEndPopUp(hvio); rc != NO_ERROR) {
        return rc;
    }
    if (!f.popupUp) {
        return ERROR_VIO_NO_POPUP;
    }
    f.popupUp = false;
    // The record stays in the list after the popup ends; only the flag tells it from one still up.
    f.popups.back().ended = true;
    return NO_ERROR;
}

int GetCh() {
    State &f = F();
    Lock lk(f.lock);
    // An empty script answers -1 at once instead of waiting for a key.
    if (f.keys.empty()) {
        return -1;
    }
    int key = f.keys.front();
    f.keys.pop_front();
    f.keysRead.push_back(key);
    // A key read during a popup is recorded twice, in keysRead and in the popup's own record.
    if (f.popupUp) {
        f.popups.back().keys.push_back(key);
    }
    return key;
}

} // namespace veltplat::fake::impl
