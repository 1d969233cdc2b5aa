// The name classes: kinds, texts and destruction.
#include <cstdio>
#include <cstdlib>

#include "internal.hpp"

namespace kerv {

// Reports a broken precondition and aborts, manages the storage of names and gives each class its
// kind and text. The kind returned here is what callers test before they downcast, so it must
// match the class. Allocation and release form a malloc and free pair.
void PreconditionFailed(const char *condition, const char *file, int line, const char *function) {
    std::fprintf(stderr, "kervnames: %s:%d: %s: precondition failed: %s\n", file, line, function, condition);
    std::fflush(stderr);
    std::abort();
}

void *Name::operator new(std::size_t size, std::size_t extra) noexcept {
    // Subtracting avoids the wrap a sum could have: with 64-bit sizes, 64 plus SIZE_MAX - 10 would
    // come out as 53 and allocate far too little.
    if (extra > SIZE_MAX - size) return nullptr;
    return std::malloc(size + extra);
}

void Name::operator delete(void *block) noexcept { std::free(block); }

// The texts share the object's block, so destruction has nothing to free.
Name::~Name() = default;
NameKind Name::Kind() const { return VirtualName; }
const char *Name::Text() const { return nullptr; }

MemberVarName::~MemberVarName() = default;
NameKind MemberVarName::Kind() const { return MemberVar; }
const char *MemberVarName::Text() const { return text; }

FunctionName::~FunctionName() = default;
NameKind FunctionName::Kind() const { return Function; }
const char *FunctionName::Text() const { return text; }

MemberFunctionName::~MemberFunctionName() = default;
NameKind MemberFunctionName::Kind() const { return MemberFunction; }
const char *MemberFunctionName::Text() const { return text; }

ClassName::~ClassName() = default;
NameKind ClassName::Kind() const { return Class; }
// A class name has no text of its own and shows its qualifier's.
const char *ClassName::Text() const { return qualifier.Text(); }

SpecialName::~SpecialName() = default;
NameKind SpecialName::Kind() const { return Special; }
const char *SpecialName::Text() const { return text; }

LongName::~LongName() = default;
NameKind LongName::Kind() const { return Long; }
const char *LongName::Text() const { return text; }
NameKind LongName::ProbableKind() const { return probableKind; }

} // namespace kerv
