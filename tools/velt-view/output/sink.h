// An output of velt-view: the local output, the forwarder, the page with its
// recording. Each takes the messages that the buffer holds for it, a batch
// at a time, on a thread of its own (Outputs), so that none of them ever
// makes a reader wait.
#pragma once

#include <vector>

#include "output/message.h"

namespace veltview {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Takes a batch, oldest first, with velt-view's own reports (lost,
    // relinked) among the messages; false when the output failed and
    // velt-view must end.
    virtual bool PutAll(const std::vector<HeldMessage> &messages) = 0;
    // True for an output that may wait in its write (a pipe, a terminal):
    // at the end, one that has taken nothing for a while is given up, and
    // what it holds is counted as not written. The others hand each message
    // on at once to a bounded store of their own, and never wait.
    virtual bool MayWait() const { return false; }
};

} // namespace veltview
