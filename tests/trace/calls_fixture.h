// A traced process over the test platform, and a viewer played by the test
// under a process id of its own: its queues, its view records in the shared
// heap, and the blocks it is given.
#pragma once

#include <cstdio>
#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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

class TracedProcess : public ::testing::Test {
protected:
    void SetUp() override {
        velt::ResetProcessForTest();
        fake.SetProcessId(kTracerPid);
        fake.SetModulePath(kProgram);
        fake.AddLiveProcess(kViewerPid);
        ASSERT_EQ(velt::LibraryEntry(0x51, 0), 1u);
    }

    void TearDown() override {
        fake.SetExitThrows(false);
        fake.RunExitList();
        velt::ResetProcessForTest();
    }

    // Links a view with one filter entry, last in the list.
    View &AddView(ULONG ulLow, ULONG ulHigh, const char *pszPattern = "<", ULONG flFlags = 0) {
        ULONG cb = VELT_VIEW_RECORD_SIZE(1);
        PVOID pv = nullptr;
        EXPECT_EQ(fake.Api().DosSubAllocMem(GetAddressOfViewList(VELT_GUARD), &pv, cb), NO_ERROR);
        auto *view = static_cast<VELT_VIEW_RECORD *>(pv);
        std::memset(view, 0, cb);
        view->ulIndex = static_cast<ULONG>(views.size() + 1);
        view->cbRecord = cb;
        view->flFlags = flFlags;
        view->ulFilters = 1;
        std::string queue = "\\QUEUES\\VIEW" + std::to_string(view->ulIndex);
        std::snprintf(view->szQueueName, sizeof view->szQueueName, "%s", queue.c_str());
        EXPECT_EQ(VeltSetViewFilter(view, 0, pszPattern, ulLow, ulHigh), NO_ERROR);
        fake.AddQueue(queue, kViewerPid);
        EXPECT_EQ(LockSharedMem(VELT_GUARD), NO_ERROR);
        auto *last = static_cast<VELT_VIEW_RECORD *>(GetViewAnchorPtr(VELT_GUARD));
        if (!last) {
            SetViewAnchorPtr(view, VELT_GUARD);
        } else {
            while (last->ulNext) {
                last = velt::FromAddr<VELT_VIEW_RECORD>(last->ulNext);
            }
            last->ulNext = velt::ToAddr(view);
        }
        EXPECT_EQ(UnlockSharedMem(VELT_GUARD), NO_ERROR);
        views.push_back(View{view, queue, 0});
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

    veltplat::fake::FakePlatform fake;
    std::deque<View> views;
};

} // namespace calls
