// The log file that a failure report wrote for an error info block: the
// block does not name it, so the newest of C:\VELT_001.LOG to
// C:\VELT_050.LOG that holds the block's process, thread and function is it.
#pragma once

#include <cstdint>
#include <string>

namespace veltview {

// The folder that drive C: stands for in this region: the state directory
// ($XDG_STATE_HOME, else ~/.local/state) /velt/NAMESPACE.
std::string DriveCFolder();

// "C:\VELT_nnn.LOG", or empty when no log file holds the report (yet).
std::string FindLogFile(const std::string &folder, uint32_t pid, uint32_t tid, const std::string &function);

} // namespace veltview
