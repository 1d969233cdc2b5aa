// The Presentation Manager services of the test implementation: a dialog
// runs as a script of user steps, every window call on it is recorded, and
// each thread can carry a last PM error with or without error information.
#include <cstring>

#include "state.h"

namespace veltplat::fake {
namespace {

// The dialog behind hwnd while its WinDlgBox runs, or null.
DialogRecord *LiveDialog(State &f, HWND hwnd) {
    // The caller must hold the lock and keep it while using the result, which points into the list
    // of dialogs.
    if (!f.win.running || hwnd == 0) {
        return nullptr;
    }
    DialogRecord &d = f.win.dialogs[*f.win.running];
    // A dismissed dialog no longer counts as live, even though its WinDlgBox has not returned yet;
    // later window calls on it are refused and not recorded.
    return d.hwnd == hwnd && !d.dismissed ? &d : nullptr;
}

bool HasControl(const DLGTEMPLATE &t, ULONG id) {
    // Item 0 is the frame, so the controls start at 1.
    for (ULONG i = 1; i < t.cItems; ++i) {
        if (t.paItems[i].id == id) {
            return true;
        }
    }
    return false;
}

// The control that has the focus when the dialog starts: its default push
// button, else its first tab stop.
USHORT InitialFocus(const DLGTEMPLATE &t) {
    for (ULONG i = 1; i < t.cItems; ++i) {
        const DLGTITEM &item = t.paItems[i];
        if (item.ulClass == WC_BUTTON && (item.flStyle & BS_DEFAULT)) {
            return static_cast<USHORT>(item.id);
        }
    }
    // A second pass, so that a default button wins wherever it stands: with a tab stop 101 first
    // and default button 1 after it, the focus is 1. Without either it is 0.
    for (ULONG i = 1; i < t.cItems; ++i) {
        if (t.paItems[i].flStyle & WS_TABSTOP) {
            return static_cast<USHORT>(t.paItems[i].id);
        }
    }
    return 0;
}

bool SoundTemplate(const DLGTEMPLATE *t, ULONG idDlg) {
    // The order of the tests matters: the item count and array are checked before the first item
    // is read.
    return t && t->idDlg == idDlg && t->cItems >= 1 && t->paItems && t->paItems[0].ulClass == WC_FRAME;
}

WindowCall Call(const char *entry, ULONG id = 0, const char *text = "") {
    WindowCall call;
    call.entry = entry;
    call.id = id;
    call.text = text;
    return call;
}

void Record(DialogRecord &d, WindowCall call) { d.calls.push_back(std::move(call)); }

} // namespace

namespace impl {

// Runs a dialog in three stages: under the lock it builds the record and marks it as running, then
// it sends WM_INITDLG and the scripted commands without the lock, and at the end it takes the
// result that WinDismissDlg stored. A call while another dialog runs is refused without a record
// and without using up a script.
ULONG WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                const DLGTEMPLATE *pTemplate, PVOID pCreateParams) {
    State &f = F();
    std::vector<DialogStep> steps;
    size_t index;
    HWND hwnd;
    USHORT focus;
    {
        Lock lk(f.lock);
        if (f.win.running) {
            return DID_ERROR; // one modal dialog at a time here
        }
        DialogRecord d;
        d.parent = hwndParent;
        d.owner = hwndOwner;
        d.hmod = hmod;
        d.idDlg = idDlg;
        d.pTemplate = pTemplate;
        d.pCreateParams = pCreateParams;
        // The script is taken before the template is checked, so a refused dialog uses up its
        // script too and the next dialog gets the one meant for it. With no script left, the
        // procedure receives WM_INITDLG only.
        if (!f.win.scripts.empty()) {
            steps = std::move(f.win.scripts.front());
            f.win.scripts.pop_front();
        }
        if (!pfnDlgProc || !SoundTemplate(pTemplate, idDlg)) {
            d.result = DID_ERROR;
            f.win.dialogs.push_back(std::move(d));
            return DID_ERROR;
        }
        const DLGTITEM &frame = pTemplate->paItems[0];
        d.created = true;
        d.hwnd = hwnd = f.win.nextHwnd++;
        d.focusId = focus = InitialFocus(*pTemplate);
        d.title = frame.pszText ? frame.pszText : "";
        // Template units are doubled to give the position, so a frame at x 20 lands at 40;
        // WinQueryWindowPos doubles the size likewise.
        d.x = frame.x * 2;
        d.y = frame.y * 2;
        f.win.dialogs.push_back(std::move(d));
        index = f.win.dialogs.size() - 1;
        // Set before the procedure is first called, since LiveDialog accepts the handle only while
        // the dialog is marked as running.
        f.win.running = index;
    }
    // The procedure calls the table; it runs outside the lock.
    MRESULT init = pfnDlgProc(hwnd, WM_INITDLG, MPFROMSHORT(focus), pCreateParams);
    auto dialog = [&]() -> DialogRecord & { return f.win.dialogs[index]; };
    // Takes the lock just for this one look, because the steps run without it.
    auto isDismissed = [&] {
        Lock lk(f.lock);
        return dialog().dismissed;
    };
    {
        Lock lk(f.lock);
        dialog().initResult = init;
    }
    for (const DialogStep &step : steps) {
        // Checked before each step, so a dismissal during WM_INITDLG or an earlier command leaves
        // the remaining steps unplayed.
        if (isDismissed()) {
            break;
        }
        USHORT id = step.id;
        USHORT source = CMDSRC_PUSHBUTTON;
        if (step.kind == DialogStep::Kind::Enter) {
            // Enter presses the control that had the focus at the start; later focus changes are
            // not followed.
            id = focus;
        } else if (step.kind == DialogStep::Kind::Escape) {
            // Escape arrives as a DID_CANCEL command from the accelerator, not from a push button.
            id = DID_CANCEL;
            source = CMDSRC_ACCELERATOR;
        }
        {
            Lock lk(f.lock);
            // Counted before the procedure sees the command, so the step that dismisses the dialog
            // is included.
            ++dialog().stepsDone;
        }
        pfnDlgProc(hwnd, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(source, 0));
    }
    Lock lk(f.lock);
    DialogRecord &d = dialog();
    f.win.running.reset();
    // The script ran out and nothing dismissed the dialog. Instead of waiting for a user, the call
    // fails and the record is marked as abandoned.
    if (!d.dismissed) {
        d.abandoned = true;
        d.result = DID_ERROR;
    }
    return d.result;
}

// Only stores the result and sets the flag; WinDlgBox notices it once the procedure returns. A
// second dismissal finds no live dialog and gives 0, so the first result stands.
BOOL32 WinDismissDlg(HWND hwndDlg, ULONG ulResult) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwndDlg);
    if (!d) {
        return 0;
    }
    WindowCall call = Call("WinDismissDlg");
    call.flags = ulResult;
    Record(*d, call);
    d->dismissed = true;
    d->result = ulResult;
    return 1;
}

