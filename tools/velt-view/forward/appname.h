// The APP-NAME of a message: the file name of the sending program's
// executable, as the readers noted it when its first message was read, cut
// to a valid field. A process that had ended before that is "-".
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "output/message.h"
#include "output/program_names.h"

namespace veltview {

// Not shared between threads: its owner locks.
class AppNames {
public:
    explicit AppNames(ProgramNames &programs) : programs_(programs) {}
    // The APP-NAME field for the sender of `m`. An init notice means a new
    // process under this id: the name is taken again.
    const std::string &For(const DecodedMessage &m);

private:
    ProgramNames &programs_;
    std::unordered_map<uint32_t, std::string> names_;
};

} // namespace veltview
