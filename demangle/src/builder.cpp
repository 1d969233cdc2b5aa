// Turns a finished parse into a heap name object.  The object and all of its
// texts are one block: the object, then the pointer arrays and class records,
// then the characters.
#include <cstring>

#include "parser.hpp"

namespace kerv {

namespace {

constexpr std::size_t RoundUp(std::size_t n) {
    return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

// Carves the trailing storage of one block.
class Tail {
public:
    Tail(char *arrays, char *characters) : arrayAt(arrays), charAt(characters) {}
    template <class T>
    T *Array(std::size_t n) {
        T *p = reinterpret_cast<T *>(arrayAt);
        arrayAt += n * sizeof(T);
        return p;
    }
    const char *Copy(Str s) {
        Start();
        Put(s.p, s.n);
        return Finish();
    }
    // A text written in pieces.
    void Start() { textStart = charAt; }
    void Put(const char *p, uint32_t n) {
        CopyBytes(charAt, p, n);
        charAt += n;
    }
    void Put(Str s) { Put(s.p, s.n); }
    void PutList(const TypeList *l) { charAt = Parser::PutList(charAt, l); }
    char *Here() const { return charAt; }
    void Skip(std::size_t n) { charAt += n; }
    const char *Finish() {
        *charAt++ = 0;
        return textStart;
    }

private:
    char *arrayAt; // pointer arrays and class records
    char *charAt;  // the texts
    char *textStart = nullptr;
};

} // namespace

Name *NameBuilder::Make(const Draft &d, uint32_t options) {
    const bool keepClasses = (options & QualifierText) != 0;
    const bool keepParameters = (options & ParameterText) != 0;

    // Pointer arrays and records first, characters last, so all stay aligned.
    std::size_t arrays = 0;
    auto qualifierBytes = [keepClasses, &arrays](const Qualifier &q) {
        std::size_t n = q.textLength + 1u;
        if (keepClasses) {
            arrays += q.nQNames * (sizeof(Qualifier::Class *) + sizeof(Qualifier::Class));
            for (uint32_t i = 0; i < q.nQNames; ++i)
                n += q.qualifiers[i]->nameLength + 1u + q.qualifiers[i]->textLength + 1u;
        }
        return n;
    };
    const uint32_t listLength = d.arguments != nullptr ? d.arguments->length : 0;
    const Str scope = d.qualifier != nullptr ? Str{d.qualifier->text, d.qualifier->textLength} : Str{};
    // "root(arguments)", "scope::root(arguments) const volatile" and
    // "static const volatile scope::name", written straight into the block.
    const std::size_t functionLength = d.name.n + 2u + listLength;
    const std::size_t memberFunctionLength =
        scope.n + 2u + functionLength + (d.isConstant ? 6u : 0u) + (d.isVolatile ? 9u : 0u);
    const std::size_t memberVarLength =
        (d.isStatic ? 7u : 0u) + (d.isConstant ? 6u : 0u) + (d.isVolatile ? 9u : 0u) + scope.n + 2u + d.name.n;
    std::size_t extra = 0;
    std::size_t objectSize = 0;
    if (d.arguments != nullptr && keepParameters) {
        for (const TypeListEntry *e = d.arguments->first; e != nullptr; e = e->next) extra += e->type->text.n + 1u;
        arrays += d.arguments->count * sizeof(const char *);
        extra += listLength + 1u;
    }
    switch (d.kind) {
        case MemberVar:
            objectSize = RoundUp(sizeof(MemberVarName));
            extra += memberVarLength + 1u + d.name.n + 1u + qualifierBytes(*d.qualifier);
            break;
        case Function:
            objectSize = RoundUp(sizeof(FunctionName));
            extra += d.name.n + 1u + functionLength + 1u;
            break;
        case MemberFunction:
            objectSize = RoundUp(sizeof(MemberFunctionName));
            extra += d.name.n + 1u + functionLength + 1u + memberFunctionLength + 1u + qualifierBytes(*d.qualifier);
            break;
        case Class:
            objectSize = RoundUp(sizeof(ClassName));
            extra += qualifierBytes(*d.qualifier);
            break;
        case Special:
            objectSize = RoundUp(sizeof(SpecialName));
            extra += d.text.n + 1u;
            break;
        case Long:
            objectSize = RoundUp(sizeof(LongName));
            extra += d.text.n + 1u;
            break;
        default: return nullptr;
    }

    void *block = Name::operator new(objectSize, arrays + extra);
    if (block == nullptr) return nullptr;
    Tail tail(static_cast<char *>(block) + objectSize, static_cast<char *>(block) + objectSize + arrays);

    // Inlined so that the write position stays in a register.
    auto fillQualifier = [&](Qualifier & to, const Qualifier &from) __attribute__((always_inline)) {
        to.nQNames = from.nQNames;
        to.classDataKept = keepClasses;
        if (keepClasses) {
            to.qualifiers = tail.Array<Qualifier::Class *>(from.nQNames);
            Qualifier::Class *records = tail.Array<Qualifier::Class>(from.nQNames);
            for (uint32_t i = 0; i < from.nQNames; ++i) to.qualifiers[i] = new (&records[i]) Qualifier::Class();
        }
        to.text = tail.Copy(Str{from.text, from.textLength});
        to.textLength = from.textLength;
        if (keepClasses) {
            for (uint32_t i = 0; i < from.nQNames; ++i) {
                const Qualifier::Class *c = from.qualifiers[i];
                Qualifier::Class *r = to.qualifiers[i];
                r->name = tail.Copy(Str{c->name, c->nameLength});
                r->nameLength = c->nameLength;
                r->text = tail.Copy(Str{c->text, c->textLength});
                r->textLength = c->textLength;
            }
        }
    };

    auto fillFunction = [&](FunctionName & f) __attribute__((always_inline)) {
        if (d.arguments != nullptr && keepParameters) {
            const TypeList *l = d.arguments;
            f.paramDataKept = True;
            f.nArgs = l->emptyList ? 0 : static_cast<int32_t>(l->count);
            f.argumentTexts = tail.Array<const char *>(l->count);
            uint32_t n = 0;
            bool repeated = false;
            const char *texts = tail.Here();
            const char **argumentTexts = f.argumentTexts;
            for (const TypeListEntry *e = l->first; e != nullptr; e = e->next) {
                const char *t = tail.Copy(e->type->text);
                const uint32_t repeat = e->repeat;
                if (repeat != 1) repeated = true;
                for (uint32_t r = 0; r < repeat; ++r) argumentTexts[n++] = t;
            }
            tail.Start();
            if (repeated) {
                tail.PutList(l);
            } else {
                // The texts just written, each ended by a zero, are the joined list
                // once the zeros between them become commas.
                char *list = tail.Here();
                tail.Put(texts, listLength);
                for (uint32_t k = 1; k < n; ++k) list[argumentTexts[k] - texts - 1] = ',';
            }
            f.arguments = tail.Finish();
        }
        f.name = tail.Copy(d.name);
        tail.Start();
        tail.Put(d.name);
        tail.Put("(", 1);
        if (d.arguments != nullptr) {
            if (keepParameters) {
                tail.Put(f.arguments, listLength);
            } else {
                tail.PutList(d.arguments);
            }
        }
        tail.Put(")", 1);
        f.text = tail.Finish();
    };

    switch (d.kind) {
        case MemberVar: {
            auto *n = ::new (block) MemberVarName();
            fillQualifier(n->qualifier, *d.qualifier);
            tail.Start();
            if (d.isStatic) tail.Put("static ", 7);
            if (d.isConstant) tail.Put("const ", 6);
            if (d.isVolatile) tail.Put("volatile ", 9);
            tail.Put(scope);
            tail.Put("::", 2);
            tail.Put(d.name);
            n->text = tail.Finish();
            n->name = tail.Copy(d.name);
            n->isConstant = d.isConstant;
            n->isStatic = d.isStatic;
            n->isVolatile = d.isVolatile;
            return n;
        }
        case Function: {
            auto *n = ::new (block) FunctionName();
            fillFunction(*n);
            return n;
        }
        case MemberFunction: {
            auto *n = ::new (block) MemberFunctionName();
            fillFunction(*n);
            fillQualifier(n->qualifier, *d.qualifier);
            tail.Start();
            tail.Put(scope);
            tail.Put("::", 2);
            tail.Put(n->FunctionText(), static_cast<uint32_t>(functionLength));
            if (d.isConstant) tail.Put(" const", 6);
            if (d.isVolatile) tail.Put(" volatile", 9);
            n->text = tail.Finish();
            n->isConstant = d.isConstant;
            n->isStatic = d.isStatic;
            n->isVolatile = d.isVolatile;
            n->isContravariant = d.isContravariant;
            return n;
        }
        case Class: {
            auto *n = ::new (block) ClassName();
            fillQualifier(n->qualifier, *d.qualifier);
            return n;
        }
        case Special: {
            auto *n = ::new (block) SpecialName();
            n->text = tail.Copy(d.text);
            return n;
        }
        default: {
            auto *n = ::new (block) LongName();
            n->text = tail.Copy(d.text);
            n->probableKind = d.probableKind;
            return n;
        }
    }
}

} // namespace kerv