BOOL32 WinSetWindowText(HWND hwnd, const char *pszText) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwnd);
    if (!d || !pszText) {
        return 0;
    }
    Record(*d, Call("WinSetWindowText", 0, pszText));
    // The record holds the latest title, while the list of calls keeps each text that was set.
    d->title = pszText;
    return 1;
}

BOOL32 WinSetDlgItemText(HWND hwndDlg, ULONG idItem, const char *pszText) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwndDlg);
    // The id must belong to a control of the template; an unknown one is refused and leaves no
    // trace in the record.
    if (!d || !pszText || !HasControl(*d->pTemplate, idItem)) {
        return 0;
    }
    Record(*d, Call("WinSetDlgItemText", idItem, pszText));
    d->itemTexts[idItem] = pszText;
    return 1;
}

BOOL32 WinSetWindowULong(HWND hwnd, LONG lIndex, ULONG ul) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwnd);
    if (!d || lIndex != QWL_USER) {
        return 0;
    }
    WindowCall call = Call("WinSetWindowULong", static_cast<ULONG>(lIndex));
    // The value is kept nowhere else: WinQueryWindowULong finds it again in this recorded call.
    call.flags = ul;
    Record(*d, call);
    return 1;
}

ULONG WinQueryWindowULong(HWND hwnd, LONG lIndex) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwnd);
    if (!d || lIndex != QWL_USER) {
        return 0;
    }
    // Searches from the newest call back, so after setting 5 and then 7 it answers 7. Before any
    // set it answers 0, the same as for a refused call.
    for (auto it = d->calls.rbegin(); it != d->calls.rend(); ++it) {
        if (it->entry == "WinSetWindowULong") {
            return it->flags;
        }
    }
    return 0;
}

