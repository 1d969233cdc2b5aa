// The table of the test implementation. Every entry goes through one
// wrapper that counts the call and injects the fault set for it, then the
// entry's own function serves it; so a failed call has no other effect.
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "state.h"

namespace veltplat::fake {

std::atomic<State *> g_fake{nullptr};

State &F() {
    State *f = g_fake.load();
    if (!f) {
        std::fprintf(stderr, "veltplat_fake: a table entry was called with no FakePlatform alive\n");
        std::abort();
    }
    return *f;
}

namespace {

const char *const kEntryNames[kEntries] = {
#define PLAT_ENTRY(ret, name, params) #name,
#include "veltplat_entries.h"
#undef PLAT_ENTRY
};

template <Entry E, auto Fn>
struct Served;

template <Entry E, typename R, typename... A, R (*Fn)(A...)>
struct Served<E, Fn> {
    static R Call(A... a) {
        std::optional<APIRET> injected;
        {
            State &f = F();
            Lock lk(f.lock);
            injected = f.Enter(E, !std::is_void_v<R>);
        }
        if constexpr (std::is_void_v<R>) {
            Fn(a...); // counted; an entry without a result cannot fail
        } else {
            if (injected) {
                if constexpr (std::is_pointer_v<R>) {
                    return nullptr; // an entry that gives a pointer fails with null
                } else {
                    std::optional<long> answer = NoCodeAnswer(E);
                    return answer ? static_cast<R>(*answer) : static_cast<R>(*injected);
                }
            }
            return Fn(a...);
        }
    }
};

} // namespace

PLATFORMAPI BuildTable() {
    PLATFORMAPI t{};
    t.cb = sizeof t;
#define PLAT_ENTRY(ret, name, params) t.name = &Served<Entry::name, &impl::name>::Call;
#include "veltplat_entries.h"
#undef PLAT_ENTRY
    return t;
}

const char *EntryName(Entry e) {
    size_t i = static_cast<size_t>(e);
    return i < kEntries ? kEntryNames[i] : "?";
}

} // namespace veltplat::fake
