// The trace calls of the applications: Tracef, HexTrace, VELT_Ser and
// SetErrorInfo. Each tests the running flag and returns while no viewer runs;
// all other work is out of line, under the guard.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "delivery.h"
#include "guard.h"
#include "state.h"
#include "text_format.h"
#include "velt.h"

namespace velt {
namespace {

constexpr ULONG kTextMessage = VELT_MSG_TEXT;
constexpr ULONG kHexMessage = VELT_MSG_HEX;
constexpr ULONG kCheckMessage = VELT_MSG_CHECK;
// The platform gives no larger block; a longer dump sends what fits.
constexpr ULONG kLargestGiveableBlock = 0x100000;
constexpr ULONG kLargestHexPayload = kLargestGiveableBlock - VELT_HEADER_SIZE;

char *TextPayload(VELT_MESSAGE_BLOCK &block) { return reinterpret_cast<char *>(VeltPayload(&block)); }

// Ends a text that printf-style formatting wrote into the payload: a text
// longer than the payload room is cut so that its terminator is the block's
// last byte. written < 0 (the formatting failed) leaves an empty text.
void EndTextPayload(VELT_MESSAGE_BLOCK &block, ULONG cbBlock, int written) {
    ULONG room = cbBlock - VELT_HEADER_SIZE;
    ULONG length = written < 0 ? 0 : static_cast<ULONG>(written);
    if (length > room - 1) {
        length = room - 1;
    }
    TextPayload(block)[length] = '\0';
    block.cbPayload = length + 1;
}

void SetHeader(VELT_MESSAGE_BLOCK &block, ULONG type, ULONG serial, ULONG level) {
    block.ucType = static_cast<UCHAR>(type);
    block.ulSerial = serial;
    block.ulLevel = level;
}

class TextFiller final : public BlockFiller {
public:
    TextFiller(ULONG level, const char *format, va_list *args) : level_(level), format_(format), args_(args) {}

    // Formatted once, into the first block, from the caller's own values.
    void Fill(VELT_MESSAGE_BLOCK &block, ULONG cbBlock) override {
        SetHeader(block, kTextMessage, 0, level_);
        va_list args;
        va_copy(args, *args_);
        int written = FormatText(TextPayload(block), cbBlock - VELT_HEADER_SIZE, format_, args);
        va_end(args);
        EndTextPayload(block, cbBlock, written);
    }

private:
    ULONG level_;
    const char *format_;
    va_list *args_;
};

class HexFiller final : public BlockFiller {
public:
    HexFiller(ULONG level, const void *data, ULONG cb) : level_(level), data_(data), cb_(cb) {}

    void Fill(VELT_MESSAGE_BLOCK &block, ULONG) override {
        SetHeader(block, kHexMessage, 0, level_);
        if (cb_ != 0) {
            std::memcpy(VeltPayload(&block), data_, cb_); // a bad address faults here, inside the guard
        }
        block.cbPayload = cb_;
    }

private:
    ULONG level_;
    const void *data_;
    ULONG cb_;
};

class CheckNoticeFiller final : public BlockFiller {
public:
    CheckNoticeFiller(const char *function, const char *file, LONG line, ULONG level)
        : function_(function), file_(file), line_(line), level_(level) {}

    // Under the shared-memory lock, once the first view is found: a call that
    // finds none takes no number.
    void Found() override {
        SharedSegment &seg = Seg();
        seg.ulSerial = seg.ulSerial + 1;
        serial_ = seg.ulSerial;
    }

    // The notice's serial number is taken once a view is found, and a call
    // whose text faults has still taken it: its blocks are filled under the lock.
    bool FillsEarly() const override { return false; }

    void Fill(VELT_MESSAGE_BLOCK &block, ULONG cbBlock) override {
        SetHeader(block, kCheckMessage, serial_, level_);
        int written = std::snprintf(TextPayload(block), cbBlock - VELT_HEADER_SIZE, "%s (%s[%ld]) - check", function_,
                                    file_, static_cast<long>(line_));
        EndTextPayload(block, cbBlock, written);
    }

