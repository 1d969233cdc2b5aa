// The demangler's name model: one name object per demangled symbol, the
// scratch arena that holds everything else a parse builds, and the growing
// text buffer carved from it.
//
// A name object and every text it hands out are one heap block; deleting the
// object (or erase()) frees it.  Nothing in a name object points into the
// arena, so it stays valid across later parses.
#ifndef KERV_NAMES_HPP
#define KERV_NAMES_HPP

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kerv/demangle.h"

namespace kerv {

using Boolean = bool;
inline constexpr Boolean False = false;
inline constexpr Boolean True = true;

struct NameBuilder; // makes name objects from a finished parse
struct Parser;      // the parser and type decoder

// The class qualification of a member, or a class name.
class KERV_API Qualifier {
public:
    // One class of the qualification.
    class Class {
    public:
        const char *Name() const { return name; } // "Vec"
        const char *Text() const { return text; } // "Vec<int>"
        uint32_t NameLength() const { return nameLength; }
        uint32_t TextLength() const { return textLength; }

    private:
        friend struct NameBuilder;
        friend struct Parser;
        const char *name = nullptr;
        const char *text = nullptr;
        uint32_t nameLength = 0;
        uint32_t textLength = 0;
    };

    Qualifier() = default;
    Qualifier(const Qualifier &) = delete;
    Qualifier &operator=(const Qualifier &) = delete;

    // The texts of the classes joined by "::"; "" for the empty qualifier.
    virtual const char *Text() const { return text; }
    uint32_t TextLength() const { return textLength; }
    uint32_t nQualifiers() const { return nQNames; }
    Boolean ClassDataKept() const { return classDataKept; }
    // Class n from 0, or null when class data was not kept or n is out of range.
    const Class *operator[](uint32_t n) const { return classDataKept && n < nQNames ? qualifiers[n] : nullptr; }

private:
    friend struct NameBuilder;
    friend struct Parser;
    uint32_t nQNames = 0;
    Class **qualifiers = nullptr;
    const char *text = "";
    uint32_t textLength = 0;
    Boolean classDataKept = False;
};

// Base of all name objects.
class KERV_API Name {
public:
    virtual ~Name();
    virtual NameKind Kind() const;
    virtual const char *Text() const;

    Name(const Name &) = delete;
    Name &operator=(const Name &) = delete;

    // A name object and its texts share one heap block: the object first, the
    // texts behind it.  A failed allocation gives a null object.
    static void *operator new(std::size_t size, std::size_t extra) noexcept;
    static void operator delete(void *block) noexcept;

protected:
    Name() = default;
};

// A data member: "static Foo::count".
class KERV_API MemberVarName final : public Name {
public:
    ~MemberVarName() override;
    NameKind Kind() const override;
    const char *Text() const override;

    const char *VarName() const { return name; }
    const Qualifier &Scope() const { return qualifier; }
    Boolean IsConstant() const { return isConstant; }
    Boolean IsStatic() const { return isStatic; }
    Boolean IsVolatile() const { return isVolatile; }

private:
    friend struct NameBuilder;
    MemberVarName() = default;
    const char *text = "";
    const char *name = "";
    Qualifier qualifier;
    Boolean isConstant = False;
    Boolean isStatic = False;
    Boolean isVolatile = False;
};

// A function outside any class: "foo(int,char*)".
class KERV_API FunctionName : public Name {
public:
    ~FunctionName() override;
    NameKind Kind() const override;
    const char *Text() const override;

    // The function's own name after operator, conversion, constructor and
    // destructor decoding.
    const char *RootName() const { return name; }
    Boolean ParamDataKept() const { return paramDataKept; }
    // -1 without parameter data; 0 for the empty list "v"; otherwise the
    // number of parameters, each repetition and a final "..." counted as one.
    int32_t nArguments() const { return paramDataKept ? nArgs : -1; }
    // The parameter texts joined by ","; null without parameter data.
    const char *Arguments() const { return paramDataKept ? arguments : nullptr; }
    // Parameter n from 0; null without parameter data or out of range.
    const char *Argument(uint32_t n) const {
        return paramDataKept && nArgs > 0 && n < static_cast<uint32_t>(nArgs) ? argumentTexts[n] : nullptr;
    }
    // "root(arguments)", without the class of a member function.
    const char *FunctionText() const { return text; }

protected:
    friend struct NameBuilder;
    FunctionName() = default;

private:
    Boolean paramDataKept = False;
    const char *name = "";
    const char *arguments = nullptr;
    const char **argumentTexts = nullptr;
    int32_t nArgs = -1;
    const char *text = "";
};

// A member function: "Foo::bar(int) const".
class KERV_API MemberFunctionName final : public FunctionName {
public:
    ~MemberFunctionName() override;
    NameKind Kind() const override;
    const char *Text() const override;

