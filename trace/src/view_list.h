// The view list as every reader of it must take it: written by the viewer's
// process, read and changed by every tracer, so no record is trusted before
// it has been checked. The library and the viewers walk it through this one
// set of checks, with one bound.
#pragma once

#include <cstdint>

#include "velt_viewer.h"

namespace velt::view_list {

// More records than the heap can hold means the list runs in a circle.
inline constexpr ULONG kMaxRecords = VELT_HEAP_SIZE / sizeof(VELT_VIEW_RECORD);

// The record at address ul when it lies wholly inside the heap that starts
// at ulHeap and is aligned as a record; null for any other address.
VELT_VIEW_RECORD *RecordAt(uintptr_t ulHeap, uintptr_t ul);

// A record that may be used: index 1..32, its size within the heap, its
// filter entries within its size, its queue name terminated.
bool RecordSound(uintptr_t ulHeap, const VELT_VIEW_RECORD &view);

// True when a sound view wants a message of the program pszPath at ulLevel:
// one of its entries names the program (any letter case) or every program
// ("<..."), and has the level in its range.
bool FilterMatches(uintptr_t ulHeap, const VELT_VIEW_RECORD &view, const char *pszPath, ULONG ulLevel);

// One walk along the list, from the anchor or any record on,
// ending at a link that leaves the heap, at the end of the list, or after
// kMaxRecords steps.
class Walk {
public:
    explicit Walk(uintptr_t ulHeap) : ulHeap_(ulHeap) {}
    // The next step: the record at the link ul (the anchor, or a link read
    // before its record went), or null where the walk ends.
    VELT_VIEW_RECORD *At(uintptr_t ul);
    // The record after view.
    VELT_VIEW_RECORD *Next(const VELT_VIEW_RECORD &view) { return At(view.ulNext); }
    // True when the walk ended at a link that leaves the heap (or at the bound)
    // instead of at the end of the list.
    bool Astray() const { return fAstray_; }

private:
    uintptr_t ulHeap_;
    ULONG ulSteps_ = 0;
    bool fAstray_ = false;
};

} // namespace velt::view_list
