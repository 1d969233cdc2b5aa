// printf-style formatting of trace lines without the C library's stream set-up.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace velt {

// vsnprintf's contract and vsnprintf's bytes: writes at most cbBuffer - 1
// characters and a terminator (nothing when cbBuffer is 0) and returns the
// length of the whole text. The integer, character and string conversions
// that trace lines use are written here; a format with anything else is
// handed whole to vsnprintf, whose result is returned as it is (-1 too).
// Reads args through copies of its own, so the caller's list is untouched.
// Holds no lock and no state while it reads the caller's memory.
int FormatText(char *buffer, size_t cbBuffer, const char *format, va_list args);

} // namespace velt
