// The table in use, and the Linux table built once from the entry list.
#include <atomic>

#include "linux/entries.h"
#include "veltplat.h"

namespace {

constexpr PLATFORMAPI BuildLinuxTable() {
    PLATFORMAPI api{};
    api.cb = sizeof api;
#define PLAT_ENTRY(ret, name, params) api.name = veltplat::lnx::name;
#include "veltplat_entries.h"
#undef PLAT_ENTRY
    return api;
}

// Built by the compiler: the table is asked for on every call of the
// libraries, and a local static would be tested each time.
constinit const PLATFORMAPI g_linux = BuildLinuxTable();

std::atomic<const PLATFORMAPI *> g_current{nullptr};

} // namespace

extern "C" const PLATFORMAPI *PlatLinuxApi(void) { return &g_linux; }

extern "C" const PLATFORMAPI *PlatGetApi(void) {
    const PLATFORMAPI *api = g_current.load(std::memory_order_acquire);
    return api ? api : &g_linux;
}

extern "C" void PlatSetApi(const PLATFORMAPI *pApi) { g_current.store(pApi, std::memory_order_release); }
