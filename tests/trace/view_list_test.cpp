// The one walk of the view list: which addresses are records, which records
// are sound, which views want a message, and where a walk ends, whatever
// another process left in the heap.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/mman.h>

#include "view_list.h"

namespace {

using namespace velt::view_list;

// The size of a record without its entries, which lie right behind it: a record with one entry
// takes kRecord + kEntry bytes, the span that Record() clears.
constexpr size_t kRecord = sizeof(VELT_VIEW_RECORD);
constexpr size_t kEntry = sizeof(VELT_FILTER_ENTRY);

// Gives each test a private, zero-filled heap of its own, in which Record() builds records at
// chosen offsets and Link() turns offsets into the links that join them.
class ViewList : public ::testing::Test {
protected:
    // Below 4 GiB, as the platform keeps every shared block: links are 32 bits.
    ViewList()
        : heap_(mmap(nullptr, VELT_HEAP_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0)) {
        // EXPECT rather than ASSERT, as ASSERT returns from the function and a constructor cannot
        // return that way.
        EXPECT_NE(heap_, MAP_FAILED);
    }
    ~ViewList() override { munmap(heap_, VELT_HEAP_SIZE); }

    uintptr_t Heap() const { return reinterpret_cast<uintptr_t>(heap_); }

    // A sound record at offset `at` with one entry.
    VELT_VIEW_RECORD &Record(size_t at, const char *pattern = "<", ULONG low = 0, ULONG high = 9) {
        // Clearing first makes a second call at the same offset undo whatever a case did there. It
        // also sets ulNext to 0, so a record ends its list until a test links it on.
        auto &v = *reinterpret_cast<VELT_VIEW_RECORD *>(Heap() + at);
        std::memset(&v, 0, kRecord + kEntry);
        v.ulIndex = 1;
        v.cbRecord = VELT_VIEW_RECORD_SIZE(1);
        v.ulFilters = 1;
        std::strcpy(v.szQueueName, "\\QUEUES\\VIEW");
        VELT_FILTER_ENTRY &e = *VeltViewFilter(&v, 0);
        // The copy has no bound: the pattern and its terminator must fit in szPattern.
        std::strcpy(e.szPattern, pattern);
        e.ulLowLevel = low;
        e.ulHighLevel = high;
        return v;
    }

