// The view list is written by the viewer's process and read by every tracer:
// whatever bytes it holds, a broadcast must neither write outside the
// library's tables nor walk outside the heap, and a viewer's walk over the
// same list (the one walk both sides share) must end too.
//
// Input: one control byte (the level's low bits, which links are kept raw),
// then the bytes of the records, laid out from the start of a block of the
// heap. A record's link with its top bit set is taken as an offset into that
// block, so that the fuzzer can build lists of several records; any other
// link stays as it is.
#include <cstdint>
#include <cstring>

#include "delivery.h"
#include "state.h"
#include "velt_viewer.h"
#include "veltplat_fake.hpp"

namespace {

constexpr ULONG kBlock = 8192;
constexpr char kPath[] = "C:\\APPS\\TRACER.EXE";

class Filler final : public velt::BlockFiller {
public:
    void Fill(VELT_MESSAGE_BLOCK &block, ULONG) override {
        block.ucType = VELT_MSG_TEXT;
        std::memcpy(VeltPayload(&block), "x", 2);
        block.cbPayload = 2;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) {
        return 0;
    }
    velt::ResetProcessForTest();
    {
        veltplat::fake::FakePlatform fake;
        fake.SetProcessId(100);
        fake.SetModulePath(kPath);
        fake.AddQueue("\\Q", 900);
        fake.SetExitThrows(true);
        if (velt::LibraryEntry(2, 0) != 1) {
            __builtin_trap();
        }
        PVOID pv = nullptr;
        if (fake.Api().DosSubAllocMem(GetAddressOfViewList(VELT_GUARD), &pv, kBlock) != NO_ERROR) {
            __builtin_trap();
        }
        auto *block = static_cast<uint8_t *>(pv);
        std::memset(block, 0, kBlock);
        size_t cb = size - 1 < kBlock ? size - 1 : kBlock;
        std::memcpy(block, data + 1, cb);
        ULONG base = velt::ToAddr(block);
        // Links with the top bit set point into the block.
        for (ULONG at = 0; at + sizeof(VELT_VIEW_RECORD) <= kBlock; at += sizeof(VELT_VIEW_RECORD)) {
            auto *rec = reinterpret_cast<VELT_VIEW_RECORD *>(block + at);
            if (rec->ulNext & 0x80000000u) {
                rec->ulNext = base + ((rec->ulNext & 0x7FFFFFFFu) % kBlock & ~3u);
            }
        }
        fake.ScriptKeys(std::string(256, 'c'));
        SetViewAnchorPtr(block, VELT_GUARD);
        Filler filler;
        velt::BroadcastNotes notes;
        try {
            velt::Broadcast(kPath, data[0] & 0x0Fu, 64, filler, notes);
        } catch (const veltplat::fake::ProcessExit &) {
            // A popup answered with no key left: the process would end here.
            velt::AbandonBroadcast(notes);
        }
        // Nothing of the process's own state may point outside its tables.
        for (unsigned i = 0; i < velt::kViewSlots; i++) {
            if (velt::Proc().aOrigin[i].ulView != 0 &&
                (velt::Proc().aOrigin[i].ulView < base || velt::Proc().aOrigin[i].ulView >= base + kBlock)) {
                __builtin_trap();
            }
        }
        // A record in the middle of the block: the viewer looks for it.
        if (LockSharedMem(VELT_GUARD) == NO_ERROR) {
            VeltViewInList(reinterpret_cast<VELT_VIEW_RECORD *>(block + (data[0] >> 4) * sizeof(VELT_VIEW_RECORD)));
            UnlockSharedMem(VELT_GUARD);
        }
        SetViewAnchorPtr(nullptr, VELT_GUARD);
    }
    velt::ResetProcessForTest();
    return 0;
}
