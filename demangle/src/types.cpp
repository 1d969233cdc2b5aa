// Decoding of types, parameter lists and template argument lists, and the
// rendering of types as declaration text.
#include <cstring>

#include "parser.hpp"

namespace kerv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What each byte can begin in a type, looked up in one table so that a
// type is classified with one load and few branches.
enum LetterBase : uint8_t { NoBase, ClassStart, TypeStart, BuiltinBase };
enum ModifierBit : uint8_t { ConstBit = 1, SignedBit = 2, UnsignedBit = 4, VolatileBit = 8, Seg16Bit = 16 };
struct Letter {
    uint8_t modifier = 0;         // a ModifierBit, or 0
    DeclaratorKind declarator = dNone;
    LetterBase base = NoBase;     // what the byte begins as the base of a type
    uint8_t builtin = 0;          // the base kind of a built-in type
};
struct LetterTable {
    Letter letter[256];
};
constexpr LetterTable MakeLetters() {
    LetterTable table;
    auto at = [&table](char c) -> Letter & { return table.letter[static_cast<unsigned char>(c)]; };
    // Built-in types in base-kind order: c s i l v f d r w e.
    const char builtins[] = "csilvfdrwe";
    for (uint8_t b = 0; b < 10; ++b) {
        at(builtins[b]).base = BuiltinBase;
        at(builtins[b]).builtin = b;
    }
    for (char c = '0'; c <= '9'; ++c) at(c).base = ClassStart;
    at('Q').base = ClassStart;
    // Letters that begin an inner type after a declarator.
    for (char c : "ACFMOPRSUV")
        if (c != 0) at(c).base = TypeStart;
    at('C').modifier = ConstBit;
    at('S').modifier = SignedBit;
    at('U').modifier = UnsignedBit;
    at('V').modifier = VolatileBit;
    at('O').modifier = Seg16Bit;
    at('P').declarator = dPointer;
    at('R').declarator = dReference;
    at('A').declarator = dArray;
    at('F').declarator = dFunction;
    at('M').declarator = dMemberPointer;
    return table;
}
constexpr LetterTable letters = MakeLetters();
const Letter &LetterOf(char c) { return letters.letter[static_cast<unsigned char>(c)]; }

constexpr Str builtinTexts[] = {{"char", 4},  {"short", 5},  {"int", 3},          {"long", 4},    {"void", 4},
                                {"float", 5}, {"double", 6}, {"long double", 11}, {"wchar_t", 7}, {"...", 3}};

// The bare built-in types of parameters and template arguments never change
// once made, so every parse shares one record of each.
constexpr CommonType Plain(BaseKind b) {
    CommonType t;
    t.base = b;
    t.made = true;
    t.text = builtinTexts[b];
    return t;
}
CommonType plainTypes[10] = {Plain(bChar),  Plain(bShort),  Plain(bInt),        Plain(bLong),  Plain(bVoid),
                             Plain(bFloat), Plain(bDouble), Plain(bLongDouble), Plain(bWchar), Plain(bEllipsis)};

// A number after "T" or "N": more than one digit needs a closing "_",
// otherwise the first digit alone counts.
// <parameter number> ::= <digit> | <digit> <digit>+ "_"
bool BackReference(Str t, uint32_t &pos, uint32_t &n) {
    const uint32_t start = pos;
    Cursor in{t, pos};
    if (!Parser::GetNumber(t, in.at, n)) return false;
    if (in.at - start > 1 && !in.ConsumeIf('_')) {
        n = static_cast<uint32_t>(t.p[start] - '0');
        in.at = start + 1;
    }
    pos = in.at;
    return true;
}

} // namespace

// <type> ::= <built-in type> | <composed type>
// <built-in type> ::= "c" | "s" | "i" | "l" | "v" | "f" | "d" | "r" | "w" | "e"
CommonType *Parser::ParseType(Str t, uint32_t &pos, CommonType *outer) {
    const char c = Cursor{t, pos}.Peek();
    if (c == 0 || c == '_') return nullptr;
    if (outer == nullptr) {
        // Every caller pays a step for each type it reads.
        const Letter &l = LetterOf(c);
        if (l.base == BuiltinBase) {
            pos = pos + 1;
            return &plainTypes[l.builtin];
        }
        if (l.base == ClassStart) return ParseClassType(t, pos);
    }
    return ParseComposedType(t, pos, outer);
}

