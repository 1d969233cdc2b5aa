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
// every path. True while the view is still in the list.
bool DeliverMessage(VELT_MESSAGE_BLOCK *pBlock, VELT_VIEW_RECORD *pView);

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
    // Fills type, serial, level, payload and payload length of one block.
    virtual void Fill(VELT_MESSAGE_BLOCK &block, ULONG cbBlock) = 0;

protected:
    ~BlockFiller() = default;
};

// What a broadcast holds at any moment, for a guard that resumes the caller:
// the lock and the block being filled. The caller owns it.
struct BroadcastNotes {
    volatile bool fLockHeld = false;
    VELT_MESSAGE_BLOCK *volatile pBlockFilling = nullptr;
};

// The loop of every trace call: under the shared-memory lock, one block of
// cbBlock bytes per view that matches pszPath and ulLevel, filled by filler
// and delivered. Gives the number of blocks filled. Does nothing in a process
// whose attach failed.
ULONG Broadcast(const char *pszPath, ULONG ulLevel, ULONG cbBlock, BlockFiller &filler, BroadcastNotes &notes);

// Gives up what a broadcast that was cut short by a caught fault still holds.
void AbandonBroadcast(BroadcastNotes &notes);

} // namespace velt