BOOL32 WinSetWindowPtr(HWND hwnd, LONG lIndex, PVOID p) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwnd);
    if (!d || lIndex != QWL_USER) {
        return 0;
    }
    WindowCall call = Call("WinSetWindowPtr", static_cast<ULONG>(lIndex));
    // Kept in a call of its own name, so the pointer and the number set by WinSetWindowULong do
    // not overwrite each other.
    call.pointer = p;
    Record(*d, call);
    return 1;
}

PVOID WinQueryWindowPtr(HWND hwnd, LONG lIndex) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwnd);
    if (!d || lIndex != QWL_USER) {
        return nullptr;
    }
    // The newest pointer wins, as with the number; null if none was set.
    for (auto it = d->calls.rbegin(); it != d->calls.rend(); ++it) {
        if (it->entry == "WinSetWindowPtr") {
            return it->pointer;
        }
    }
    return nullptr;
}

LONG WinQuerySysValue(HWND hwndDesktop, LONG iSysValue) {
    State &f = F();
    Lock lk(f.lock);
    if (hwndDesktop != HWND_DESKTOP) {
        return 0;
    }
    // Only the two screen dimensions are known, as set by SetScreenSize; any other value gives 0.
    return iSysValue == SV_CXSCREEN ? f.win.cxScreen : iSysValue == SV_CYSCREEN ? f.win.cyScreen : 0;
}

BOOL32 WinQueryWindowPos(HWND hwnd, SWP *pswp) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwnd);
    if (!d || !pswp) {
        return 0;
    }
    const DLGTITEM &frame = d->pTemplate->paItems[0];
    // Fields not filled in below read as zero.
    std::memset(pswp, 0, sizeof *pswp);
    pswp->hwnd = hwnd;
    pswp->x = d->x;
    pswp->y = d->y;
    // A size given through SetDialogSize is used as it is; otherwise the template's size is
    // doubled, so a frame 150 wide reports 300.
    pswp->cx = f.win.dialogSize ? f.win.dialogSize->first : frame.cx * 2;
    pswp->cy = f.win.dialogSize ? f.win.dialogSize->second : frame.cy * 2;
    return 1;
}

BOOL32 WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    State &f = F();
    Lock lk(f.lock);
    DialogRecord *d = LiveDialog(f, hwnd);
    if (!d) {
        return 0;
    }
    WindowCall call = Call("WinSetWindowPos");
    call.x = x;
    call.y = y;
    call.cx = cx;
    call.cy = cy;
    call.flags = fl;
    call.other = hwndInsertBehind;
    Record(*d, call);
    // The position changes only with SWP_MOVE. Without it x and y are merely recorded, as cx and
    // cy are in every case.
    if (fl & SWP_MOVE) {
        d->x = x;
        d->y = y;
    }
    if (fl & SWP_SHOW) {
        d->shown = true;
    }
    // Tested after SWP_SHOW, so a call with both flags leaves the dialog hidden.
    if (fl & SWP_HIDE) {
        d->shown = false;
    }
    return 1;
}

ULONG WinMessageBox(HWND hwndParent, HWND hwndOwner, const char *pszText, const char *pszCaption, ULONG idWindow,
                    ULONG flStyle) {
    State &f = F();
    Lock lk(f.lock);
    if (!pszText) {
        return MBID_ERROR;
    }
    // A missing caption becomes an empty string, whereas a missing text has already failed the
    // call above.
    MessageBoxRecord box{hwndParent, hwndOwner, pszText, pszCaption ? pszCaption : "", idWindow, flStyle};
    // A box owned by a running dialog belongs to its record.
    if (DialogRecord *d = LiveDialog(f, hwndOwner)) {
        WindowCall call = Call("WinMessageBox", idWindow, box.text.c_str());
        call.flags = flStyle;
        call.other = hwndParent;
        Record(*d, call);
        d->messageBoxes.push_back(box);
    }
    // Answers at once with the value the test has set. A box without a live dialog as its owner
    // gets the same answer but is not recorded.
    return f.win.messageBoxAnswer;
}

// The system's default processing: a command ends the dialog with its id.
MRESULT WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM) {
    if (msg == WM_COMMAND) {
        // Takes no lock itself; WinDismissDlg does, and it ignores a dialog that is already
        // dismissed. The command id becomes the result of WinDlgBox.
        WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1));
    }
    return nullptr;
}

