// The two output formats of velt-view: readable lines and JSON lines. Each
// appends one whole message, ending in a line feed, to `out`.
#pragma once

#include <string>

#include "output/message.h"

namespace veltview {

void FormatReadable(const DecodedMessage &m, std::string &out);
void FormatJson(const DecodedMessage &m, std::string &out);

} // namespace veltview
