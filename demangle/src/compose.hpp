// The display texts of functions and member variables, written once for every
// kind of writer: the arena buffer of a nested parse, the tail of a name
// object's block, and a counter that gives the size of that block.  Counting
// and writing run the same code, so they cannot disagree.
//
// A writer has Put(const char *, uint32_t), Put(Str) and PutList(const
// TypeList *), which writes the parameter texts joined by ",".
#ifndef KERV_COMPOSE_HPP
#define KERV_COMPOSE_HPP

#include <cstdint>

#include "internal.hpp"
#include "type_records.hpp"

namespace kerv {

// "root(arguments)"
template <class Writer>
void ComposeFunctionText(Writer &w, const Draft &d) {
    w.Put(d.name);
    w.Put("(", 1);
    if (d.arguments != nullptr) w.PutList(d.arguments);
    w.Put(")", 1);
}

// "scope::root(arguments) const volatile"; functionPart writes the function
// text, or copies it where it was written before.
template <class Writer, class FunctionPart>
void ComposeMemberFunctionText(Writer &w, const Draft &d, Str scope, FunctionPart &&functionPart) {
    w.Put(scope);
    w.Put("::", 2);
    functionPart(w);
    if (d.isConstant) w.Put(" const", 6);
    if (d.isVolatile) w.Put(" volatile", 9);
}

template <class Writer>
void ComposeMemberFunctionText(Writer &w, const Draft &d, Str scope, Str functionText) {
    ComposeMemberFunctionText(w, d, scope, [functionText](Writer &to) { to.Put(functionText); });
}

// "static const volatile scope::name"
template <class Writer>
void ComposeMemberVarText(Writer &w, const Draft &d, Str scope) {
    if (d.isStatic) w.Put("static ", 7);
    if (d.isConstant) w.Put("const ", 6);
    if (d.isVolatile) w.Put("volatile ", 9);
    w.Put(scope);
    w.Put("::", 2);
    w.Put(d.name);
}

// The display text of any kind of name, as its name object shows it.
template <class Writer>
void ComposeText(Writer &w, const Draft &d) {
    const Str scope = NameBuilder::ScopeOf(d);
    switch (d.kind) {
        case MemberVar: ComposeMemberVarText(w, d, scope); break;
        case Function: ComposeFunctionText(w, d); break;
        case MemberFunction:
            ComposeMemberFunctionText(w, d, scope, [&d](Writer &to) { ComposeFunctionText(to, d); });
            break;
        case Class: w.Put(scope); break;
        default: w.Put(d.text); break;
    }
}

// Writes into a caller's characters, counted before.
class CharWriter {
public:
    explicit CharWriter(char *at) : at_(at) {}
    void Put(const char *p, uint32_t n) {
        CopyBytes(at_, p, n);
        at_ += n;
    }
    void Put(Str s) { Put(s.p, s.n); }
    void PutList(const TypeList *l) { at_ = PutTypeList(at_, l); }
    char *Here() const { return at_; }

private:
    char *at_;
};

// Counts what a composer would write; a list counts as its rendered length.
class CountingWriter {
public:
    void Put(const char *, uint32_t n) { size_ += n; }
    void Put(Str s) { size_ += s.n; }
    void PutList(const TypeList *l) { size_ += l->length; }
    std::size_t Size() const { return size_; }

private:
    std::size_t size_ = 0;
};

} // namespace kerv

#endif // KERV_COMPOSE_HPP