// A bare class type, the commonest parameter: its record is made with its
// text, which is the qualifier's.
CommonType *Parser::ParseClassType(Str t, uint32_t &pos) {
    uint32_t i = pos;
    Str text;
    if (!ParseClassText(t, i, text) || !Step()) return nullptr;
    CommonType *r = New<CommonType>();
    if (r == nullptr) return nullptr;
    r->base = bClass;
    r->classText = text;
    r->text = text;
    r->made = true;
    pos = i;
    return r;
}

// <composed type> ::= <modifier>* [<declarator>] <base>
// <modifier>   ::= "C" | "S" | "U" | "V" | "O"
// <declarator> ::= "A" [<digits>] "_" | "M" <qualifier> | "P" | "R"
//                | "F" <parameter list> "_" <type>
// <base>       ::= <qualifier> | <built-in type> | <composed type>, the last
//                  only behind a declarator
// A type with modifiers, a declarator or a class.  A declarator that applies
// to a further type (a pointer to a pointer, a function's return type) starts
// the next record of a chain in the same loop: chains take no stack, however
// long they are.  Only parameter lists and qualifiers nest.
CommonType *Parser::ParseComposedType(Str t, uint32_t &pos, CommonType *outer) {
    Cursor in{t, pos};
    uint32_t &i = in.at;
    CommonType *top = nullptr;
    bool returned = false; // the record is a function's return type
    for (;;) {
        if (!Step()) return nullptr;
        CommonType *r = New<CommonType>();
        if (r == nullptr) return nullptr;
        r->outer = outer;
        if (outer != nullptr) outer->inner = r;
        if (top == nullptr) top = r;
        Modifier &m = r->modifier;

        // The letters are looked up and tested in turn, never through a jump
        // table: they vary from type to type, and a mispredicted indirect jump
        // costs the most.
        uint8_t seen = 0;
        for (;; ++i) {
            const uint8_t bit = LetterOf(in.Peek()).modifier;
            if (bit == 0) break;
            if (bit != Seg16Bit && (seen & bit) != 0) return nullptr; // only "O" may repeat
            seen |= bit;
        }
        m.isConst = (seen & ConstBit) != 0;
        m.isSigned = (seen & SignedBit) != 0;
        m.isUnsigned = (seen & UnsignedBit) != 0;
        m.isVolatile = (seen & VolatileBit) != 0;
        m.isSeg16 = (seen & Seg16Bit) != 0;
        if (in.Left() == 0) return nullptr;

        const DeclaratorKind d = LetterOf(in.Peek()).declarator;
        if (d == dPointer || d == dReference) {
            ++i;
            r->dKind = d;
        } else if (d == dArray) {
            ++i;
            uint32_t start = i;
            if (in.Peek() == '0') return nullptr;
            while (IsDigit(in.Peek())) ++i;
            // Runs of digits are paid for like any other work: a retried parse
            // could otherwise scan the same long run again and again.
            if (!space.Spend(i - start)) return nullptr;
            r->detail = Str{t.p + start, i - start};
            if (!in.ConsumeIf('_')) return nullptr;
            r->dKind = dArray;
        } else if (d == dFunction) {
            // Only a member function pointer's function may be const or volatile.
            bool qualified = (m.isConst || m.isVolatile) && !m.isSigned && !m.isUnsigned && !m.isSeg16 &&
                             outer != nullptr && outer->dKind == dMemberPointer;
            if (!m.Unmodified() && !qualified) return nullptr;
            ++i;
            // The parameters nest; the return type continues the chain.
            DepthGuard guard(*this);
            if (!guard) return nullptr;
            TypeList *l = ParseTypeList(t, i);
            if (l == nullptr || !l->NonEmpty() || !in.ConsumeIf('_')) return nullptr;
            r->dKind = dFunction;
            r->parameters = l;
            r->base = bDerived;
            outer = r;
            returned = true;
            continue;
        } else if (d == dMemberPointer) {
            ++i;
            // The empty qualifier in front of an "F" names no class.
            if (!ParseClassText(t, i, r->detail)) return nullptr;
            r->dKind = dMemberPointer;
        }

        const Letter &l = LetterOf(in.Peek());
        if (l.base == ClassStart) {
            if (!ParseClassText(t, i, r->classText)) return nullptr;
            r->base = bClass;
        } else if (l.base == TypeStart) {
            if (r->dKind == dNone) return nullptr;
            // The rules of a record whose type is the next one in the chain.
            if ((m.isSeg16 && r->dKind != dPointer) || m.isSigned || m.isUnsigned ||
                (r->dKind == dArray && (m.isConst || m.isVolatile)))
                return nullptr;
            r->base = bDerived;
            outer = r;
            returned = false;
            continue;
        } else if (l.base == BuiltinBase) {
            r->base = static_cast<BaseKind>(l.builtin);
            if (r->base == bVoid) {
                if (r->dKind == dNone && !m.Unmodified() && !m.isConst) return nullptr;
                if (r->dKind != dNone && r->dKind != dPointer) return nullptr;
            }
            ++i;
        } else {
            return nullptr;
        }

        if (m.isSeg16 && r->dKind != dPointer) return nullptr;
        if ((m.isSigned || m.isUnsigned) && !(r->dKind == dNone && r->base <= bLong)) return nullptr;
        if (r->dKind == dArray && (m.isConst || m.isVolatile)) return nullptr;
        if (r->base == bEllipsis && (r->dKind != dNone || !m.Unmodified() || returned)) return nullptr;
        pos = i;
        return top;
    }
}

