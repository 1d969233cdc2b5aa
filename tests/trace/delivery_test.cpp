// View search, message blocks, delivery and its failure paths, over the test
// platform.
#include <gmock/gmock.h>

#include <functional>

#include "fake_support.h"

// Drives the path of a traced message from the sender's search to a viewer's queue. AddView links
// a view record into the shared list, and Send walks that list, allocates a block for a matching
// view, gives it to the viewer and writes it to the view's queue. Queue and event handles are
// opened at the first delivery and kept in Proc(), so several tests send once before they arm a
// fault that must hit a handle already open. Faults count calls from the moment they are armed,
// and the assertions then look at the list, the blocks, the popups and the lock count.
extern "C" int VeltViewRecordSizeInC(void);

namespace velt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Attaching in the constructor gives a test body a usable Seg() and Proc() before it links its
// first view.
class Delivery : public FakeTest {
protected:
    Delivery() {
        EXPECT_EQ(Attach(), 1u);
        fake.ClearFaults();
    }
};

// The size as the C compiler sees it is held against a literal, so a change that makes the record
// larger or smaller there fails here until the number is adapted.
TEST(ViewerHeader, TheCLayoutIsTheCppLayout) { EXPECT_EQ(VeltViewRecordSizeInC(), 352); }

// Which filter entries select the program "C:\APPS\TRACER.EXE" at a level.
TEST_F(Delivery, FilterEntriesMatchByPatternAndInclusiveUnsignedLevels) {
    // The rows near 0xFFFFFFFF tell unsigned from signed comparison: for 0..0xFFFFFFFF at level
    // 0xFFFFFFFF, a signed test would ask whether 0 <= -1 and miss the match. With low above high
    // nothing can match, since level 5 fails 5 >= 0xFFFFFFFF.
    struct Case {
        const char *pattern;
        ULONG low, high, level;
        bool match;
    } cases[] = {
        {"<", 0, 10, 5, true},
        {"<anything", 3, 3, 3, true},
        {"c:\\apps\\tracer.exe", 0, 10, 5, true}, // letter case does not count
        {"C:\\APPS\\TRACER.EXE", 0, 10, 5, true},
        {"C:\\APPS\\TRACER.EX_", 0, 10, 5, false},
        {"C:\\APPS\\TRACER.EXE ", 0, 10, 5, false},
        {"C:\\APPS\\TRACER", 0, 10, 5, false},
        {"<", 5, 10, 5, true},  // lowest
        {"<", 0, 5, 5, true},   // highest
        {"<", 6, 10, 5, false}, // below
        {"<", 0, 4, 5, false},  // above
        {"<", 0, 0xFFFFFFFE, 0xFFFFFFFF, false},
        {"<", 0, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {"<", 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, true},
        {"<", 0xFFFFFFFF, 0, 5, false}, // an empty range
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.low) + ".." + std::to_string(c.high) + " @" +
                     std::to_string(c.level));
        auto *view = AddView(1, "\\QUEUES\\V1", {{c.pattern, c.low, c.high}});
        // A null first argument starts the search at the head of the list. The view just added is
        // the one expected, so for a row that must not match, the result has to be anything but
        // this view.
        EXPECT_EQ(FindNextView(nullptr, kTracerPath, c.level) == view, c.match);
        // Resetting the anchor empties the list, and closing the queue frees its name. The next
        // round uses index 1 and the same name again and must not meet the view of this one.
        SetViewAnchorPtr(nullptr, VELT_GUARD);
        fake.CloseQueue("\\QUEUES\\V1");
    }
}

TEST_F(Delivery, AViewGetsOneBlockPerCallHoweverManyEntriesMatch) {
    // Both entries accept level 5, but the search moves on from view to view and not from entry to
    // entry, so Send returns 1. A view with an empty filter list matches nothing.
    AddView(1, "\\QUEUES\\TWO", {{"<", 0, 10}, {kTracerPath, 5, 5}});
    AddView(2, "\\QUEUES\\NONE", {});
    EXPECT_EQ(Send(5), 1u);
    EXPECT_EQ(Blocks("\\QUEUES\\TWO").size(), 1u);
    EXPECT_THAT(Blocks("\\QUEUES\\NONE"), IsEmpty());
}

