// Prints a recording as velt-view prints what it reads.
#pragma once

#include <string>

#include "record/record_db.h"

namespace veltview {

// Writes every message to fd, readable or as JSON lines; false with a
// reason when the recording or the output failed.
bool PrintRecording(RecordDb &db, int fd, bool json, std::string &error);

} // namespace veltview
