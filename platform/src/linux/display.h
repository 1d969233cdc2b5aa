// The display: whether this process can reach one, and the module that draws
// on it.
#pragma once

#include "display_module.h"

namespace veltplat::lnx {

// True when DISPLAY names a display whose server accepts a connection. Needs
// no X11 library: it only connects to the server's socket.
bool DisplayReachable();

// The display module's calls, loaded on the first call; null when the module
// or the X11 libraries it needs are missing.
const PLATDISPLAYCALLS *DisplayCalls();

// The calls if the module has been loaded already, else null.
const PLATDISPLAYCALLS *LoadedDisplayCalls();

} // namespace veltplat::lnx
