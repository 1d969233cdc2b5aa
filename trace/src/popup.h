// The diagnostics popup: a full-screen text popup with the fixed frame, the
// message below it, and one key for the answer. One popup at a time among all
// processes (the popup mutex).
#pragma once

#include <array>
#include <cstddef>

#include "veltplat.h"

namespace velt {

// The frame written above every message: ten lines of 78 code page 437
// characters, each ended by LF CR.
constexpr size_t kPopupFrameSize = 800;
extern const std::array<char, kPopupFrameSize> kPopupFrame;

// Shows the message (zero-terminated, LF CR line ends) below the frame and
// waits for one key. 1 when the user typed C or c; 0 for any other key, when
// no key could be read, and when the popup could not be opened (for instance
// while another popup holds the screen). May be called while the
// shared-memory lock is held; never takes it.
ULONG ShowDiagnosticsPopup(const char *pszMessage);

// The popup of a send error of the delivery: as ShowDiagnosticsPopup, but a
// process that has no terminal to show it on answers 1, as if the user had
// typed C, so that a broken viewer never ends a traced program that nobody
// can ask. While another popup holds the screen it still answers 0.
ULONG ShowSendErrorPopup(const char *pszMessage);

} // namespace velt
