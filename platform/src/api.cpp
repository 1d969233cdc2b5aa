// The table in use, and the Linux table built once from the entry list.
#include <atomic>

#include "linux/entries.h"
#include "veltplat.h"

namespace {

PLATFORMAPI BuildLinuxTable() {
    PLATFORMAPI api{};
    api.cb = sizeof api;
#define PLAT_ENTRY(ret, name, params) api.name = veltplat::lnx::name;
#include "veltplat_entries.h"
#undef PLAT_ENTRY
    return api;
}

std::atomic<const PLATFORMAPI *> g_current{nullptr};

} // namespace

extern "C" const PLATFORMAPI *PlatLinuxApi(void) {
    static const PLATFORMAPI table = BuildLinuxTable();
    return &table;
}

extern "C" const PLATFORMAPI *PlatGetApi(void) {
    const PLATFORMAPI *api = g_current.load(std::memory_order_acquire);
    return api ? api : PlatLinuxApi();
}

extern "C" void PlatSetApi(const PLATFORMAPI *pApi) { g_current.store(pApi, std::memory_order_release); }
