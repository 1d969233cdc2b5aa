// View search and delivery of message blocks to the viewer's queues.
#pragma once

#include "state.h"

namespace velt {

// The first view after pPrev (null: from the view anchor) with a filter entry
// that matches pszPath and ulLevel, or null. Views whose records are not sound
// (index outside 1..32, filter count beyond the record, unterminated names)
// never match. Under the shared-memory lock.
VELT_VIEW_RECORD *FindNextView(VELT_VIEW_RECORD *pPrev, const char *pszPath, ULONG ulLevel);

// A zero-filled giveable block of cbBlock bytes with the header stamped
// (process, thread, sequence, time), or null when it cannot be had and the
// user chose to go on. Under the shared-memory lock.
VELT_MESSAGE_BLOCK *AllocMessageBlock(ULONG cbBlock);

// Delivers the block to the view and gives up this process's access to it on
// every path. True while the view is still in the list; fLost when the view
// stays and did not get the message. A view without acknowledgement waits for
// a viewer that takes nothing at most ulStallLeft ms, and what it waited so
// is taken off.
bool DeliverMessage(VELT_MESSAGE_BLOCK *pBlock, VELT_VIEW_RECORD *pView, ULONG &ulStallLeft, bool &fLost);

bool OpenViewHandles(VELT_VIEW_RECORD *pView);
void CloseViewHandles(VELT_VIEW_RECORD *pView);
bool WaitForAcknowledgement(VELT_VIEW_RECORD *pView);
// Unlinks a view that is in the list and frees its record.
void RemoveView(VELT_VIEW_RECORD *pView);

// What a trace call writes into each of its blocks.
class BlockFiller {
public:
    // The first search found a view (VELT_Ser takes its serial number here).
    virtual void Found() {}
    // Fills type, serial, level, payload and payload length of one block; the
    // first block of a broadcast is filled before the lock, the others copy it.
    virtual void Fill(VELT_MESSAGE_BLOCK &block, ULONG cbBlock) = 0;
    // Under the lock, once the block has its sequence number: what is known
    // only after Found (VELT_Ser's serial number).
    virtual void Stamp(VELT_MESSAGE_BLOCK &) {}
    // False for a filler whose text needs what Found takes: it fills under the lock.
    virtual bool FillsEarly() const { return true; }

protected:
    ~BlockFiller() = default;
};

// What a broadcast holds at any moment, for a guard that resumes the caller:
// the lock and the block being filled. The caller owns it.
struct BroadcastNotes {
    volatile bool fLockHeld = false;
    VELT_MESSAGE_BLOCK *volatile pBlockFilling = nullptr;
    volatile unsigned char *volatile pState = nullptr; // the thread's broadcast state, once it was set
    volatile PID pidPreGiven = 0;                      // the process that pBlockFilling was given to before the lock
    volatile APIRET rcPreGive = 0;                     // and what that give answered
    // Blocks delivered whose access this process gives up after the lock.
    VELT_MESSAGE_BLOCK *volatile apFree[kViewSlots] = {};
    volatile ULONG cFree = 0;
};

// The start of every broadcast: the shared-memory lock, taken within the
// bound of a trace call (ulStallLeft is what is left of it). False when the
// lock cannot be had (the message is counted for view 0), when the call
// interrupted a broadcast of its own thread (the message is counted for its
// views, or view 0), or in a process that is not attached.
bool OpenBroadcast(const char *pszPath, ULONG ulLevel, BroadcastNotes &notes, ULONG &ulStallLeft);
void CloseBroadcast(BroadcastNotes &notes);
// Test support: the calling thread is in no broadcast (one left by an
// exception that stands for the end of the process).
void ForgetThreadBroadcast();
// Counts a lost message for pView (a match) and every later view that it
// would have reached, skipping the view indexes in flServed. Under the lock.
void CountRest(VELT_VIEW_RECORD *pView, ULONG flServed, const char *pszPath, ULONG ulLevel);

// The loop of every trace call: under the shared-memory lock, one block of
// cbBlock bytes per view that matches pszPath and ulLevel, filled by filler
// and delivered. Gives the number of blocks filled. Does nothing in a process
// whose attach failed.
ULONG Broadcast(const char *pszPath, ULONG ulLevel, ULONG cbBlock, BlockFiller &filler, BroadcastNotes &notes);

// Gives up what a broadcast that was cut short by a caught fault still holds.
void AbandonBroadcast(BroadcastNotes &notes);

} // namespace velt
