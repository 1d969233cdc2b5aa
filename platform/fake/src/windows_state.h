// The Presentation Manager part of the test implementation's state: the
// scripts of the dialogs to come, the dialogs run so far, the threads' last
// PM errors and the error information handed out.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veltplat_fake.hpp"

namespace veltplat::fake {

struct PmError {
    ERRORID id = 0;                     // what WinGetLastError gives, then 0
    bool infoPending = false;           // WinGetErrorInfo has not yet taken it
    std::optional<std::string> message; // the error information's message; none: no information
};

struct WindowState {
    std::deque<std::vector<DialogStep>> scripts; // one per WinDlgBox to come
    std::vector<DialogRecord> dialogs;
    std::optional<size_t> running; // index of the dialog in WinDlgBox now
    HWND nextHwnd = 0x00010001;
    LONG cxScreen = 1024;
    LONG cyScreen = 768;
    std::optional<std::pair<LONG, LONG>> dialogSize; // null: twice the template's size in dialog units
    ULONG messageBoxAnswer = MBID_OK;
    std::map<TID, PmError> pmErrors;
    std::map<const ERRINFO *, std::unique_ptr<unsigned char[]>> errorInfos; // handed out, not yet freed
};

} // namespace veltplat::fake
