#include "view_list.h"

#include <cstring>

namespace velt::view_list {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal without regard to letter case, within the pattern's field.
bool SameIgnoringCase(const char *pszPattern, const char *pszPath) {
    for (size_t i = 0; i < VELT_PATH_SIZE; i++) {
        if (Lower(pszPattern[i]) != Lower(pszPath[i])) {
            return false;
        }
        if (pszPattern[i] == '\0') {
            return true;
        }
    }
    return false; // not terminated within its field
}

} // namespace

VELT_VIEW_RECORD *RecordAt(uintptr_t ulHeap, uintptr_t ul) {
    if (ul == 0 || ulHeap == 0 || ul < ulHeap || ul % alignof(VELT_VIEW_RECORD) != 0 ||
        ul - ulHeap > VELT_HEAP_SIZE - sizeof(VELT_VIEW_RECORD)) {
        return nullptr;
    }
    return reinterpret_cast<VELT_VIEW_RECORD *>(ul);
}

bool RecordSound(uintptr_t ulHeap, const VELT_VIEW_RECORD &view) {
    uintptr_t at = reinterpret_cast<uintptr_t>(&view);
    return RecordAt(ulHeap, at) != nullptr && view.ulIndex >= 1 && view.ulIndex <= VELT_MAX_VIEWS &&
           view.cbRecord >= sizeof(VELT_VIEW_RECORD) && view.cbRecord <= VELT_HEAP_SIZE - (at - ulHeap) &&
           view.ulFilters <= (view.cbRecord - sizeof(VELT_VIEW_RECORD)) / sizeof(VELT_FILTER_ENTRY) &&
           std::memchr(view.szQueueName, '\0', sizeof view.szQueueName) != nullptr;
}

bool FilterMatches(uintptr_t ulHeap, const VELT_VIEW_RECORD &view, const char *pszPath, ULONG ulLevel) {
    if (!RecordSound(ulHeap, view)) {
        return false;
    }
    for (ULONG i = 0; i < view.ulFilters; i++) {
        const VELT_FILTER_ENTRY &e = *VeltViewFilter(const_cast<VELT_VIEW_RECORD *>(&view), i);
        if (ulLevel >= e.ulLowLevel && ulLevel <= e.ulHighLevel &&
            (e.szPattern[0] == '<' || SameIgnoringCase(e.szPattern, pszPath))) {
            return true;
        }
    }
    return false;
}

VELT_VIEW_RECORD *Walk::At(uintptr_t ul) {
    if (fAstray_ || ul == 0) {
        return nullptr;
    }
    VELT_VIEW_RECORD *view = ulSteps_ < kMaxRecords ? RecordAt(ulHeap_, ul) : nullptr;
    if (!view) {
        fAstray_ = true;
        return nullptr;
    }
    ulSteps_++;
    return view;
}

} // namespace velt::view_list