    // The cast loses nothing, since MAP_32BIT keeps the mapping low enough for even the heap's end
    // to fit in 32 bits.
    ULONG Link(size_t at) const { return static_cast<ULONG>(Heap() + at); }

private:
    void *heap_;
};

TEST_F(ViewList, OnlyAlignedAddressesWhoseWholeRecordLiesInTheHeapAreRecords) {
    const struct {
        const char *what;
        // Added to the base with wraparound: uintptr_t(0) - 4 gives the address 4 bytes below the
        // heap. Steps of 4 keep the alignment, so those cases test the range alone.
        uintptr_t at; // offset from the heap's base
        bool record;
    } cases[] = {
        {"the first record", 0, true},
        {"the last record that fits", VELT_HEAP_SIZE - kRecord, true},
        {"one that runs past the end", VELT_HEAP_SIZE - kRecord + 4, false},
        {"one wholly behind the heap", VELT_HEAP_SIZE, false},
        {"a misaligned one", 2, false},
        {"one below the heap", uintptr_t(0) - 4, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(RecordAt(Heap(), Heap() + c.at) != nullptr, c.record) << c.what;
    }
    EXPECT_EQ(RecordAt(Heap(), 0), nullptr) << "the end of the list";
    EXPECT_EQ(RecordAt(0, Heap()), nullptr) << "no heap";
}

TEST_F(ViewList, ADamagedRecordIsNotSound) {
    const struct {
        const char *what;
        // Changes one field of a record that was sound until then.
        void (*spoil)(VELT_VIEW_RECORD &);
    } cases[] = {
        {"index 0", [](VELT_VIEW_RECORD &v) { v.ulIndex = 0; }},
        {"index 33", [](VELT_VIEW_RECORD &v) { v.ulIndex = VELT_MAX_VIEWS + 1; }},
        {"a size below the record's", [](VELT_VIEW_RECORD &v) { v.cbRecord = kRecord - 4; }},
        {"more entries than its size holds", [](VELT_VIEW_RECORD &v) { v.ulFilters = 2; }},
        {"a size past the heap's end", [](VELT_VIEW_RECORD &v) { v.cbRecord = VELT_HEAP_SIZE; }},
        {"a queue name without its terminator",
         [](VELT_VIEW_RECORD &v) { std::memset(v.szQueueName, 'Q', sizeof v.szQueueName); }},
    };
    // At offset kRecord, a size of VELT_HEAP_SIZE ends kRecord bytes past the heap; at offset 0 it
    // would just fit.
    EXPECT_TRUE(RecordSound(Heap(), Record(kRecord)));
    for (const auto &c : cases) {
        VELT_VIEW_RECORD &v = Record(kRecord);
        c.spoil(v);
        EXPECT_FALSE(RecordSound(Heap(), v)) << c.what;
        // The entry "<" with levels 0 to 9 would take this program at level 5, so the refusal
        // comes from the damage.
        EXPECT_FALSE(FilterMatches(Heap(), v, "C:\\APPS\\TRACER.EXE", 5)) << c.what;
    }
    // A record that fits only at the very end of the heap is sound there.
    EXPECT_TRUE(RecordSound(Heap(), Record(VELT_HEAP_SIZE - kRecord - kEntry)));
}

TEST_F(ViewList, AViewWantsItsProgramsInItsLevelRange) {
    const struct {
        const char *pattern;
        const char *path;
        ULONG level; // the entry takes 3 to 9
        bool wanted;
    } cases[] = {
        {"<", "C:\\APPS\\TRACER.EXE", 5, true},
        {"<every program", "C:\\ANY.EXE", 3, true},
        {"c:\\apps\\tracer.exe", "C:\\APPS\\TRACER.EXE", 9, true},
        {"C:\\APPS\\TRACER.EXE", "C:\\APPS\\OTHER.EXE", 5, false},
        {"C:\\APPS\\TRACER", "C:\\APPS\\TRACER.EXE", 5, false},
        {"<", "C:\\APPS\\TRACER.EXE", 10, false},
        {"<", "C:\\APPS\\TRACER.EXE", 2, false},
    };
    // Both ends of the range belong to it: 3 and 9 are wanted, 2 and 10 are not.
    for (const auto &c : cases) {
        VELT_VIEW_RECORD &v = Record(0, c.pattern, 3, 9);
        EXPECT_EQ(FilterMatches(Heap(), v, c.path, c.level), c.wanted)
            << c.pattern << " / " << c.path << " at " << c.level;
    }
    // A pattern without its terminator names no program.
    VELT_VIEW_RECORD &v = Record(0);
    std::memset(VeltViewFilter(&v, 0)->szPattern, 'X', VELT_PATH_SIZE);
    // The path has an X wherever the pattern has one and runs 8 bytes longer, so no differing byte
    // explains the refusal.
    EXPECT_FALSE(FilterMatches(Heap(), v, std::string(VELT_PATH_SIZE + 8, 'X').c_str(), 5));
}

TEST_F(ViewList, AWalkEndsAtTheEndAtALinkOutOfTheHeapAndInACircle) {
    size_t second = 4 * kRecord;
    Record(0).ulNext = Link(second);
    Record(second).ulNext = 0;
    Walk ended(Heap());
    int steps = 0;
    // A null pointer ends the loop for a good end and a bad one alike; only Astray() tells them
    // apart.
    for (VELT_VIEW_RECORD *p = ended.At(Link(0)); p; p = ended.Next(*p)) {
        steps++;
    }
    EXPECT_EQ(steps, 2);
    EXPECT_FALSE(ended.Astray());

    // Only the second record is rebuilt; the first still links to it. The new link is the first
    // address behind the heap, so two records are visited before the walk goes astray.
    Record(second).ulNext = Link(VELT_HEAP_SIZE);
    Walk outside(Heap());
    steps = 0;
    for (VELT_VIEW_RECORD *p = outside.At(Link(0)); p; p = outside.Next(*p)) {
        steps++;
    }
    EXPECT_EQ(steps, 2);
    EXPECT_TRUE(outside.Astray());

    Record(second).ulNext = Link(0); // back to the first
    Walk circle(Heap());
    ULONG visited = 0;
    for (VELT_VIEW_RECORD *p = circle.At(Link(0)); p; p = circle.Next(*p)) {
        visited++;
    }
    // Visits are counted, not distinct records: the two take turns until the limit stops the walk.
    EXPECT_EQ(visited, kMaxRecords);
    EXPECT_TRUE(circle.Astray());
    // Link(0) still names a record that a new walk would accept, so the null comes from the state
    // this walk keeps.
    EXPECT_EQ(circle.At(Link(0)), nullptr) << "an ended walk takes no more steps";
}

} // namespace