    const Qualifier &Scope() const { return qualifier; }
    Boolean IsConstant() const { return isConstant; }
    Boolean IsStatic() const { return isStatic; }
    Boolean IsVolatile() const { return isVolatile; }
    Boolean IsContravariant() const { return isContravariant; }

private:
    friend struct NameBuilder;
    MemberFunctionName() = default;
    Qualifier qualifier;
    Boolean isConstant = False;
    Boolean isStatic = False;
    Boolean isVolatile = False;
    Boolean isContravariant = False;
    const char *text = "";
};

// A bare class qualification: "Outer::Inner".
class KERV_API ClassName final : public Name {
public:
    ~ClassName() override;
    NameKind Kind() const override;
    const char *Text() const override;
    const Qualifier &Scope() const { return qualifier; }

private:
    friend struct NameBuilder;
    ClassName() = default;
    Qualifier qualifier;
};

// A compiler-generated symbol: "Foo::virtual-fn-table-ptr".
class KERV_API SpecialName final : public Name {
public:
    ~SpecialName() override;
    NameKind Kind() const override;
    const char *Text() const override;

private:
    friend struct NameBuilder;
    SpecialName() = default;
    const char *text = "";
};

// A symbol that the compiler truncated and marked with a "__ddd" suffix.
class KERV_API LongName final : public Name {
public:
    ~LongName() override;
    NameKind Kind() const override;
    const char *Text() const override;
    // The kind of the name recognised inside; VirtualName when none was.
    virtual NameKind ProbableKind() const;

private:
    friend struct NameBuilder;
    LongName() = default;
    const char *text = "";
    NameKind probableKind = VirtualName;
};

// The scratch arena: a chain of blocks handed out by bumping a pointer and
// rewound as a whole by every top-level parse.  Blocks are kept for reuse and
// never given back while the arena lives.
class KERV_API Space {
public:
    static constexpr uint32_t ElementSize = 256; // the normal block size

    struct Block {
        Block *next;
        std::size_t size;
        char *data;
    };

    constexpr Space() = default;
    ~Space();
    Space(const Space &) = delete;
    Space &operator=(const Space &) = delete;

    void Initialize();
    // Rewinds to the first block with all its bytes free.
    void Reset();
    // n bytes with no rounding and no alignment; null when the heap is out.
    void *Allocate(std::size_t n) {
        if (left != 0 && n <= left) {
            void *p = next;
            next += n;
            left -= n;
            return p;
        }
        return AllocateInNextBlock(n);
    }
    // n bytes at a multiple of align (a power of two) for records.
    void *Allocate(std::size_t n, std::size_t align) {
        std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(next)) & (align - 1);
        if (left != 0 && pad <= left && n <= left - pad) {
            void *p = next + pad;
            next += pad + n;
            left -= pad + n;
            return p;
        }
        return AllocateAligned(n, align);
    }

    // The work allowance of one parse: every byte appended to a buffer and
    // every parse step spends one unit.  A parse that runs out is no name.
    void SetAllowance(std::uint64_t units) {
        allowance = units;
        exhausted = false;
    }
    bool Spend(std::uint64_t units) {
        if (units > allowance) {
            allowance = 0;
            exhausted = true;
            return false;
        }
        allowance -= units;
        return true;
    }
    bool Exhausted() const { return exhausted; }
    // Marks the parse as failed (the heap could not supply a block).
    void Fail() {
        allowance = 0;
        exhausted = true;
    }

    bool Initialized() const { return initialized; }
    const Block *FirstBlock() const { return first; }
    const Block *CurrentBlock() const { return current; }
    std::size_t BytesLeft() const { return left; }

private:
    Block *NewBlockAfterCurrent(std::size_t size);
    void *AllocateInNextBlock(std::size_t n);
    void *AllocateAligned(std::size_t n, std::size_t align);

