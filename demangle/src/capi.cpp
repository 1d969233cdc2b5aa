// The C interface of the name model.  Accessors check the kind of the name
// they are given; a wrong kind is a caller error and ends the process.
#include <cstddef>

#include "internal.hpp"

using namespace kerv;

namespace {

// A flat layer that turns each C call into a kind check, a downcast and one member call. Most
// accessors answer a null name with null, False or -1, but kind and probableKind treat it as a
// caller error. The two helpers do the shared checks and read the name at once, so callers must
// test for null first. Returned texts lie in the name's own block and stay valid until erase.
const Qualifier *ScopeOf(const Name *name) {
    if (name->Kind() == MemberVar) return &static_cast<const MemberVarName *>(name)->Scope();
    if (name->Kind() == MemberFunction) return &static_cast<const MemberFunctionName *>(name)->Scope();
    KERV_REQUIRE(name->Kind() == Class);
    return &static_cast<const ClassName *>(name)->Scope();
}

const FunctionName *AsFunction(const Name *name) {
    // Both kinds may be cast to FunctionName, because a member function name is also a function
    // name.
    KERV_REQUIRE(name->Kind() == Function || name->Kind() == MemberFunction);
    return static_cast<const FunctionName *>(name);
}

} // namespace

extern "C" {

Name *demangle(const char *pszMangled, const char **ppchRest, uint32_t ulOptions) {
    const char *rest = nullptr;
    Name *name = Demangle(pszMangled, rest, ulOptions);
    // Stored whether or not a name was made; a caller with no interest in the rest passes null.
    if (ppchRest != nullptr) *ppchRest = rest;
    return name;
}

// A null name is harmless, as delete ignores it. For others, every text pointer obtained from the
// name becomes invalid.
void erase(Name *name) { delete name; }

NameKind kind(const Name *name) {
    KERV_REQUIRE(name != (Name *)NULL);
    return name->Kind();
}

const char *text(const Name *name) { return name == nullptr ? nullptr : name->Text(); }

NameKind probableKind(const Name *name) {
    KERV_REQUIRE(name != (Name *)NULL);
    // The probable kind is stored for Long names alone, so the cast must not be reached with
    // another kind.
    KERV_REQUIRE(name->Kind() == Long);
    return static_cast<const LongName *>(name)->ProbableKind();
}

const char *qualifier(const Name *name) {
    if (name == nullptr) return nullptr;
    return ScopeOf(name)->Text();
}

bool classDataKept(const Name *name) {
    if (name == nullptr) return False;
    return ScopeOf(name)->ClassDataKept();
}

int32_t nQualifiers(const Name *name) {
    // Keeps a missing name apart from a scope that counts 0 qualifiers.
    if (name == nullptr) return -1;
    return static_cast<int32_t>(ScopeOf(name)->nQualifiers());
}

const char *qualifierText(const Name *name, uint32_t n) {
    if (name == nullptr) return nullptr;
    const Qualifier::Class *c = (*ScopeOf(name))[n];
    // The lookup can yield no class record, so null here does not have to mean that the name was
    // null.
    return c == nullptr ? nullptr : c->Text();
}

const char *qualifierNameText(const Name *name, uint32_t n) {
    if (name == nullptr) return nullptr;
    const Qualifier::Class *c = (*ScopeOf(name))[n];
    return c == nullptr ? nullptr : c->Name();
}

const char *varName(const Name *name) {
    if (name == nullptr) return nullptr;
    KERV_REQUIRE(name->Kind() == MemberVar);
    return static_cast<const MemberVarName *>(name)->VarName();
}

const char *functionName(const Name *name) { return name == nullptr ? nullptr : AsFunction(name)->RootName(); }

bool paramDataKept(const Name *name) { return name == nullptr ? False : AsFunction(name)->ParamDataKept(); }

// The -1 means no name; a function with an empty parameter list gives 0 when its parameters were
// kept.
int32_t nArguments(const Name *name) { return name == nullptr ? -1 : AsFunction(name)->nArguments(); }

const char *argumentsText(const Name *name) { return name == nullptr ? nullptr : AsFunction(name)->Arguments(); }

const char *argumentText(const Name *name, uint32_t n) {
    return name == nullptr ? nullptr : AsFunction(name)->Argument(n);
}

bool isConstant(const Name *name) {
    if (name == nullptr) return False;
    if (name->Kind() == MemberFunction) return static_cast<const MemberFunctionName *>(name)->IsConstant();
    // Member functions were handled above, so only a member variable may pass; plain functions and
    // classes end the process.
    KERV_REQUIRE(name->Kind() == MemberVar);
    return static_cast<const MemberVarName *>(name)->IsConstant();
}

bool isStatic(const Name *name) {
    if (name == nullptr) return False;
    if (name->Kind() == MemberFunction) return static_cast<const MemberFunctionName *>(name)->IsStatic();
    KERV_REQUIRE(name->Kind() == MemberVar);
    return static_cast<const MemberVarName *>(name)->IsStatic();
}

bool isVolatile(const Name *name) {
    if (name == nullptr) return False;
    if (name->Kind() == MemberFunction) return static_cast<const MemberFunctionName *>(name)->IsVolatile();
    KERV_REQUIRE(name->Kind() == MemberVar);
    return static_cast<const MemberVarName *>(name)->IsVolatile();
}

bool isContravariant(const Name *name) {
    if (name == nullptr) return False;
    // Stricter than the three calls above: a member variable is refused too, since only member
    // functions carry this flag.
    KERV_REQUIRE(name->Kind() == MemberFunction);
    return static_cast<const MemberFunctionName *>(name)->IsContravariant();
}

} // extern "C"
