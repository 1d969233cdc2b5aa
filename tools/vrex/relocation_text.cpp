#include "relocation_text.h"

#include <cstdio>

namespace vrextool {
namespace {

// R_386_* as the reader meets them.
enum : uint8_t {
    k32 = 1, kPc32 = 2, kGot32 = 3, kPlt32 = 4, kCopy = 5, kGlobDat = 6, kJmpSlot = 7, kRelative = 8,
    kGotoff = 9, kGotpc = 10, k32Plt = 11, kTlsTpoff = 14, kTlsIe = 15, kTlsGotie = 16, kTlsLe = 17,
    kTlsGd = 18, kTlsLdm = 19, k16 = 20, kPc16 = 21, k8 = 22, kPc8 = 23, kTlsGd32 = 24, kTlsGdPush = 25,
    kTlsGdCall = 26, kTlsGdPop = 27, kTlsLdm32 = 28, kTlsLdmPush = 29, kTlsLdmCall = 30, kTlsLdmPop = 31,
    kTlsLdo32 = 32, kTlsIe32 = 33, kTlsLe32 = 34, kTlsDtpmod32 = 35, kTlsDtpoff32 = 36, kTlsTpoff32 = 37,
    kSize32 = 38, kTlsGotdesc = 39, kTlsDescCall = 40, kTlsDesc = 41, kIrelative = 42, kGot32x = 43,
};

// The assembler's name for the kind of reference, after the symbol.
const char *Suffix(uint8_t type) {
    switch (type) {
        case kGot32:
        case kGot32x: return "@GOT";
        case kPlt32: return "@PLT";
        case kGotoff: return "@GOTOFF";
        case kTlsIe: return "@INDNTPOFF";
        case kTlsGotie: return "@GOTNTPOFF";
        case kTlsLe: return "@NTPOFF";
        case kTlsGd:
        case kTlsGd32: return "@TLSGD";
        case kTlsLdm:
        case kTlsLdm32: return "@TLSLDM";
        case kTlsLdo32: return "@DTPOFF";
        case kTlsIe32: return "@GOTTPOFF";
        case kTlsLe32: return "@TPOFF";
        case kSize32: return "@SIZE";
        case kTlsGotdesc: return "@TLSDESC";
        case kTlsDescCall: return "@TLSCALL";
        default: return "";
    }
}

// Dynamic relocations whose field holds no addend: the loader overwrites it.
bool FieldIsNoAddend(uint8_t type) {
    switch (type) {
        case kCopy:
        case kGlobDat:
        case kJmpSlot:
        case kRelative:
        case kIrelative:
        case kTlsDesc:
        case kTlsDescCall:
        case kTlsGdPush:
        case kTlsGdCall:
        case kTlsGdPop:
        case kTlsLdmPush:
        case kTlsLdmCall:
        case kTlsLdmPop: return true;
        default: return false;
    }
}

} // namespace

unsigned RelocationFieldSize(uint8_t type) {
    switch (type) {
        case 0:
        case kTlsDescCall:
        case kTlsGdPush:
        case kTlsGdCall:
        case kTlsGdPop:
        case kTlsLdmPush:
        case kTlsLdmCall:
        case kTlsLdmPop: return 0;
        case k16:
        case kPc16: return 2;
        case k8:
        case kPc8: return 1;
        default: return 4;
    }
}

bool RelocationPcRelative(uint8_t type) {
    return type == kPc32 || type == kPlt32 || type == kGotpc || type == kPc16 || type == kPc8 || type == k32Plt;
}

std::string AddendText(int64_t v) {
    if (v == 0) {
        return {};
    }
    char buf[32];
    const unsigned long long mag = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    const int n = std::snprintf(buf, sizeof buf, "%c0x%llx", v < 0 ? '-' : '+', mag);
    return std::string(buf, static_cast<size_t>(n));
}

std::string RelocationText(const ListedRelocation &r, int64_t reference) {
    if (r.name.empty()) {
        return {};
    }
    int64_t rest = FieldIsNoAddend(r.type) ? 0 : r.addend;
    if (RelocationPcRelative(r.type)) {
        rest += reference;
    }
    // gas writes an addend after the reference kind: sym@GOTOFF+4.
    return r.name + Suffix(r.type) + AddendText(rest);
}

} // namespace vrextool