TEST_F(Delivery, NoViewNoBlock) {
    // Blocks are allocated after a matching view is found, not before. Level 5 lies outside 7..9,
    // so the count of allocations must stand still in both sends below.
    unsigned allocs = fake.Calls(Entry::DosAllocSharedMem);
    EXPECT_EQ(Send(), 0u);
    AddView(1, "\\QUEUES\\V1", {{"<", 7, 9}});
    EXPECT_EQ(Send(5), 0u);
    EXPECT_EQ(fake.Calls(Entry::DosAllocSharedMem), allocs);
}

TEST_F(Delivery, ThreeViewsGetThreeBlocksWithConsecutiveSequenceNumbersAndTheHeader) {
    fake.SetDateTime(DATETIME{13, 45, 57, 12, 20, 12, 2026, 0, 0});
    fake.SetThreadId(7);
    for (ULONG i = 1; i <= 3; i++) {
        AddView(i, "\\QUEUES\\V" + std::to_string(i), {{"<", 0, 10}});
    }
    // The counter is raised before a block is stamped: if it stands at 0 here, the three blocks
    // carry 1, 2 and 3.
    ULONG before = Seg().ulSequence;
    EXPECT_EQ(Send(5, "hello"), 3u);
    auto writes = fake.QueueWrites();
    ASSERT_EQ(writes.size(), 3u);
    for (ULONG i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const auto &w = writes[i];
        // Views are served in the order in which they were linked, so the write at position 0 goes
        // to V1.
        EXPECT_EQ(w.queue, "\\QUEUES\\V" + std::to_string(i + 1));
        EXPECT_EQ(w.request, 0u);
        EXPECT_EQ(w.priority, 0u);
        // The header takes 32 bytes and the text follows it with its terminator: "hello" is 5 + 1
        // bytes, which makes 38.
        EXPECT_EQ(w.length, 32u + 6u);
        auto *b = reinterpret_cast<const VELT_MESSAGE_BLOCK *>(w.address);
        EXPECT_EQ(b->ulSequence, before + 1 + i);
        EXPECT_EQ(b->ulPid, kTracerPid);
        EXPECT_EQ(b->ulTid, 7u);
        EXPECT_EQ(b->ucHours, 13);
        EXPECT_EQ(b->ucMinutes, 45);
        EXPECT_EQ(b->ucSeconds, 57);
        EXPECT_EQ(b->ucHundredths, 12);
        EXPECT_EQ(b->abZero[0] | b->abZero[1] | b->abZero[2], 0);
        EXPECT_STREQ(reinterpret_cast<const char *>(b) + 32, "hello");
        // Given to the viewer for reading, and no longer held by the sender.
        EXPECT_THAT(fake.Holders(b), ElementsAre(kViewerPid));
    }
    for (const auto &g : fake.Gives()) {
        EXPECT_EQ(g.pid, kViewerPid);
        EXPECT_EQ(g.flags, PAG_READ);
    }
}

TEST_F(Delivery, RemovingAViewRelinksTheOthers) {
    std::vector<VELT_VIEW_RECORD *> v;
    for (ULONG i = 1; i <= 3; i++) {
        v.push_back(AddView(i, "\\QUEUES\\V" + std::to_string(i), {{"<", 0, 10}}));
    }
    // Taking out the first view must move the anchor itself, whereas the later removals change the
    // link of the view before. The running flag stays set as long as a view is left.
    RemoveView(v[0]);
    EXPECT_THAT(Views(), ElementsAre(v[1], v[2]));
    EXPECT_EQ(Seg().fVeltRunning, 1u);
    RemoveView(v[2]);
    EXPECT_THAT(Views(), ElementsAre(v[1]));
    AddView(4, "\\QUEUES\\V4", {{"<", 0, 10}});
    // The list is now v[1] and V4. V5 goes behind them, which puts V4 in the middle for the
    // removal that follows.
    auto *v4 = Views()[1];
    AddView(5, "\\QUEUES\\V5", {{"<", 0, 10}});
    RemoveView(v4);
    ASSERT_EQ(Views().size(), 2u);
    // Links are stored as addresses in a ULONG, not as pointers, so the comparison goes through
    // ToAddr.
    EXPECT_EQ(Views()[0]->ulNext, ToAddr(Views()[1])) << "the first is linked to the third";
    RemoveView(Views()[0]);
    // The same expression names a different view the second time, because the former second view
    // has moved to the front. This empties the list, and the running flag must drop with it.
    RemoveView(Views()[0]);
    EXPECT_EQ(Seg().fVeltRunning, 0u);
    EXPECT_EQ(fake.MutexCount(Seg().hmtxShared), 0u);
}