ERRORID WinGetLastError(HAB) {
    State &f = F();
    Lock lk(f.lock);
    auto it = f.win.pmErrors.find(f.Tid());
    if (it == f.win.pmErrors.end()) {
        return 0;
    }
    ERRORID id = it->second.id;
    // Reading clears the id but leaves a pending message, so a WinGetErrorInfo that follows still
    // gives a block, with idError 0.
    it->second.id = 0;
    return id;
}

ERRINFO *WinGetErrorInfo(HAB) {
    State &f = F();
    Lock lk(f.lock);
    auto it = f.win.pmErrors.find(f.Tid());
    // Information is given once per SetPmError, and only if that call supplied a message.
    if (it == f.win.pmErrors.end() || !it->second.infoPending || !it->second.message) {
        return nullptr;
    }
    const std::string &message = *it->second.message;
    // One block holds the fixed part, the text and its terminator: a message of 5 characters needs
    // 6 bytes beyond sizeof(ERRINFO).
    size_t cb = sizeof(ERRINFO) + message.size() + 1;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[cb]());
    auto *info = reinterpret_cast<ERRINFO *>(bytes.get());
    info->cbFixedErrInfo = sizeof(ERRINFO);
    info->idError = it->second.id;
    info->cDetailLevel = 1;
    // The text lies right behind the fixed part, reached from the offset field itself.
    info->offaoffszMsg = static_cast<ULONG>(sizeof(ERRINFO) - offsetof(ERRINFO, offaoffszMsg));
    std::memcpy(bytes.get() + sizeof(ERRINFO), message.c_str(), message.size() + 1);
    it->second.infoPending = false;
    // The state owns the block until WinFreeErrorInfo. Moving the owner does not move the bytes,
    // so info stays valid.
    f.win.errorInfos.emplace(info, std::move(bytes));
    return info;
}

BOOL32 WinFreeErrorInfo(ERRINFO *pErrInfo) {
    State &f = F();
    Lock lk(f.lock);
    // Erasing the entry frees the block and the message inside it. A pointer that is not in the
    // map, such as one already freed, gives 0.
    return f.win.errorInfos.erase(pErrInfo) != 0 ? 1 : 0;
}

} // namespace impl

void FakePlatform::ScriptDialog(std::vector<DialogStep> steps) {
    // Scripts queue up and are used in order, one for each WinDlgBox that gets past the check for
    // a running dialog.
    impl_->With([&](Impl &f) { f.win.scripts.push_back(std::move(steps)); });
}

std::vector<DialogRecord> FakePlatform::Dialogs() const {
    // Returns a copy made under the lock, so later window calls do not change what the test holds.
    return impl_->With([](const Impl &f) { return f.win.dialogs; });
}

void FakePlatform::SetScreenSize(LONG cx, LONG cy) {
    impl_->With([&](Impl &f) {
        f.win.cxScreen = cx;
        f.win.cyScreen = cy;
    });
}

void FakePlatform::SetDialogSize(LONG cx, LONG cy) {
    impl_->With([&](Impl &f) { f.win.dialogSize = std::make_pair(cx, cy); });
}

void FakePlatform::SetMessageBoxAnswer(ULONG mbid) {
    // The answer stays in force for all message boxes until it is set again.
    impl_->With([&](Impl &f) { f.win.messageBoxAnswer = mbid; });
}

void FakePlatform::SetPmError(TID tid, ERRORID id, std::optional<std::string> message) {
    // Replaces the thread's earlier error altogether, including a message not yet fetched. Without
    // a message, only WinGetLastError has something to report.
    impl_->With([&](Impl &f) { f.win.pmErrors[tid] = PmError{id, true, std::move(message)}; });
}

size_t FakePlatform::OpenErrorInfos() const {
    // Counts the blocks handed out and not yet freed, which lets a test check that its caller
    // frees them.
    return impl_->With([](const Impl &f) { return f.win.errorInfos.size(); });
}

TID FakePlatform::CurrentThreadId() {
    // A thread gets its number on first use, so asking here also registers it; the result is the
    // key SetPmError expects.
    return impl_->With([](Impl &f) { return f.Tid(); });
}

} // namespace veltplat::fake