Str Parser::MakeText(CommonType *r) { return MakeTextInPlace(r); }

// Inlined where lists are rendered, the commonest caller.
Str Parser::MakeTextInPlace(CommonType *r) {
    const Modifier &m = r->modifier;
    if (r->dKind == dNone && r->outer == nullptr && m.Unmodified() && r->base != bDerived) {
        // A bare built-in or class type is its own text.
        r->text = r->base == bClass ? r->classText : builtinTexts[r->base];
        r->made = true;
        return r->text;
    }
    // The most common composed types are written straight into room of their
    // size, as BuildText would write them: a built-in type with modifiers in
    // front ("unsigned char", "const Foo"), or a plain pointer, reference or
    // array of such a type ("const Foo&", "unsigned char*", "char[12]").
    if (r->outer == nullptr && !m.isVolatile && !m.isSeg16) {
        const CommonType *in = nullptr;
        char declarator = 0;
        if (r->dKind == dNone) {
            in = r;
        } else if ((r->dKind == dPointer || r->dKind == dReference || r->dKind == dArray) && m.Unmodified()) {
            in = r->base == bDerived ? r->inner : r;
            declarator = r->dKind == dPointer ? '*' : r->dKind == dReference ? '&' : '[';
        }
        if (in != nullptr && in->base != bDerived && in->base != bEllipsis &&
            (in == r || (in->dKind == dNone && !in->modifier.isVolatile && !in->modifier.isSeg16))) {
            // Modifiers in front of the base belong to a record without a declarator.
            const Modifier &im = in->modifier;
            const bool front = in->dKind == dNone;
            const bool isConst = front && im.isConst;
            const uint32_t sign = front && im.isSigned ? 7u : front && im.isUnsigned ? 9u : 0u;
            const Str base = in->base == bClass ? in->classText : builtinTexts[in->base];
            // An array's dimension stands in brackets behind the base: "char[12]".
            const uint32_t dimension = declarator == '[' ? r->detail.n + 1u : 0u;
            const uint32_t n = (isConst ? 6u : 0u) + sign + base.n + (declarator != 0 ? 1u : 0u) + dimension;
            char *text =
                base.n < UINT32_MAX / 4 && space.Spend(n) ? static_cast<char *>(space.Allocate(n + 1u)) : nullptr;
            if (text != nullptr) {
                char *at = text;
                if (isConst) {
                    std::memcpy(at, "const ", 6);
                    at += 6;
                }
                if (sign == 7) {
                    std::memcpy(at, "signed ", 7);
                } else if (sign == 9) {
                    std::memcpy(at, "unsigned ", 9);
                }
                at += sign;
                CopyBytes(at, base.p, base.n);
                at += base.n;
                if (declarator != 0) *at++ = declarator;
                if (dimension != 0) {
                    CopyBytes(at, r->detail.p, r->detail.n);
                    at += r->detail.n;
                    *at++ = ']';
                }
                *at = 0;
                r->text = Str{text, n};
                r->made = true;
                return r->text;
            }
        }
    }
    return BuildText(r);
}