// ---- The send errors ------------------------------------------------------

struct SendError {
    const char *name;
    // Arms the fault on the view (queue "\QUEUES\V1", one filter "<" 0..10).
    std::function<void(Delivery &, FakePlatform &, VELT_VIEW_RECORD *)> arm;
    // Rows about the event need VELT_VIEW_ACK here, since without it a delivery neither opens the
    // event nor waits on it and the armed fault would not be reached.
    ULONG flags;
    const char *popup; // null: none
    bool viewStaysAfterC;
    // True for the two failed waits, because the block is already in the queue when the sender
    // begins to wait. The view is still removed, but its message is not taken back.
    bool deliveredAfterC;
    bool secondViewGetsItsMessage = true; // the next view in the list, of the same viewer
};

class SendErrors : public Delivery, public ::testing::WithParamInterface<SendError> {};

// After C a view is removed when its queue or event cannot be opened, when the write fails with
// 337 again after a reconnection, or when its acknowledgement fails. It stays after a failed
// allocation, a failed give or another write error.
const SendError kSendErrors[] = {
    {"alloc",
     [](Delivery &, FakePlatform &f, VELT_VIEW_RECORD *) {
         // The code matters, not just the failing call: ERROR_NOT_ENOUGH_MEMORY from the same
         // entry counts as an obstacle, which drops the message without a popup.
         f.Fail(Entry::DosAllocSharedMem, 1, ERROR_INVALID_PARAMETER);
     },
     0, "VELT SendError (DosAllocShar..)", true, false, false}, // the broadcast ends
    {"open queue", [](Delivery &, FakePlatform &f, VELT_VIEW_RECORD *) { f.CloseQueue("\\QUEUES\\V1"); }, 0,
     "VELT SendError (DosOpenQueue)", false, false},
    {"open event",
     [](Delivery &, FakePlatform &f, VELT_VIEW_RECORD *) { f.Fail(Entry::DosOpenEventSem, 1, ERROR_INVALID_HANDLE); },
     VELT_VIEW_ACK, "VELT SendError (DosOpenEventSem)", false, false},
    {"give",
     [](Delivery &, FakePlatform &f, VELT_VIEW_RECORD *) { f.Fail(Entry::DosGiveSharedMem, 1, ERROR_ACCESS_DENIED); },
     0, "VELT SendError (DosGiveShar.)", true, false},
    {"give again after 303",
     [](Delivery &, FakePlatform &f, VELT_VIEW_RECORD *) {
         // The first 303 makes the sender reconnect and give again without asking. The second call
         // has to fail too before the popup appears.
         f.Fail(Entry::DosGiveSharedMem, 1, ERROR_INVALID_PROCID);
         f.Fail(Entry::DosGiveSharedMem, 2, ERROR_INVALID_PROCID);
     },
     0, "VELT SendError (DosGiveShar.)", true, false},
    {"viewer ended (303, no queue to reopen)",
     [](Delivery &d, FakePlatform &f, VELT_VIEW_RECORD *) {
         // With the handles open, the next send gets as far as the give, which fails with 303. The
         // reconnection then finds no queue, so the popup names DosOpenQueue and not the give. The
         // second view belongs to the same viewer and fares the same.
         d.Send(); // handles open
         f.EndProcess(kViewerPid);
     },
     0, "VELT SendError (DosOpenQueue)", false, false, false},
    {"write",
     [](Delivery &, FakePlatform &f, VELT_VIEW_RECORD *) {
         f.Fail(Entry::DosWriteQueueWithin, 1, ERROR_INVALID_PARAMETER);
     },
     0, "VELT SendError (DosWriteQueue)", true, false},
    {"write again after 337",
     [](Delivery &, FakePlatform &f, VELT_VIEW_RECORD *) {
         // One 337 is cured by reopening the queue. The queue still exists here, so the reopening
         // works and the second write has to fail as well.
         f.Fail(Entry::DosWriteQueueWithin, 1, ERROR_QUE_INVALID_HANDLE);
         f.Fail(Entry::DosWriteQueueWithin, 2, ERROR_QUE_INVALID_HANDLE);
     },
     0, "VELT SendError (DosWriteQueue)", false, false},
    {"queue closed (337, no queue to reopen)",
     [](Delivery &d, FakePlatform &f, VELT_VIEW_RECORD *) {
         // Sending first moves the failure from the open to the write: the kept handle is refused
         // with 337, and reopening by name finds nothing.
         d.Send(); // handles open
         f.CloseQueue("\\QUEUES\\V1");
     },
     0, "VELT SendError (DosOpenQueue)", false, false},
    {"acknowledgement not posted", [](Delivery &, FakePlatform &, VELT_VIEW_RECORD *) {}, VELT_VIEW_ACK,
     "VELT SendError (DosWaitSem)", false, true},
    {"acknowledgement wait fails",
     [](Delivery &, FakePlatform &f, VELT_VIEW_RECORD *) { f.Fail(Entry::DosWaitEventSem, 1, ERROR_INVALID_HANDLE); },
     VELT_VIEW_ACK, "VELT SendError (DosWaitSem)", false, true},
};

