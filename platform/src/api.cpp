// The table in use, and the Linux table built once.
#include <atomic>

#include "linux/fill.h"
#include "veltplat.h"

namespace {

PLATFORMAPI BuildLinuxTable() {
    PLATFORMAPI api{};
    api.cb = sizeof api;
    veltplat::lnx::FillRegionServices(api);
    veltplat::lnx::FillProcessServices(api);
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
