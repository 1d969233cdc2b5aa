// The scratch arena and the text buffer.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kerv/names.hpp"

namespace kerv {

namespace {

// The process-wide arena is never destroyed: a parse run from another
// library's exit-time destructor still finds it intact.
union ProcessSpace {
    Space space;
    constexpr ProcessSpace() : space() {}
    // A union does not destroy its members by itself, so this empty body is what keeps ~Space from
    // running at exit.
    ~ProcessSpace() {}
};
// Constant initialization makes the arena usable from static constructors, whatever order they run
// in.
constinit ProcessSpace processSpace;

} // namespace

Space &ScratchSpace() { return processSpace.space; }

Space::~Space() {
    Block *b = first;
    while (b != nullptr) {
        Block *after = b->next;
        std::free(b->data);
        std::free(b);
        b = after;
    }
}

void Space::Initialize() {
    initialized = true;
    auto *b = static_cast<Block *>(std::malloc(sizeof(Block)));
    char *data = static_cast<char *>(std::malloc(ElementSize));
    if (b == nullptr || data == nullptr) {
        std::free(b);
        std::free(data);
        // Back to uninitialized, so the next Reset or allocation tries again.
        initialized = false;
        Fail();
        return;
    }
    *b = Block{nullptr, ElementSize, data};
    first = current = b;
    next = data;
    left = ElementSize;
}

// Rewinds to the first block and keeps the whole chain for reuse. Memory handed out before this
// call will be overwritten by later allocations.
void Space::Reset() {
    if (!initialized) {
        Initialize();
        return;
    }
    current = first;
    next = first->data;
    left = first->size;
}

Space::Block *Space::NewBlockAfterCurrent(std::size_t size) {
    auto *b = static_cast<Block *>(std::malloc(sizeof(Block)));
    char *data = static_cast<char *>(std::malloc(size));
    if (b == nullptr || data == nullptr) {
        std::free(b);
        std::free(data);
        return nullptr;
    }
    *b = Block{current->next, size, data};
    // The new block goes in front of the old successor, so a kept block that was too small for
    // this request stays in the chain for later ones.
    current->next = b;
    return b;
}

void *Space::AllocateInNextBlock(std::size_t n) {
    if (!initialized) {
        Initialize();
        if (!initialized) return nullptr;
    }
    // Moving on gives up the rest of the current block until the next Reset.
    if (left < n) {
        Block *after = current->next;
        if (after == nullptr || after->size < n) {
            if (n > SIZE_MAX / 2) {
                Fail();
                return nullptr;
            }
            // A request above half of ElementSize gets a block of twice its size, which leaves as
            // much room again behind it.
            after = NewBlockAfterCurrent(n * 2 > ElementSize ? n * 2 : ElementSize);
            if (after == nullptr) {
                Fail();
                return nullptr;
            }
        }
        current = after;
        next = after->data;
        left = after->size;
    }
    void *p = next;
    next += n;
    left -= n;
    return p;
}

void *Space::AllocateAligned(std::size_t n, std::size_t align) {
    // Block data comes from malloc and is aligned for any record, so when the
    // padding does not fit, moving on to the next block needs none.
    if (initialized) {
        // The distance to the next multiple of align, which must be a power of two: an address
        // ending in 0x5 with align 8 gives 3.
        std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(next)) & (align - 1);
        if (pad <= left) {
            next += pad;
            left -= pad;
        } else {
            left = 0;
        }
        if (n <= left) {
            void *p = next;
            next += n;
            left -= n;
            return p;
        }
        // Moving on to a kept block that is large enough, as AllocateInNextBlock
        // would, without the call.
        Block *after = current->next;
        if (after != nullptr && after->size >= n) {
            current = after;
            void *p = after->data;
            next = after->data + n;
            left = after->size - n;
            return p;
        }
    }
    // Either the arena is uninitialized or n exceeds left, so the result is the start of a block
    // and needs no padding.
    return AllocateInNextBlock(n);
}

char Buffer::empty[1] = {0};

// Capacity counts the terminating zero. The old text is not freed but stays in the arena, and
// newCapacity must be at least needed, which is not checked here.
bool Buffer::Grow(uint32_t needed, uint32_t newCapacity) {
    if (capacity >= needed) return true;
    char *moved = static_cast<char *>(space->Allocate(newCapacity));
    if (moved == nullptr) return false;
    std::memcpy(moved, text, length + 1u);
    text = moved;
    capacity = newCapacity;
    return true;
}

void Buffer::AppendSlowly(char c) {
    if (!space->Spend(1)) return;
    // This bound keeps the sums and doublings below within 32 bits.
    if (length > UINT32_MAX / 4) {
        space->Fail();
        return;
    }
    if (capacity < length + 2) {
        uint32_t doubled = capacity * 2;
        // At length 63 and capacity 64, 65 bytes are needed and doubling gives 128. This line
        // matters when doubling is not enough, as from capacity 0.
        if (doubled < length + 2) doubled = InitialSize > length + 2 ? InitialSize : (length + 2) * 2;
        if (!Grow(length + 2, doubled)) return;
    }
    text[length++] = c;
    text[length] = 0;
}

void Buffer::AppendSlowly(const char *s, uint32_t n) {
    if (!space->Spend(n)) return;
    if (n > UINT32_MAX / 4 || length > UINT32_MAX / 4) {
        space->Fail();
        return;
    }
    uint32_t newLength = length + n;
    if (capacity < newLength + 1) {
        uint32_t doubled = capacity * 2;
        // At length 10 and capacity 32, appending 100 characters needs 111 bytes; doubling gives
        // only 64, so exactly 111 are taken.
        if (!Grow(newLength + 1, doubled > newLength + 1 ? doubled : newLength + 1)) return;
    }
    std::memcpy(text + length, s, n);
    length = newLength;
    text[length] = 0;
}

} // namespace kerv