TEST_P(SendErrors, AfterCTheTracedProgramGoesOn) {
    const SendError &e = GetParam();
    auto *view = AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}}, e.flags);
    auto *second = AddView(2, "\\QUEUES\\V2", {{"<", 0, 10}});
    e.arm(*this, fake, view);
    // Counted after arming, because some rows send a message of their own there, which must not be
    // taken for the one under test.
    size_t writesBefore = Blocks("\\QUEUES\\V1").size();
    size_t secondBefore = Blocks("\\QUEUES\\V2").size();
    // Two answers are needed when the viewer has ended, since both of its views then raise a
    // popup. In that case the loop below sees two equal texts.
    fake.ScriptKeys("cc");
    Send();
    std::vector<std::string> popups = PopupMessages();
    ASSERT_FALSE(popups.empty());
    for (const std::string &p : popups) {
        EXPECT_EQ(p, e.popup);
    }
    EXPECT_TRUE(fake.Exits().empty());
    std::vector<VELT_VIEW_RECORD *> views = Views();
    EXPECT_EQ(std::find(views.begin(), views.end(), view) != views.end(), e.viewStaysAfterC);
    EXPECT_EQ(Blocks("\\QUEUES\\V1").size() - writesBefore, e.deliveredAfterC ? 1u : 0u);
    if (!e.viewStaysAfterC) {
        // View index 1 uses slot 0 of the handle tables, so a slot is the index less one.
        EXPECT_EQ(Proc().ahq[0], 0u) << "a removed view's handles are closed";
        EXPECT_EQ(Proc().ahevAck[0], 0u);
    }
    EXPECT_EQ(Blocks("\\QUEUES\\V2").size() - secondBefore, e.secondViewGetsItsMessage ? 1u : 0u);
    EXPECT_EQ(fake.MutexCount(Seg().hmtxShared), 0u) << "the lock is released";
    // No block is left behind by the sender.
    for (const auto &g : fake.Gives()) {
        // Goes through the blocks that were given to somebody and asks who still holds them. The
        // sender has to drop its own hold whether or not the write succeeded, or the traced
        // program would gather blocks with each failure.
        for (PID holder : fake.Holders(reinterpret_cast<void *>(g.address))) {
            EXPECT_NE(holder, kTracerPid);
        }
    }
    (void)second;
    (void)view;
}

TEST_P(SendErrors, AnyOtherKeyEndsTheProcessWith999) {
    const SendError &e = GetParam();
    auto *view = AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}}, e.flags);
    e.arm(*this, fake, view);
    fake.ScriptKeys("\x1b");
    // The fake platform throws ProcessExit where a real process would end, so the test can look at
    // the action, the result and the popups afterwards. Coming back from Send is itself the
    // failure.
    try {
        Send();
        ADD_FAILURE() << "the process went on";
    } catch (const ProcessExit &x) {
        EXPECT_EQ(x.action, EXIT_PROCESS);
        EXPECT_EQ(x.result, 999u);
    }
    ASSERT_FALSE(PopupMessages().empty());
    EXPECT_EQ(PopupMessages().back(), e.popup);
}

