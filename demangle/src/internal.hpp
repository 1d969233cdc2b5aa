// Internal records of one parse.  Everything here lives in the scratch arena
// and dies with the next top-level parse.
#ifndef KERV_INTERNAL_HPP
#define KERV_INTERNAL_HPP

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "kerv/names.hpp"

namespace kerv {

// A run of characters in the input or in the arena; not zero-terminated.
struct Str {
    const char *p = "";
    uint32_t n = 0;
};

// A read position in a text.  A look past the end sees a zero byte, which no
// text holds inside it, so testing what comes next needs no bound check of
// its own.  The position never passes the end.
struct Cursor {
    Str t;
    uint32_t at = 0;
    char Peek(uint32_t ahead = 0) const { return ahead < t.n - at ? t.p[at + ahead] : 0; }
    bool ConsumeIf(char c) {
        if (Peek() != c) return false;
        ++at;
        return true;
    }
    uint32_t Left() const { return t.n - at; }
};

struct CommonType;
struct TypeList;

// Most pieces of a name are a few bytes long: copied with a few moves
// instead of a library call.  The two ranges never overlap.  Lengths vary
// from piece to piece, so the moves of 8 to 32 bytes take one path: four
// overlapping words whose offsets are chosen without a branch.
inline void CopyBytes(char *to, const char *from, std::size_t n) {
    if (n > 32) {
        std::memcpy(to, from, n);
        return;
    }
    if (n >= 8) {
        const std::size_t second = n >= 16 ? 8 : n - 8;
        const std::size_t third = n >= 16 ? n - 16 : 0;
        uint64_t a, b, c, e;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + second, 8);
        std::memcpy(&c, from + third, 8);
        std::memcpy(&e, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + second, &b, 8);
        std::memcpy(to + third, &c, 8);
        std::memcpy(to + n - 8, &e, 8);
        return;
    }
    if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
        return;
    }
    if (n != 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// A parsed name before it becomes a heap object.
struct Draft {
    NameKind kind = VirtualName;
    Str text;         // the display text
    Str name;         // root name of a function, variable name of a member
    Str functionText; // "root(arguments)" of a function or member function
    Qualifier *qualifier = nullptr;
    TypeList *arguments = nullptr;
    bool isConstant = false;
    bool isStatic = false;
    bool isVolatile = false;
    bool isContravariant = false;
    NameKind probableKind = VirtualName;
};

// Makes the heap name object of a finished parse; null when the heap is out.
// With slack, gives how many bytes of the block the texts and arrays left
// unwritten: 0, since the sizes come from the writing code itself.
struct NameBuilder {
    // The qualifier text of a member, "" for a function that is none.
    static Str ScopeOf(const Draft &d) {
        return d.qualifier == nullptr ? Str{} : Str{d.qualifier->text, d.qualifier->textLength};
    }
    static Name *Make(const Draft &d, uint32_t options, std::ptrdiff_t *slack = nullptr);
};

[[noreturn]] void PreconditionFailed(const char *condition, const char *file, int line, const char *function);

} // namespace kerv

// Caller errors end the process in every build type.
#define KERV_REQUIRE(condition)                                                                                        \
    ((condition) ? (void)0 : ::kerv::PreconditionFailed(#condition, __FILE__, __LINE__, __func__))

#endif // KERV_INTERNAL_HPP
