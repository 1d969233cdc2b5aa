// The text popup on the controlling terminal, and single-key input.
#pragma once

#include <string>

#include "veltplat.h"

namespace veltplat::lnx {

// The UTF-8 form of bytes written to the popup: code page 437 glyphs for
// every byte, CR, LF, BS, BEL and TAB kept as controls.
std::string TranslateCp437(const char *pch, size_t cb);

} // namespace veltplat::lnx