INSTANTIATE_TEST_SUITE_P(Rows, SendErrors, ::testing::ValuesIn(kSendErrors),
                         [](const ::testing::TestParamInfo<SendError> &row) {
                             std::string n;
                             for (const char *p = row.param.name; *p; p++) {
                                 // GoogleTest accepts only letters, digits and underscores in a
                                 // parameter name and wants the names distinct: "open queue"
                                 // becomes open_queue. The cast is needed because isalnum is
                                 // undefined for a negative char.
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return n;
                         });

// What a stopped viewer, a stuck lock or used-up blocks leave a send with is
// no send error: the message is dropped and counted for its view, and the
// next view still gets its own.
TEST_F(Delivery, ObstaclesDropTheMessageWithoutAPopupAndCountIt) {
    struct Row {
        const char *name;
        Entry entry;
        APIRET rc;
        bool secondGetsIt;
    };
    const Row rows[] = {
        {"viewer takes nothing", Entry::DosWriteQueueWithin, ERROR_QUE_NO_MEMORY, true},
        {"queue lock stuck", Entry::DosWriteQueueWithin, ERROR_SEM_BUSY, true},
        {"blocks used up", Entry::DosAllocSharedMem, ERROR_NOT_ENOUGH_MEMORY, false},
        {"block lock stuck", Entry::DosGiveSharedMem, ERROR_TIMEOUT, true},
    };
    auto *view = AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    AddView(2, "\\QUEUES\\V2", {{"<", 0, 10}});
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The loss counters are indexed by the view index itself, unlike the handle tables, where
        // view 1 sits in slot 0.
        ULONG lost1 = Seg().loss.aulLost[1], lost2 = Seg().loss.aulLost[2];
        size_t second = Blocks("\\QUEUES\\V2").size();
        size_t live = fake.LiveBlocks();
        fake.Fail(row.entry, 1, row.rc);
        Send();
        // The block of a served view stays live because no viewer frees it here, hence 1. A block
        // whose give or write failed must be freed by the sender, or the difference would be 2.
        EXPECT_EQ(fake.LiveBlocks() - live, row.secondGetsIt ? 1u : 0u) << "a block that reached no viewer is nobody's";
        EXPECT_THAT(PopupMessages(), IsEmpty());
        EXPECT_EQ(Views().size(), 2u);
        EXPECT_EQ(Blocks("\\QUEUES\\V2").size() - second, row.secondGetsIt ? 1u : 0u);
        // The list is newest first: view 2 is served before view 1.
        EXPECT_EQ(Seg().loss.aulLost[1] - lost1 + Seg().loss.aulLost[2] - lost2, row.secondGetsIt ? 1u : 2u);
        EXPECT_EQ(fake.MutexCount(Seg().hmtxShared), 0u);
    }
    EXPECT_EQ(Seg().loss.ulMagic, VELT_LOSS_MAGIC);
    (void)view;
}

TEST_F(Delivery, AQueueClosedAndOpenAgainGetsTheMessageAfterOneReconnection) {
    AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    ASSERT_EQ(Send(), 1u);
    HQUEUE old = Proc().ahq[0];
    // A single 337 stands for a queue that was closed and opened again. The sender reopens it by
    // name and repeats the write, so the second message arrives without a popup and through a new
    // handle.
    fake.Fail(Entry::DosWriteQueueWithin, 1, ERROR_QUE_INVALID_HANDLE);
    Send();
    EXPECT_THAT(PopupMessages(), IsEmpty());
    EXPECT_EQ(Blocks("\\QUEUES\\V1").size(), 2u);
    EXPECT_NE(Proc().ahq[0], old);
    EXPECT_EQ(Views().size(), 1u);
}

