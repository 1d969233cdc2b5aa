// Running the trace library's logic over the test platform.
//
// One test process plays every process of the system: a fixture attaches
// "processes" one after another by giving the fake a process id and a module
// path, and keeps each one's per-process state aside while another runs.
// A viewer is played by the test too: it creates queues under a process id of
// its own and links view records into the shared heap, built by hand so that
// a test can give them any content.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "delivery.h"
#include "registry.h"
#include "state.h"
#include "velt_viewer.h"
#include "veltplat_fake.hpp"

namespace velt::test {

using veltplat::fake::Entry;
using veltplat::fake::FakePlatform;
using veltplat::fake::Persist;
using veltplat::fake::ProcessExit;

inline constexpr PID kTracerPid = 100;
inline constexpr PID kViewerPid = 900;
inline constexpr char kTracerPath[] = "C:\\APPS\\TRACER.EXE";

struct Filter {
    std::string pattern;
    ULONG low;
    ULONG high;
};

// Text messages sent by the broadcasts of a test.
class TextFiller final : public BlockFiller {
public:
    explicit TextFiller(std::string text, ULONG level = 5) : text_(std::move(text)), level_(level) {}
    void Found() override { found_++; }
    void Fill(VELT_MESSAGE_BLOCK &block, ULONG cbBlock) override {
        block.ucType = VELT_MSG_TEXT;
        block.ulLevel = level_;
        size_t cb = std::min<size_t>(text_.size() + 1, cbBlock - VELT_HEADER_SIZE);
        std::memcpy(VeltPayload(&block), text_.c_str(), cb);
        block.cbPayload = static_cast<ULONG>(cb);
    }
    unsigned found_ = 0;

private:
    std::string text_;
    ULONG level_;
};

class FakeTest : public ::testing::Test {
public:
    explicit FakeTest(PID tracerPid = kTracerPid, const std::string &tracerPath = kTracerPath,
                      PID viewerPid = kViewerPid)
        : viewerPid_(viewerPid) {
        ResetProcessForTest();
        fake.SetProcessId(tracerPid);
        fake.SetModulePath(tracerPath);
        fake.AddLiveProcess(viewerPid);
    }
    ~FakeTest() override { ResetProcessForTest(); }

    const PLATFORMAPI &api() { return fake.Api(); }

    // Attaches the current fake process; the result of the entry routine.
    ULONG Attach() { return LibraryEntry(2, 0); }

    // Another process of the system: its own id and path, its own state.
    void BecomeProcess(PID pid, const std::string &path) {
        Proc() = ProcessState{};
        fake.SetProcessId(pid);
        fake.SetModulePath(path);
    }

    // The shared segment as the next attach will find it.
    SharedSegment &NextSegment() {
        PVOID pv = nullptr;
        EXPECT_EQ(api().GetSharedSegment(&pv, PLAT_SHARED_SEGMENT_SIZE), NO_ERROR);
        return *static_cast<SharedSegment *>(pv);
    }

    // A view of the played viewer, linked last in the list.
    VELT_VIEW_RECORD *AddView(ULONG index, const std::string &queue, const std::vector<Filter> &filters,
                              ULONG flags = 0, bool createQueue = true) {
        ULONG cb = VELT_VIEW_RECORD_SIZE(filters.size());
        PVOID pv = nullptr;
        EXPECT_EQ(api().DosSubAllocMem(GetAddressOfViewList(VELT_GUARD), &pv, cb), NO_ERROR);
        auto *view = static_cast<VELT_VIEW_RECORD *>(pv);
        std::memset(view, 0, cb);
        view->ulIndex = index;
        view->cbRecord = cb;
        view->flFlags = flags;
        view->ulFilters = static_cast<ULONG>(filters.size());
        std::snprintf(view->szQueueName, sizeof view->szQueueName, "%s", queue.c_str());
        for (size_t i = 0; i < filters.size(); i++) {
            EXPECT_EQ(VeltSetViewFilter(view, static_cast<ULONG>(i), filters[i].pattern.c_str(), filters[i].low,
                                        filters[i].high),
                      NO_ERROR);
        }
        if (flags & VELT_VIEW_ACK) {
            HEV hev = 0;
            EXPECT_EQ(api().DosCreateEventSem(nullptr, &hev, DC_SEM_SHARED, 0), NO_ERROR);
            view->hevAck = hev;
        }
        if (createQueue) {
            fake.AddQueue(queue, viewerPid_);
        }
        Link(view);
        return view;
    }

    void Link(VELT_VIEW_RECORD *view) {
        EXPECT_EQ(LockSharedMem(VELT_GUARD), NO_ERROR);
        auto *last = static_cast<VELT_VIEW_RECORD *>(GetViewAnchorPtr(VELT_GUARD));
        if (!last) {
            SetViewAnchorPtr(view, VELT_GUARD);
        } else {
            while (last->ulNext) {
                last = FromAddr<VELT_VIEW_RECORD>(last->ulNext);
            }
            last->ulNext = ToAddr(view);
        }
        EXPECT_EQ(UnlockSharedMem(VELT_GUARD), NO_ERROR);
    }

    // The views in list order.
    std::vector<VELT_VIEW_RECORD *> Views() {
        std::vector<VELT_VIEW_RECORD *> out;
        for (auto *v = FromAddr<VELT_VIEW_RECORD>(Seg().ulViewAnchor); v; v = FromAddr<VELT_VIEW_RECORD>(v->ulNext)) {
            out.push_back(v);
        }
        return out;
    }

    // The blocks written to a queue, in order.
    std::vector<const VELT_MESSAGE_BLOCK *> Blocks(const std::string &queue) {
        std::vector<const VELT_MESSAGE_BLOCK *> out;
        for (const auto &w : fake.QueueWrites()) {
            if (w.queue == queue) {
                out.push_back(reinterpret_cast<const VELT_MESSAGE_BLOCK *>(w.address));
            }
        }
        return out;
    }

    // One broadcast of a text line at a level, as a trace call makes it.
    ULONG Send(ULONG level = 5, const std::string &text = "line") {
        TextFiller filler(text, level);
        BroadcastNotes notes;
        ULONG n = Broadcast(Proc().szModulePath, level, VELT_TEXT_BLOCK_SIZE, filler, notes);
        EXPECT_FALSE(notes.fLockHeld);
        return n;
    }

    // The popup messages shown, without the frame.
    std::vector<std::string> PopupMessages() {
        std::vector<std::string> out;
        for (const auto &p : fake.Popups()) {
            out.push_back(p.text.size() >= 800 ? p.text.substr(800) : p.text);
        }
        return out;
    }

    FakePlatform fake;

private:
    PID viewerPid_;
};

} // namespace velt::test
