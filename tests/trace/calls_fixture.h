// A traced process over the test platform, with views of a viewer in the
// same process: the fake's queues belong to the process that creates them.
#pragma once

#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "state.h"
#include "velt_viewer.h"
#include "veltplat_fake.hpp"

namespace calls {

inline constexpr const char *kProgram = "/opt/app/bin/ledger";

// One message as the viewer took it.
struct Message {
    VELT_MESSAGE_BLOCK header;
    std::string payload; // cbPayload bytes
    ULONG cbElement;     // the queue element's length
};

class TracedProcess : public ::testing::Test {
protected:
    void SetUp() override {
        velt::ResetProcessForTest();
        fake.SetProcessId(1200);
        fake.SetModulePath(kProgram);
        ASSERT_EQ(velt::LibraryEntry(0x51, 0), 1u);
    }

    void TearDown() override {
        for (VELT_VIEWER_VIEW &v : views) {
            VeltDestroyView(&v);
        }
        fake.SetExitThrows(false);
        fake.RunExitList();
        velt::ResetProcessForTest();
    }

    // Links a view with one filter entry; it becomes the first in the list.
    VELT_VIEWER_VIEW &AddView(ULONG ulLow, ULONG ulHigh, const char *pszPattern = "<", ULONG flFlags = 0) {
        VELT_FILTER_ENTRY entry{};
        VeltCopyField(entry.szPattern, VELT_PATH_SIZE, pszPattern);
        entry.ulLowLevel = ulLow;
        entry.ulHighLevel = ulHigh;
        std::string queue = "\\QUEUES\\VIEW" + std::to_string(views.size() + 1);
        VELT_VIEWER_VIEW v{};
        EXPECT_EQ(VeltCreateView(&v, queue.c_str(), flFlags, 1, &entry), NO_ERROR);
        views.push_back(v);
        return views.back();
    }

    // Everything waiting in the view's queue; each block is freed.
    std::vector<Message> Take(const VELT_VIEWER_VIEW &v) {
        std::vector<Message> out;
        VELT_MESSAGE_BLOCK *block = nullptr;
        ULONG cb = 0;
        while (VeltReadMessage(&v, &block, &cb, SEM_IMMEDIATE_RETURN) == NO_ERROR) {
            Message m{*block, std::string(reinterpret_cast<const char *>(VeltPayload(block)), block->cbPayload), cb};
            out.push_back(m);
            VeltFreeMessage(block);
        }
        return out;
    }

    size_t Sent() const { return fake.QueueWrites().size(); }

    HMTX SharedLock() const { return velt::Seg().hmtxShared; }

    veltplat::fake::FakePlatform fake;
    std::deque<VELT_VIEWER_VIEW> views;
};

} // namespace calls