TEST_F(Delivery, AReopenedQueueOfAnotherOwnerIsGivenTheBlock) {
    AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    ASSERT_EQ(Send(), 1u);
    // The viewer's successor owns the queue now; the old handle is dead.
    fake.CloseQueue("\\QUEUES\\V1");
    // The name is the same but the owner is new. Reopening must therefore also fetch the owner's
    // process id, and the block has to be given a second time, as access granted to the old owner
    // does not help the new one.
    fake.AddQueue("\\QUEUES\\V1", kViewerPid + 1);
    fake.Fail(Entry::DosWriteQueueWithin, 1, ERROR_QUE_INVALID_HANDLE);
    Send();
    auto blocks = Blocks("\\QUEUES\\V1");
    ASSERT_EQ(blocks.size(), 2u);
    // Both processes hold the block, because it was given to the old owner before the write failed
    // and to the new one after the reconnection.
    EXPECT_THAT(fake.Holders(blocks[1]), ElementsAre(kViewerPid, kViewerPid + 1));
    EXPECT_EQ(Proc().pidViewer, kViewerPid + 1);
}

// A process that reads its own views holds each block once, as sender and as
// reader: the sender's part must not take the reader's access away.
TEST_F(Delivery, AProcessThatIsItsOwnViewerKeepsTheBlockForReading) {
    // The last argument keeps AddView from setting up a queue, so that the next line can make one
    // owned by the tracer itself.
    auto *view = AddView(1, "\\QUEUES\\SELF", {{"<", 0, 10}}, 0, false);
    fake.AddQueue("\\QUEUES\\SELF", kTracerPid);
    ASSERT_EQ(Send(5, "to myself"), 1u);
    auto blocks = Blocks("\\QUEUES\\SELF");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_THAT(fake.Holders(blocks[0]), ElementsAre(kTracerPid));
    EXPECT_STREQ(reinterpret_cast<const char *>(blocks[0]) + 32, "to myself");
    // That freeing succeeds shows the reader's access outlived the send. Had the sender released
    // the block after queuing it, as it does for a foreign viewer, nothing would be left to free.
    EXPECT_EQ(api().DosFreeMem(const_cast<VELT_MESSAGE_BLOCK *>(blocks[0])), NO_ERROR) << "the reader frees it";
    // A message that is not queued is still given up.
    fake.Fail(Entry::DosWriteQueueWithin, 1, ERROR_QUE_NO_MEMORY);
    fake.ScriptKeys("c");
    size_t live = fake.LiveBlocks();
    Send();
    EXPECT_EQ(fake.LiveBlocks(), live);
    (void)view;
}

TEST_F(Delivery, AViewerThatEndedIsRemovedAtTheFirstDeliveryAndTheFlagDrops) {
    AddView(1, "\\QUEUES\\V1", {{"<", 0, 10}});
    ASSERT_EQ(Send(), 1u);
    fake.EndProcess(kViewerPid);
    fake.ScriptKeys("c");
    // The kept handles make this send fail at the give, and C answers the popup. Removing the last
    // view also clears the flag, so the send after it finds no view and allocates nothing.
    Send();
    EXPECT_THAT(Views(), IsEmpty());
    EXPECT_EQ(Seg().fVeltRunning, 0u);
    unsigned allocs = fake.Calls(Entry::DosAllocSharedMem);
    EXPECT_EQ(Send(), 0u);
    EXPECT_EQ(fake.Calls(Entry::DosAllocSharedMem), allocs);
}

TEST_F(Delivery, AnAcknowledgementInTimeKeepsTheViewAndResetsTheEvent) {
    auto *view = AddView(1, "\\QUEUES\\ACK", {{"<", 0, 10}}, VELT_VIEW_ACK);
    HEV hev = view->hevAck;
    // The post comes from within the queue write, before the sender starts to wait, so the wait is
    // satisfied at once and does not run into its time limit.
    fake.OnQueueWrite([&](const veltplat::fake::QueueWrite &) { fake.PostEvent(hev); });
    EXPECT_EQ(Send(), 1u);
    EXPECT_EQ(Send(), 1u);
    EXPECT_THAT(PopupMessages(), IsEmpty());
    EXPECT_EQ(Views().size(), 1u);
    // Two sends brought two posts. Zero shows they were reset, as a post left over would let the
    // next wait return before the viewer had read its message.
    EXPECT_EQ(fake.EventPosts(hev), 0u);
    EXPECT_EQ(fake.Calls(Entry::DosOpenEventSem), 1u) << "opened once, at the first delivery";
}

