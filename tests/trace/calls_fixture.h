// A traced process over the test platform, and the viewer of the fake's
// fixture (fake_support.h): its views here have one filter entry each, and
// the test takes the blocks they were given.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fake_support.h"
#include "state.h"
#include "velt_viewer.h"
#include "veltplat_fake.hpp"

namespace calls {

inline constexpr const char *kProgram = "/opt/app/bin/ledger";
inline constexpr PID kTracerPid = 1200;
inline constexpr PID kViewerPid = 1900;

// One message as the viewer took it.
struct Message {
    VELT_MESSAGE_BLOCK header;
    std::string payload; // cbPayload bytes
    ULONG cbElement;     // the queue element's length
};

struct View {
    VELT_VIEW_RECORD *record;
    std::string queue;
    size_t taken; // messages of the queue already taken
};

// The played viewer of the fake, over a process that is attached for the
// whole test and ends with it.
class TracedProcess : public velt::test::FakeTest {
protected:
    TracedProcess() : FakeTest(kTracerPid, kProgram, kViewerPid) {}

    void SetUp() override { ASSERT_EQ(velt::LibraryEntry(0x51, 0), 1u); }

    void TearDown() override {
        fake.SetExitThrows(false);
        fake.RunExitList();
        velt::ResetProcessForTest();
    }

    // Links a view with one filter entry, last in the list.
    View &AddView(ULONG ulLow, ULONG ulHigh, const char *pszPattern = "<", ULONG flFlags = 0) {
        auto index = static_cast<ULONG>(views.size() + 1);
        std::string queue = "\\QUEUES\\VIEW" + std::to_string(index);
        VELT_VIEW_RECORD *record = FakeTest::AddView(index, queue, {{pszPattern, ulLow, ulHigh}}, flFlags);
        views.push_back(View{record, queue, 0});
        return views.back();
    }

    // The messages written to the view's queue since the last look; the viewer
    // gives up each block it has read.
    std::vector<Message> Take(View &v) {
        std::vector<Message> out;
        size_t seen = 0;
        fake.SetProcessId(kViewerPid);
        for (const auto &w : fake.QueueWrites()) {
            if (w.queue != v.queue || seen++ < v.taken) {
                continue;
            }
            auto *block = reinterpret_cast<VELT_MESSAGE_BLOCK *>(w.address);
            out.push_back(Message{
                *block, std::string(reinterpret_cast<const char *>(VeltPayload(block)), block->cbPayload), w.length});
            EXPECT_EQ(block->ulPid, kTracerPid);
            fake.Api().DosFreeMem(block);
        }
        fake.SetProcessId(kTracerPid);
        v.taken = seen;
        return out;
    }

    size_t Sent() const { return fake.QueueWrites().size(); }

    HMTX SharedLock() const { return velt::Seg().hmtxShared; }

    std::deque<View> views;
};

} // namespace calls
