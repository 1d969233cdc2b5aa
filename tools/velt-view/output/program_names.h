// The program that sent a message: the file name of its executable, looked
// up by the sender's process id when its first message is read (a tracer may
// end right after its last message, long before an output comes to it), and
// kept for every output that names it (the forwarder's APP-NAME, the page).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "output/message.h"

namespace veltview {

// The file name of the executable of process `pid`, or "" when it cannot be
// found (the process ended, or belongs to somebody else).
std::string ProgramOfProcess(uint32_t pid);

// The notice with which the trace library begins a process: after it, a
// process id that was seen before belongs to another program.
bool IsInitNotice(const DecodedMessage &m);

class ProgramNames {
public:
    // From the readers, for each message they read: looks its sender up when
    // its process id is new, or after an init notice.
    void Note(const DecodedMessage &m);
    // The name noted for process `pid`, else looked up now ("" when it
    // cannot be found).
    std::string Of(uint32_t pid);

private:
    std::string &LookUp(uint32_t pid);

    std::mutex lock_;
    std::unordered_map<uint32_t, std::string> names_;
};

} // namespace veltview
