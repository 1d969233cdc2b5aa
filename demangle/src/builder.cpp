// Turns a finished parse into a heap name object.  The object and all of its
// texts are one block: the object, then the pointer arrays and class records,
// then the characters.
#include <cstring>

#include "compose.hpp"
#include "parser.hpp"

namespace kerv {

namespace {

// Makes the name object in two passes over the same draft: the first adds up sizes, the second
// writes through Tail's two cursors, one for arrays and records, one for characters. Nothing
// checks bounds while writing, so each byte written in the second pass must have been counted in
// the first. The object size is rounded up so the arrays behind it start aligned: with 16-byte
// alignment, 40 becomes 48. Composers from compose.hpp run once with a counter and once with Tail,
// which keeps both passes equal.
constexpr std::size_t RoundUp(std::size_t n) {
    return (n + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

// Carves the trailing storage of one block.
class Tail {
public:
    Tail(char *arrays, char *characters) : arrayAt(arrays), charAt(characters) {}
    template <class T>
    T *Array(std::size_t n) {
        // Hands out raw storage and adds no padding, so callers must take element types whose
        // sizes keep the next array aligned, and construct class records themselves.
        T *p = reinterpret_cast<T *>(arrayAt);
        arrayAt += n * sizeof(T);
        return p;
    }
    // Copy restarts the current text, so it must not be called between a Start and its Finish: the
    // pieces put before it would drop out of the returned text.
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
    // The parameter texts joined by ",": copied from the kept list text once
    // that is written, else joined from the entries.
    void PutList(const TypeList *l) {
        if (keptList != nullptr) {
            Put(keptList, l->length);
        } else {
            charAt = PutTypeList(charAt, l);
        }
    }
    // Set only while a function text is composed whose parameter list has already been written to
    // the block; PutList then copies that list instead of walking the entries again.
    const char *keptList = nullptr;
    char *Here() const { return charAt; }
    char *ArraysHere() const { return arrayAt; }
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

// Returns null when the heap is out or the kind has no name object, and then leaves slack
// untouched. Members and classes must come with a qualifier, since it is dereferenced unchecked.
Name *NameBuilder::Make(const Draft &d, uint32_t options, std::ptrdiff_t *slack) {
    const bool keepClasses = (options & QualifierText) != 0;
    const bool keepParameters = (options & ParameterText) != 0;

    // Pointer arrays and records first, characters last, so all stay aligned.
    std::size_t arrays = 0;
    // Returns the character bytes but also adds the pointer and record bytes to arrays, so it must
    // run exactly once per qualifier and before the allocation. For classes A and BC with the text
    // A::BC it returns 6, plus 4 and 6 when classes are kept.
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
    const Str scope = NameBuilder::ScopeOf(d);
    // The member texts are written straight into the block by the composer
    // that counts their size here.
    CountingWriter functionCount, memberFunctionCount, memberVarCount;
    ComposeFunctionText(functionCount, d);
    const std::size_t functionLength = functionCount.Size();
    // The null pointer is harmless here because the counter reads only the length.
    ComposeMemberFunctionText(memberFunctionCount, d, scope, Str{nullptr, static_cast<uint32_t>(functionLength)});
    const std::size_t memberFunctionLength = memberFunctionCount.Size();
    ComposeMemberVarText(memberVarCount, d, scope);
    const std::size_t memberVarLength = memberVarCount.Size();
    std::size_t extra = 0;
    std::size_t objectSize = 0;
    if (d.arguments != nullptr && keepParameters) {
        // Each entry's text is counted once however often it repeats, since repeated parameters
        // share one copy. The pointer array is sized by count and gets one pointer per repetition.
        for (const TypeListEntry *e = d.arguments->begin(); e != d.arguments->end(); ++e) extra += e->type->text.n + 1u;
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
        // A draft still holding its initial kind, VirtualName, ends here, before anything is
        // allocated.
        default: return nullptr;
    }

    void *block = Name::operator new(objectSize, arrays + extra);
    if (block == nullptr) return nullptr;
    Tail tail(static_cast<char *>(block) + objectSize, static_cast<char *>(block) + objectSize + arrays);

    // Inlined so that the write position stays in a register.
    auto fillQualifier = [&](Qualifier & to, const Qualifier &from) __attribute__((always_inline)) {
        to.nQNames = from.nQNames;
        // nQNames is set even when the classes are dropped, so this flag, not the count, tells
        // whether the qualifiers array was filled.
        to.classDataKept = keepClasses;
        if (keepClasses) {
            to.qualifiers = tail.Array<Qualifier::Class *>(from.nQNames);
            Qualifier::Class *records = tail.Array<Qualifier::Class>(from.nQNames);
            // The records are constructed here and filled below, after the qualifier's own text;
            // the pointers lead to records in this same block, not to the arena.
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
            // A list marked emptyList reports 0 arguments, yet the array and texts below are still
            // written from its entries, as they were counted.
            f.nArgs = l->emptyList ? 0 : static_cast<int32_t>(l->count);
            f.argumentTexts = tail.Array<const char *>(l->count);
            uint32_t n = 0;
            bool repeated = false;
            const char *texts = tail.Here();
            const char **argumentTexts = f.argumentTexts;
            for (const TypeListEntry *e = l->begin(); e != l->end(); ++e) {
                const char *t = tail.Copy(e->type->text);
                const uint32_t repeat = e->repeat;
                if (repeat != 1) repeated = true;
                for (uint32_t r = 0; r < repeat; ++r) argumentTexts[n++] = t;
            }
            tail.Start();
            // A repeated parameter has one stored text but appears several times in the joined
            // list, so the stored texts cannot serve as its pattern.
            if (repeated) {
                tail.PutList(l);
            } else {
                // The texts just written, each ended by a zero, are the joined list
                // once the zeros between them become commas.
                char *list = tail.Here();
                tail.Put(texts, listLength);
                // For int and char the texts are "int", zero, "char", zero, and listLength is 8,
                // which leaves out the last zero. The second text starts at offset 4, so list[3]
                // becomes the comma and the copy reads "int,char".
                for (uint32_t k = 1; k < n; ++k) list[argumentTexts[k] - texts - 1] = ',';
            }
            f.arguments = tail.Finish();
        }
        f.name = tail.Copy(d.name);
        tail.Start();
        // Must follow the Finish that sets f.arguments. Without kept parameters the pointer stays
        // null and the list is joined from the entries straight into the function text.
        if (d.arguments != nullptr && keepParameters) tail.keptList = f.arguments;
        ComposeFunctionText(tail, d);
        tail.keptList = nullptr;
        f.text = tail.Finish();
    };

    Name *made = nullptr;
    switch (d.kind) {
        case MemberVar: {
            // The global placement form is needed because Name has its own operator new, which
            // would otherwise be looked up instead.
            auto *n = ::new (block) MemberVarName();
            fillQualifier(n->qualifier, *d.qualifier);
            tail.Start();
            ComposeMemberVarText(tail, d, scope);
            n->text = tail.Finish();
            n->name = tail.Copy(d.name);
            n->isConstant = d.isConstant;
            n->isStatic = d.isStatic;
            n->isVolatile = d.isVolatile;
            made = n;
            break;
        }
        case Function: {
            auto *n = ::new (block) FunctionName();
            fillFunction(*n);
            made = n;
            break;
        }
        case MemberFunction: {
            auto *n = ::new (block) MemberFunctionName();
            fillFunction(*n);
            fillQualifier(n->qualifier, *d.qualifier);
            tail.Start();
            // Copies the function text that fillFunction stored, so fillFunction has to run first.
            // functionLength excludes the terminator, which lets " const" or " volatile" follow
            // directly.
            ComposeMemberFunctionText(tail, d, scope, Str{n->FunctionText(), static_cast<uint32_t>(functionLength)});
            n->text = tail.Finish();
            n->isConstant = d.isConstant;
            n->isStatic = d.isStatic;
            n->isVolatile = d.isVolatile;
            n->isContravariant = d.isContravariant;
            made = n;
            break;
        }
        case Class: {
            auto *n = ::new (block) ClassName();
            fillQualifier(n->qualifier, *d.qualifier);
            made = n;
            break;
        }
        case Special: {
            auto *n = ::new (block) SpecialName();
            n->text = tail.Copy(d.text);
            made = n;
            break;
        }
        // Only Long gets here, as the size switch has already returned for unlisted kinds.
        default: {
            auto *n = ::new (block) LongName();
            n->text = tail.Copy(d.text);
            // Stays VirtualName when the name without its suffix could not be parsed, and is Long
            // when one long name was nested in another.
            n->probableKind = d.probableKind;
            made = n;
            break;
        }
    }
    // The counted sizes and what was written must meet at the block's end.
    if (slack != nullptr)
        *slack = (static_cast<char *>(block) + objectSize + arrays + extra - tail.Here()) +
                 (static_cast<char *>(block) + objectSize + arrays - tail.ArraysHere());
    return made;
}

} // namespace kerv