// The text of a chain of records, from the inside out: the innermost record's
// modifiers and base, then each declarator's left part from the innermost to
// the outermost, then their right parts back in.  So a pointer to a function
// reads "void(*)(int)", and the chain is walked without recursion.
Str Parser::BuildText(CommonType *top) {
    CommonType *in = top;
    while (in->base == bDerived) in = in->inner;
    Buffer b(space, 64);
    const Modifier &im = in->modifier;
    if (in->dKind == dNone) {
        if (im.isConst) b.Append("const ", 6);
        if (im.isSigned) {
            b.Append("signed ", 7);
        } else if (im.isUnsigned) {
            b.Append("unsigned ", 9);
        }
        if (im.isVolatile) b.Append("volatile ", 9);
        if (im.isSeg16) b.Append("_Seg16 ", 7);
    }
    if (in->base <= bEllipsis) {
        b.Append(builtinTexts[in->base].p, builtinTexts[in->base].n);
    } else {
        b.Append(in->classText.p, in->classText.n);
    }
    for (CommonType *r = in;; r = r->outer) {
        const Modifier &m = r->modifier;
        auto flags = [&] {
            if (m.isConst) b.Append(" const", 6);
            if (m.isVolatile) b.Append(" volatile", 9);
            if (m.isSeg16) b.Append(" _Seg16", 7);
        };
        // In turn, commonest first, as the parser tests its letters.
        const DeclaratorKind k = r->dKind;
        if (k == dPointer || k == dReference) {
            b.Append(k == dPointer ? '*' : '&');
            flags();
        } else if (k == dFunction) {
            b.Append('(');
            if (r->outer == nullptr) b.Append('*');
        } else if (k == dArray) {
            if (r->outer != nullptr) b.Append('(');
        } else if (k == dMemberPointer) {
            char last = b.Length() == 0 || r != in ? 0 : b.Text()[b.Length() - 1];
            if (last != '(' && last != ',') b.Append(' ');
            b.Append(r->detail.p, r->detail.n);
            b.Append("::*", 3);
            flags();
        }
        if (r == top) break;
    }
    for (CommonType *r = top;; r = r->inner) {
        switch (r->dKind) {
            case dArray:
                if (r->outer != nullptr) b.Append(')');
                b.Append('[');
                b.Append(r->detail.p, r->detail.n);
                b.Append(']');
                break;
            case dFunction: {
                b.Append(")(", 2);
                Str list = ListText(r->parameters);
                b.Append(list.p, list.n);
                b.Append(')');
                break;
            }
            default: break;
        }
        if (r == in) break;
    }
    top->text = Finish(b);
    top->made = true;
    return top->text;
}

bool Parser::AddEntry(TypeList *l, CommonType *type, uint32_t repeat, bool backReference) {
    if (l->entryCount == l->entryCapacity) {
        const uint32_t capacity = l->entryCapacity * 2;
        auto *grown =
            static_cast<TypeListEntry *>(space.Allocate(capacity * sizeof(TypeListEntry), alignof(TypeListEntry)));
        if (grown == nullptr) return false;
        std::memcpy(static_cast<void *>(grown), l->entries, l->entryCount * sizeof(TypeListEntry));
        l->entries = grown;
        l->entryCapacity = capacity;
    }
    l->entries[l->entryCount++] = TypeListEntry{type, repeat, backReference};
    if (repeat != 1 || l->parameter != nullptr) {
        // Parameter numbers no longer follow the entries: they get an array.
        const uint32_t before = l->count;
        if (before + repeat > l->parameterCapacity) {
            uint32_t capacity = l->parameterCapacity == 0 ? 16 : l->parameterCapacity * 2;
            while (capacity < before + repeat) capacity *= 2;
            auto **grown =
                static_cast<CommonType **>(space.Allocate(capacity * sizeof(CommonType *), alignof(CommonType *)));
            if (grown == nullptr) return false;
            if (l->parameter != nullptr) {
                std::memcpy(grown, l->parameter, before * sizeof(CommonType *));
            } else {
                for (uint32_t k = 0; k < before; ++k) grown[k] = l->entries[k].type; // all single so far
            }
            l->parameter = grown;
            l->parameterCapacity = capacity;
        }
        for (uint32_t k = 0; k < repeat; ++k) l->parameter[before + k] = type;
    }
    l->count += repeat;
    return true;
}