    Block *first = nullptr;
    Block *current = nullptr;
    std::size_t left = 0;
    char *next = nullptr;
    bool initialized = false;
    bool exhausted = false;
    std::uint64_t allowance = UINT64_MAX;
};

// The process-wide arena that every parse uses.
KERV_API Space &ScratchSpace();

// A growing zero-terminated text in the arena.
class KERV_API Buffer {
public:
    static constexpr uint32_t InitialSize = 32;

    explicit Buffer(Space &s = ScratchSpace()) : Buffer(s, InitialSize) {}
    // A buffer that starts with room for size - 1 characters, for texts known
    // to be long; size is at least 2.
    Buffer(Space &s, uint32_t size) : space(&s), text(static_cast<char *>(s.Allocate(size))) {
        if (text == nullptr) {
            text = empty; // capacity 0: never written
            return;
        }
        text[0] = 0;
        capacity = size;
    }
    void Append(char c) {
        if (capacity - length >= 2 && space->Spend(1)) {
            text[length++] = c;
            text[length] = 0;
            return;
        }
        AppendSlowly(c);
    }
    void Append(const char *s) { Append(s, static_cast<uint32_t>(std::strlen(s))); }
    void Append(const char *s, uint32_t n) {
        if (n == 0) return;
        if (n < capacity - length && space->Spend(n)) {
            CopyShort(text + length, s, n);
            length += n;
            text[length] = 0;
            return;
        }
        AppendSlowly(s, n);
    }

    const char *Text() const { return text; }
    uint32_t Length() const { return length; }
    uint32_t Capacity() const { return capacity; }

private:
    // Appended pieces are mostly a few bytes: moves instead of a call.
    static void CopyShort(char *to, const char *from, uint32_t n) {
        if (n > 16) {
            std::memcpy(to, from, n);
        } else if (n >= 8) {
            uint64_t a, b;
            std::memcpy(&a, from, 8);
            std::memcpy(&b, from + n - 8, 8);
            std::memcpy(to, &a, 8);
            std::memcpy(to + n - 8, &b, 8);
        } else if (n >= 4) {
            uint32_t a, b;
            std::memcpy(&a, from, 4);
            std::memcpy(&b, from + n - 4, 4);
            std::memcpy(to, &a, 4);
            std::memcpy(to + n - 4, &b, 4);
        } else {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }
    bool Grow(uint32_t needed, uint32_t newCapacity);
    void AppendSlowly(char c);
    void AppendSlowly(const char *s, uint32_t n);

    static char empty[1];

    Space *space;
    char *text;
    uint32_t capacity = 0;
    uint32_t length = 0;
};

// Parses one mangled symbol under options (DemanglingOptions combined by OR)
// after rewinding the arena.  Gives a heap name object or null; rest receives
// where parsing stopped (null for a null text).  The text is only read.
// A parse that needs more than 64 units of work per character plus 32,768,
// or nests more than 408 levels (names, template arguments, function types;
// declarator chains do not count), gives no name.
KERV_API Name *Demangle(const char *text, const char *&rest, uint32_t options);

// What DemangleText found.
struct TextResult {
    NameKind kind = VirtualName;         // VirtualName: no name
    NameKind probableKind = VirtualName; // of a long name
    uint32_t length = 0;                 // of the text written, or the size it needs
    const char *rest = nullptr;          // as Demangle gives it
};

// The text that the name object of Demangle would show, written with its
// terminating zero to buffer (size bytes) without making the object: for
// callers that want the text alone, such as a name filter.  True when it was
// written; false with kind VirtualName when the text is no name, or with the
// kind found and length the size needed when the buffer is too small.
KERV_API bool DemangleText(const char *text, uint32_t options, char *buffer, std::size_t size, TextResult &result);
// The same for a text whose length the caller knows; it must still end in a
// zero byte, and hold none before it.
KERV_API bool DemangleText(const char *text, std::size_t length, uint32_t options, char *buffer, std::size_t size,
                           TextResult &result);

} // namespace kerv

#endif // KERV_NAMES_HPP
