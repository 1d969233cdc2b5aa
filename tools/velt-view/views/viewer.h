// The viewer's side of the trace library: its views with their queues and
// events, linked into the library's view list, and the reading of their
// messages. One process owns all of them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "output/message.h"
#include "options.h"
#include "velt_viewer.h"

namespace veltview {

// What one read from a view's queue gave.
enum class ReadResult {
    Message, // a message, decoded (its block is freed)
    Timeout, // nothing within the time
    Stop,    // a stop element that this process wrote to its own queue
    Failed,  // the queue cannot be read; `error` says why
};

class Viewer {
public:
    Viewer() = default;
    Viewer(const Viewer &) = delete;
    Viewer &operator=(const Viewer &) = delete;
    ~Viewer() { Close(); }

    // Creates a queue (and for ack views an event) per view and links the
    // views under the shared-memory lock. Views left behind by a viewer that
    // has ended are removed first; a live one makes it fail. False with the
    // reason in `error`; nothing stays behind then.
    bool Link(const std::vector<ViewSpec> &views, std::string &error);

    size_t Count() const { return views_.size(); }
    uint32_t IndexOf(size_t view) const { return views_[view].ulIndex; }

    // Reads the next element of a view within timeoutMs, acknowledges it for
    // an ack view, decodes it and frees its block. `error` is set for Failed.
    ReadResult Read(size_t view, ULONG timeoutMs, DecodedMessage &out, std::string &error);
    // Reads the next element within timeoutMs and then, without waiting, what
    // else the queue holds, up to `max` messages in all, decoded into messages
    // of `spare` (new ones when it runs out) that move to the end of `out`.
    // Message when any came; Stop when a stop element came (after the
    // messages before it).
    ReadResult ReadBatch(size_t view, ULONG timeoutMs, size_t max, std::vector<HeldMessage> &spare,
                         std::vector<HeldMessage> &out, std::string &error);

    // Messages the library lost for the view since the last call (or since it
    // was linked). From the view's reader only.
    uint64_t TakeLost(size_t view);

    // After a tracer removed the view: takes what its queue still holds into
    // `out` and the rest of its losses into `lost`, then links a view with
    // the same filter in its place. From the view's reader only. False with
    // the reason when it cannot be linked again (the view then stays gone).
    bool Relink(size_t view, std::vector<HeldMessage> &spare, std::vector<HeldMessage> &out, uint64_t &lost,
                std::string &error);

    // Makes a Read of the view that is waiting return Stop.
    void WakeReader(size_t view);

    // False once a tracer has removed the view (its viewer did not answer in
    // time, or its queue could not be reached). Takes the shared-memory lock:
    // never from a reader, whose acknowledgement a tracer inside the lock may
    // be waiting for.
    bool Linked(size_t view);

    // Unlinks the views that are still in the list and frees their records;
    // views that a tracer removed meanwhile are left alone.
    void Unlink();

    // Takes what is left in the queues (acknowledging and freeing each
    // block) and closes the queues and events. After Unlink.
    void Close();

private:
    // An element taken from a view's queue, its block not read yet.
    struct TakenElement {
        VELT_MESSAGE_BLOCK *block = nullptr;
        ULONG cb = 0;
    };
    // Takes the next element within timeoutMs and acknowledges it for an ack view.
    ReadResult Take(size_t view, ULONG timeoutMs, TakenElement &out, std::string &error);
    // The first element of a batch: a view that had messages a moment ago is
    // looked at again after pauses before it is slept on.
    ReadResult TakeFirst(size_t view, ULONG timeoutMs, TakenElement &out, std::string &error);
    // Copies and decodes the block of a taken element, and frees it.
    void Finish(size_t view, const TakenElement &taken, DecodedMessage &out);

    void Drain(VELT_VIEWER_VIEW &v);
    bool RemoveStaleViews(std::string &error);

    APIRET Create(size_t view, VELT_VIEWER_VIEW &v);
    void TakeQueued(size_t view, std::vector<HeldMessage> &spare, std::vector<HeldMessage> &out);

    std::vector<ViewSpec> specs_;
    std::vector<VELT_VIEWER_VIEW> views_;
    unsigned relinks_ = 0; // queue names of relinked views differ from all before
    // How each view's reader looks at its queue between messages, from that reader only.
    struct Polling {
        long idleNs;  // paused without a message since the last batch
        long pauseNs; // the next pause
    };
    std::vector<Polling> polls_;
    bool linked_ = false;
    std::mutex records_; // the records' addresses, which Unlink clears while readers look
};

} // namespace veltview