// <parameter list> ::= ["__r" <type>] <parameter>*
// <parameter> ::= "T" <parameter number> | "N" <digit 1-9> <parameter number> | <type>
// The first plain void is the empty list "v"; a later one, or a failed
// parameter, ends the list; so does an ellipsis, after it.
TypeList *Parser::ParseTypeList(Str t, uint32_t &pos) {
    TypeList *l = New<TypeList>();
    if (l == nullptr) return nullptr;
    l->entries = l->few;
    l->entryCapacity = sizeof l->few / sizeof l->few[0];
    Cursor in{t, pos};
    uint32_t &i = in.at;
    if (in.Peek() == '_' && in.Peek(1) == '_' && in.Peek(2) == 'r') {
        uint32_t j = i + 3;
        if (ParseType(t, j, nullptr) != nullptr) { // the return type is neither kept nor shown
            i = j;
            l->returns = true;
        }
    }
    while (in.Left() != 0 && Step()) {
        const char c = in.Peek();
        if (c == 'T') {
            uint32_t j = i + 1;
            uint32_t n = 0;
            if (!BackReference(t, j, n) || n < 1 || n > l->count) break;
            if (!AddEntry(l, l->Parameter(n), 1, true)) return nullptr;
            i = j;
            continue;
        }
        if (c == 'N') {
            const char r = in.Peek(1);
            if (r < '1' || r > '9') break;
            uint32_t repeat = static_cast<uint32_t>(r - '0');
            uint32_t j = i + 2;
            uint32_t n = 0;
            if (!BackReference(t, j, n) || n < 1 || n > l->count) break;
            if (!AddEntry(l, l->Parameter(n), repeat, true)) return nullptr;
            i = j;
            continue;
        }
        uint32_t j = i;
        CommonType *type = ParseType(t, j, nullptr);
        if (type == nullptr) break;
        // Only the shared record of "v" is a plain void, and only that of
        // "e" an ellipsis: a composed type is neither.
        if (type == &plainTypes[bVoid]) {
            if (l->count == 0) { // "v": the empty list
                l->emptyList = true;
                l->count = 1;
                i = j;
            }
            break;
        }
        if (!AddEntry(l, type, 1, false)) return nullptr;
        i = j;
        if (type == &plainTypes[bEllipsis]) break;
    }
    pos = i;
    return l;
}

bool Parser::RenderList(TypeList *l) {
    if (l->lengthMade) return !space.Exhausted();
    l->lengthMade = true;
    uint64_t length = 0;
    for (const TypeListEntry *e = l->begin(); e != l->end(); ++e) {
        CommonType *type = e->type;
        const Str text = type->made ? type->text : MakeTextInPlace(type);
        length += (text.n + 1ull) * e->repeat;
    }
    if (length != 0) --length;
    // A name copies this text a few times over: it is paid for once here.
    if (length > UINT32_MAX / 4 || !space.Spend(length)) {
        space.Fail();
        return false;
    }
    l->length = static_cast<uint32_t>(length);
    return true;
}

Str Parser::ListText(TypeList *l) {
    if (l->textMade) return l->text;
    l->textMade = true;
    if (l->entryCount == 0) return l->text;
    if (l->entryCount == 1 && l->entries[0].repeat == 1) return l->text = Text(l->entries[0].type);
    // The entries' texts, each repeated, joined by ",": its length is known.
    if (!RenderList(l)) return l->text;
    const uint32_t length = l->length;
    char *text = static_cast<char *>(space.Allocate(length + 1));
    if (text == nullptr) return l->text;
    char *at = text;
    for (const TypeListEntry *e = l->begin(); e != l->end(); ++e) {
        const Str s = e->type->text;
        for (uint32_t k = 0; k < e->repeat; ++k) {
            CopyBytes(at, s.p, s.n);
            at += s.n;
            *at++ = ',';
        }
    }
    text[length] = 0;
    return l->text = Str{text, length};
}