    // Read after the call, also after a caught exception.
    ULONG Serial() const { return serial_; }

private:
    const char *function_;
    const char *file_;
    LONG line_;
    ULONG level_;
    volatile ULONG serial_ = 0;
};

class HandlerNoticeFiller final : public BlockFiller {
public:
    explicit HandlerNoticeFiller(PFNVELTERRORHANDLER handler) : handler_(handler) {}

    void Fill(VELT_MESSAGE_BLOCK &block, ULONG cbBlock) override {
        SetHeader(block, kTextMessage, 0, 0);
        int written =
            std::snprintf(TextPayload(block), cbBlock - VELT_HEADER_SIZE,
                          "SetExceptionInfo, critical error handler [%p]", reinterpret_cast<void *>(handler_));
        EndTextPayload(block, cbBlock, written);
    }

private:
    PFNVELTERRORHANDLER handler_;
};

struct BroadcastWork {
    ULONG ulLevel;
    ULONG cbBlock;
    BlockFiller *pFiller;
    BroadcastNotes *pNotes;
};

void RunBroadcast(void *pv) {
    BroadcastWork &work = *static_cast<BroadcastWork *>(pv);
    Broadcast(Proc().szModulePath, work.ulLevel, work.cbBlock, *work.pFiller, *work.pNotes);
}

// The common frame of the trace calls: the broadcast under the guard.
void GuardedBroadcast(ULONG ulLevel, ULONG cbBlock, BlockFiller &filler) {
    BroadcastNotes notes;
    BroadcastWork work{ulLevel, cbBlock, &filler, &notes};
    RunGuarded(RunBroadcast, &work, notes);
}

// The calls past their test of the running flag, out of line so that the
// test is all the exports cost while no viewer runs.

__attribute__((noinline)) void SendText(ULONG ulLevel, const char *pszFormat, va_list *args) {
    TextFiller filler(ulLevel, pszFormat, args);
    GuardedBroadcast(ulLevel, VELT_TEXT_BLOCK_SIZE, filler);
}

__attribute__((noinline)) void SendHex(ULONG ulLevel, const void *pvData, ULONG cbData) {
    ULONG cbSend = cbData < kLargestHexPayload ? cbData : kLargestHexPayload;
    HexFiller filler(ulLevel, pvData, cbSend);
    GuardedBroadcast(ulLevel, cbSend + VELT_HEADER_SIZE, filler);
}

__attribute__((noinline)) ULONG SendCheckNotice(const char *pszFunction, const char *pszSourceFile, LONG lLine,
                                                ULONG ulLevel) {
    CheckNoticeFiller filler(pszFunction, pszSourceFile, lLine, ulLevel);
    GuardedBroadcast(ulLevel, VELT_TEXT_BLOCK_SIZE, filler);
    return filler.Serial();
}

__attribute__((noinline)) void SendHandlerNotice(PFNVELTERRORHANDLER handler) {
    HandlerNoticeFiller filler(handler);
    GuardedBroadcast(0, VELT_TEXT_BLOCK_SIZE, filler);
}

} // namespace
} // namespace velt

extern "C" {

VELT_API void Tracef(uint32_t ulLevel, const char *pszFormat, ...) {
    if (!velt::Running()) {
        return;
    }
    va_list args;
    va_start(args, pszFormat);
    velt::SendText(ulLevel, pszFormat, &args);
    va_end(args);
}

VELT_API void HexTrace(uint32_t ulLevel, const void *pvData, uint32_t cbData) {
    if (!velt::Running()) {
        return;
    }
    velt::SendHex(ulLevel, pvData, cbData);
}

VELT_API uint32_t VELT_Ser(const char *pszFunction, const char *pszSourceFile, int32_t lLine, uint32_t ulLevel) {
    if (!velt::Running()) {
        return 0;
    }
    return velt::SendCheckNotice(pszFunction, pszSourceFile, lLine, ulLevel);
}

VELT_API void SetErrorInfo(PFNVELTERRORHANDLER pfnHandler) {
    // Stored whether or not a viewer runs; the checked calls read it on any thread.
    std::atomic_ref<PFNVELTERRORHANDLER>(velt::Proc().pfnErrorHandler).store(pfnHandler, std::memory_order_release);
    if (!velt::Running()) {
        return;
    }
    velt::SendHandlerNotice(pfnHandler);
}

} // extern "C"