// The popups of the opens and of the wait are shown only while the flag is
// set; otherwise the failure goes as after C.
TEST_F(Delivery, WithoutARunningViewerOpenAndWaitFailQuietly) {
    auto *view = AddView(1, "\\QUEUES\\GONE", {{"<", 0, 10}}, VELT_VIEW_ACK, false);
    // Takes the view off the list while the test goes on using its pointer, so the calls below
    // meet a record that no longer belongs to a running viewer.
    SetViewAnchorPtr(nullptr, VELT_GUARD);
    EXPECT_FALSE(OpenViewHandles(view));
    fake.AddQueue("\\QUEUES\\GONE", kViewerPid);
    // The queue exists now, so the open gets one step further and fails at the event. The fault
    // covers one call, which is why the same call succeeds three lines on.
    fake.Fail(Entry::DosOpenEventSem, 1, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(OpenViewHandles(view));
    EXPECT_EQ(Proc().ahq[0], 0u) << "the queue opened first is closed again";
    EXPECT_TRUE(OpenViewHandles(view));
    EXPECT_FALSE(WaitForAcknowledgement(view));
    EXPECT_THAT(PopupMessages(), IsEmpty());
    EXPECT_TRUE(fake.Exits().empty());
    CloseViewHandles(view);
}

TEST_F(Delivery, AViewIndexGivenToAnotherQueueIsNotServedByTheOldHandles) {
    auto *old = AddView(1, "\\QUEUES\\OLD", {{"<", 0, 10}});
    ASSERT_EQ(Send(), 1u);
    // The viewer unlinks the view but keeps its queue, and links another
    // view of another queue under the same index.
    ASSERT_EQ(LockSharedMem(VELT_GUARD), NO_ERROR);
    SetViewAnchorPtr(nullptr, VELT_GUARD);
    // Unlinking does not free the record, so it goes back to the heap separately, under the same
    // lock. The next record may take its place, which leaves neither address nor index to tell the
    // two views apart.
    api().DosSubFreeMem(GetAddressOfViewList(VELT_GUARD), old, old->cbRecord);
    UnlockSharedMem(VELT_GUARD);
    AddView(1, "\\QUEUES\\NEW", {{"<", 0, 10}});
    ASSERT_EQ(Send(), 1u);
    // Index 1 still has the open handle of the OLD queue in its slot. The second message must go
    // to NEW, so the old queue stays at one block although it is still open.
    EXPECT_EQ(Blocks("\\QUEUES\\OLD").size(), 1u);
    EXPECT_EQ(Blocks("\\QUEUES\\NEW").size(), 1u);
}

// View records that another process spoilt: none is used as an index, none
// gets a message, and the walk never leaves the heap.
TEST_F(Delivery, UnsoundViewRecordsReceiveNothing) {
    // Index 0 would lead to slot -1, as view 1 uses slot 0. The record is made with one filter, so
    // a count of 2 already points past its end, and filling all 260 bytes leaves no terminator to
    // stop at.
    struct Case {
        const char *name;
        std::function<void(VELT_VIEW_RECORD *)> spoil;
    } cases[] = {
        {"index 0", [](VELT_VIEW_RECORD *v) { v->ulIndex = 0; }},
        {"index 33", [](VELT_VIEW_RECORD *v) { v->ulIndex = 33; }},
        {"index 2^32-1", [](VELT_VIEW_RECORD *v) { v->ulIndex = 0xFFFFFFFF; }},
        {"filter count 2^32-1", [](VELT_VIEW_RECORD *v) { v->ulFilters = 0xFFFFFFFF; }},
        {"filter count beyond the record", [](VELT_VIEW_RECORD *v) { v->ulFilters = 2; }},
        {"size below the header", [](VELT_VIEW_RECORD *v) { v->cbRecord = 12; }},
        {"size beyond the heap", [](VELT_VIEW_RECORD *v) { v->cbRecord = 0xFFFFFF00; }},
        {"unterminated queue name", [](VELT_VIEW_RECORD *v) { std::memset(v->szQueueName, 'Q', 260); }},
        {"unterminated pattern",
         [](VELT_VIEW_RECORD *v) {
             VELT_FILTER_ENTRY *e = VeltViewFilter(v, 0);
             std::memset(e->szPattern, 'C', 260);
             e->szPattern[0] = 'C';
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The filter names the tracer's own path and the level lies in 0..10, so this view would
        // be served if it were sound. What keeps the message away is the spoiling alone.
        auto *view = AddView(1, "\\QUEUES\\BAD", {{"C:\\APPS\\TRACER.EXE", 0, 10}});
        c.spoil(view);
        unsigned allocs = fake.Calls(Entry::DosAllocSharedMem);
        EXPECT_EQ(Send(), 0u);
        EXPECT_EQ(fake.Calls(Entry::DosAllocSharedMem), allocs);
        EXPECT_THAT(Blocks("\\QUEUES\\BAD"), IsEmpty());
        EXPECT_THAT(PopupMessages(), IsEmpty());
        SetViewAnchorPtr(nullptr, VELT_GUARD);
        fake.CloseQueue("\\QUEUES\\BAD");
    }
    // A view whose index goes bad after it was found: the calls that take a
    // view use no slot of it, and the block still goes back.
    fake.ScriptKeys("cccccc"); // the failed wait asks, as any failed wait does
    for (ULONG index : {0u, 33u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        auto *view = AddView(1, "\\QUEUES\\LATE", {{"<", 0, 10}}, VELT_VIEW_ACK);
        // A copy of the whole state, not of one slot, because a bad index could lead a write to
        // any place in the tables.
        ProcessState before = Proc();
        view->ulIndex = index;
        EXPECT_FALSE(OpenViewHandles(view));
        CloseViewHandles(view);
        EXPECT_FALSE(WaitForAcknowledgement(view));
        VELT_MESSAGE_BLOCK *block = AllocMessageBlock(64);
        ASSERT_NE(block, nullptr);
        ULONG ulStallLeft = kStallBound;
        bool fLost = false;
        EXPECT_TRUE(DeliverMessage(block, view, ulStallLeft, fLost));
        EXPECT_THAT(fake.Holders(block), IsEmpty());
        EXPECT_EQ(std::memcmp(&before, &Proc(), sizeof before), 0) << "no handle table changed";
        EXPECT_THAT(Blocks("\\QUEUES\\LATE"), IsEmpty());
        SetViewAnchorPtr(nullptr, VELT_GUARD);
        fake.CloseQueue("\\QUEUES\\LATE");
    }

    // Links that leave the heap end the walk.
    auto *good = AddView(2, "\\QUEUES\\GOOD", {{"<", 0, 10}});
    // One record's size below the base, so the record would end exactly where the heap begins.
    good->ulNext = Seg().ulHeapBase - static_cast<ULONG>(sizeof(VELT_VIEW_RECORD)); // below the heap
    EXPECT_EQ(Send(), 1u);
    good->ulNext = Seg().ulHeapBase + 0x40000 - 8; // a record that would run past the heap's end
    EXPECT_EQ(Send(), 1u);
    good->ulNext = ToAddr(good); // a circle
    // The result of 1 shows two things: the walk comes to an end, and the view is not served again
    // each time the circle leads back to it.
    EXPECT_EQ(Send(), 1u);

    // The viewer's own walks end there too, also at a link to nowhere.
    VELT_VIEW_RECORD other{};
    // The three links lie below the heap, at the first byte past its end, and inside it but
    // misaligned.
    for (ULONG next : {ULONG{0x10}, Seg().ulHeapBase + VELT_HEAP_SIZE, Seg().ulHeapBase + 2}) {
        SCOPED_TRACE(next);
        good->ulNext = next;
        // VeltViewInList is called with the lock held, VeltUnlinkView below after its release. The
        // good view is found although its link is bad, since it is met before that link is
        // followed.
        ASSERT_EQ(LockSharedMem(VELT_GUARD), NO_ERROR);
        EXPECT_EQ(VeltViewInList(&other), 0u);
        EXPECT_EQ(VeltViewInList(good), 1u);
        UnlockSharedMem(VELT_GUARD);
        VELT_VIEWER_VIEW unknown{&other, 0, 0, 0, 0};
        EXPECT_EQ(VeltUnlinkView(&unknown), 0u);
    }
}

} // namespace
} // namespace velt::test