// <argument list> ::= <argument>* "_"
// <argument> ::= "T" <type> | "SM" | "SN" <digit>+ | "SP" <digit>+ | "U" <digit>+
//              | "A" <number n> <n characters, a name or not>
bool Parser::ParseArgumentList(Str t, uint32_t &pos, Buffer &b, uint32_t &count) {
    // Template arguments nest: each list is one level.
    DepthGuard guard(*this);
    if (!guard) return false;
    return ParseArguments(t, pos, b, count);
}

// <address argument> ::= <regular name that fills it> | <characters that are none>
// The text of an address argument: the name it holds, or the characters as
// they stand when they are no name.  Apart, so that its draft takes stack
// only on this path.
bool Parser::AddressText(Str inner, Str &shown) {
    Draft d;
    uint32_t rest = 0;
    if (!BufferedDemangle(inner, rest, RegularNames, d)) {
        shown = inner;
        return true;
    }
    if (rest != inner.n) return false;
    Compose(d);
    shown = d.text;
    return true;
}

// The arguments of a list up to its closing "_", appended to b in brackets.
bool Parser::ParseArguments(Str t, uint32_t &pos, Buffer &b, uint32_t &count) {
    Cursor in{t, pos};
    uint32_t &i = in.at;
    count = 0;
    b.Append('<');
    char last = 0;
    auto argument = [&](const char *p, uint32_t n, bool address) {
        if (count++ != 0) b.Append(',');
        if (address) b.Append('&');
        b.Append(p, n);
        last = n == 0 ? (address ? '&' : last) : p[n - 1];
    };
    auto digits = [&](uint32_t from) {
        Cursor k{t, from};
        while (IsDigit(k.Peek())) ++k.at;
        return space.Spend(k.at - from) ? k.at - from : 0;
    };
    for (;;) {
        if (in.Left() == 0 || !Step()) return false;
        // Letter by letter, as the declarators are (see ParseComposedType).
        const char c = in.Peek();
        if (c == 'T') {
            uint32_t j = i + 1;
            CommonType *type = ParseType(t, j, nullptr);
            if (type == nullptr) return false;
            Str s = Text(type);
            argument(s.p, s.n, false);
            i = j;
        } else if (c == '_') {
            if (last == '>') b.Append(' ');
            b.Append('>');
            pos = i;
            return true;
        } else if (c == 'S') {
            const char form = in.Peek(1);
            if (form == 'M') {
                argument("-2147483648", 11, false);
                i += 2;
            } else if (form == 'N' || form == 'P') {
                uint32_t n = digits(i + 2);
                if (n == 0) return false;
                if (form == 'N') {
                    if (count++ != 0) b.Append(',');
                    b.Append('-');
                    b.Append(t.p + i + 2, n);
                    last = t.p[i + 1 + n];
                } else {
                    argument(t.p + i + 2, n, false);
                }
                i += 2 + n;
            } else {
                return false;
            }
        } else if (c == 'U') {
            uint32_t n = digits(i + 1);
            if (n == 0) return false;
            argument(t.p + i + 1, n, false);
            i += 1 + n;
        } else if (c == 'A') {
            uint32_t j = i + 1;
            uint32_t n = 0;
            if (!GetNumber(t, j, n) || n == 0 || n > t.n - j) return false;
            Str inner{t.p + j, n};
            Str shown;
            if (!AddressText(inner, shown)) return false;
            argument(shown.p, shown.n, true);
            i = j + n;
        } else {
            return false;
        }
    }
}

char *PutTypeList(char *at, const TypeList *l) {
    bool any = false;
    for (const TypeListEntry *e = l->begin(); e != l->end(); ++e) {
        for (uint32_t k = 0; k < e->repeat; ++k) {
            if (any) *at++ = ',';
            CopyBytes(at, e->type->text.p, e->type->text.n);
            at += e->type->text.n;
            any = true;
        }
    }
    return at;
}

} // namespace kerv
