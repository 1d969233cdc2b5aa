// The APP-NAME of a message: the file name of the sending program's
// executable, looked up by the sender's process id when its first message
// is read, and kept. A process that has ended before that is "-".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "output/message.h"

namespace veltview {

// The file name of the executable of process `pid`, or "" when it cannot be
// found (the process ended, or belongs to somebody else).
std::string ProgramOfProcess(uint32_t pid);

// Not shared between threads: its owner locks.
class AppNames {
public:
    // The APP-NAME field for the sender of `m`. An init notice means a new
    // process under this id: the name is looked up again.
    const std::string &For(const DecodedMessage &m);

private:
    std::unordered_map<uint32_t, std::string> names_;
};

} // namespace veltview
