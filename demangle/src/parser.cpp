// The parser of mangled symbols: outer structure, root names, qualifiers,
// special symbols and truncated long names.
#include <cstring>
#include <iterator>

#include "compose.hpp"
#include "parser.hpp"

namespace kerv {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
bool StartsWith(Str t, uint32_t pos, const char *code, uint32_t n) {
    return pos <= t.n && t.n - pos >= n && std::memcmp(t.p + pos, code, n) == 0;
}

} // namespace

namespace {

// The rows of the operator table by the first letter of their code, each
// list in table order.
struct OperatorRows {
    uint8_t count = 0;
    uint8_t row[16] = {};
};
struct OperatorIndex {
    OperatorRows letter[26];
};
constexpr OperatorIndex IndexOperators() {
    OperatorIndex index;
    for (uint8_t r = 0; r < operatorCount; ++r) {
        OperatorRows &rows = index.letter[operators[r].code[0] - 'a'];
        rows.row[rows.count++] = r;
    }
    return index;
}

constexpr OperatorIndex operatorRows = IndexOperators();

enum SpecialForm { ClassWithCount, ClassToClass, TextAlone, TextDigits, TableOfClasses };

// A special symbol: its code, the text shown for it, and the form of what
// follows the code.
struct SpecialRow {
    const char *code;
    uint32_t codeLength;
    const char *text;
    SpecialForm form;
};

// Searched in this order.
constexpr SpecialRow sNames[] = {
    {"__vtt", 5, "::virtual-fn-table-ptr-table", ClassWithCount},
    {"__vbase", 7, "::virtual-base-instance", ClassWithCount},
    {"__vbpcf", 7, "::base-conversion-fn::", ClassToClass},
    {"__sinit", 7, "static-initialization-fn", TextAlone},
    {"__sterm", 7, "static-termination-fn", TextAlone},
    {"__temp", 6, "temp-", TextDigits},
    {"__copy", 6, "copy-region-", TextDigits},
    {"__base", 6, "::base-instance", ClassWithCount},
    {"__vbp", 5, "::virtual-base-ptr", ClassWithCount},
    {"__vft", 5, "::virtual-fn-table-ptr", TableOfClasses},
};
const char consvftString[] = "::cons-virtual-fn-table-ptr";

} // namespace

// <template prefix> ::= "__tf" <number n> <n characters>, and more behind it
uint32_t Parser::StripTemplatePrefix(Str t) {
    if (!StartsWith(t, 0, "__tf", 4)) return 0;
    uint32_t pos = 4;
    uint32_t n = 0;
    if (GetNumber(t, pos, n) && n > 0 && t.n - pos > n) return pos + n;
    return 0;
}

// <class name> ::= <number n> <n characters> [<template arguments>]
bool Parser::ParseClassName(Str t, uint32_t &pos, Qualifier::Class &c) {
    if (!Step()) return false;
    Cursor in{t, pos};
    uint32_t n = 0;
    if (!GetNumber(t, in.at, n) || n == 0 || in.Left() < n) return false;
    c.name = c.text = t.p + in.at;
    c.nameLength = c.textLength = n;
    in.at += n;
    if (in.Peek() == 'X') in.at = ParseTemplateClass(t, in.at, c);
    pos = in.at;
    return true;
}

// <template arguments> ::= "X" <argument list> "_", with at least one
// argument; otherwise the class ends at the "X".
uint32_t Parser::ParseTemplateClass(Str t, uint32_t at, Qualifier::Class &c) {
    uint32_t j = at + 1;
    uint32_t count = 0;
    // A template class's text holds at least its name and an argument.
    Buffer b(space, c.nameLength < 64 ? 128 : 2 * c.nameLength + 16);
    b.Append(c.name, c.nameLength);
    if (!ParseArgumentList(t, j, b, count) || count < 1) return at;
    c.text = b.Text();
    c.textLength = b.Length();
    return j + 1; // behind the closing "_"
}

// <qualifier> ::= [<local prefix>] "Q" <number n> "_" <class name>{n}
//               | [<local prefix>] <class name>
//               | (empty, in front of the "F" of a function that is no member)
// <local prefix> ::= "L" <hex digit>+ "_"
// Each class name read pays a step, and every caller one for each attempt.
// Reads the classes into few (room for two) and arena room beyond; pos moves
// behind them when they were read, and behind a local prefix whose class
// failed.
inline Parser::QualifierForm Parser::ParseClasses(Str t, uint32_t &pos, Qualifier::Class *few, Qualifier::Class *&classes,
                                           uint32_t &n) {
    Cursor in{t, pos};
    bool local = false;
    classes = few;
    n = 0;
    if (in.Peek() == 'L') {
        Cursor digits{t, in.at + 1};
        while (IsHexDigit(digits.Peek())) ++digits.at;
        // Runs of digits are paid for like any other work: a retried parse
        // could otherwise scan the same long run again and again.
        if (!space.Spend(digits.at - in.at)) return NoQualifier;
        if (digits.at == in.at + 1 || !digits.ConsumeIf('_')) return NoQualifier;
        in.at = digits.at;
        local = true;
    }
    if (in.Peek() == 'Q') {
        Cursor k{t, in.at + 1};
        uint32_t count = 0;
        if (!IsDigit(k.Peek()) || !GetNumber(t, k.at, count) || !k.ConsumeIf('_') || count == 0) return NoQualifier;
        // The first two classes are read on the stack and the rest into arena
        // room that grows as they come: a count that the text cannot keep
        // costs nothing, and an attempt that fails takes no room for the
        // class that failed.
        uint32_t capacity = 2;
        for (uint32_t c = 0; c < count; ++c) {
            if (c < capacity) {
                if (!ParseClassName(t, k.at, classes[c])) return NoQualifier;
                continue;
            }
            Qualifier::Class next;
            if (!ParseClassName(t, k.at, next)) return NoQualifier;
            auto *room = static_cast<Qualifier::Class *>(
                space.Allocate(2 * capacity * sizeof(Qualifier::Class), alignof(Qualifier::Class)));
            if (room == nullptr) return NoQualifier;
            std::memcpy(static_cast<void *>(room), classes, capacity * sizeof(Qualifier::Class));
            classes = room;
            capacity *= 2;
            classes[c] = next;
        }
        n = count;
        pos = k.at;
        return Classes;
    }
    uint32_t k = in.at;
    if (ParseClassName(t, k, few[0])) {
        n = 1;
        pos = k;
        return Classes;
    }
    if (local) {
        pos = in.at;
        return NoQualifier;
    }
    if (in.Peek() == 'F') return EmptyQualifier; // the empty qualifier of a non-member function
    return NoQualifier;
}

// The texts of two or more classes joined by "::", paid for as made.
bool Parser::JoinSeveral(const Qualifier::Class *classes, uint32_t n, Str &text) {
    uint32_t length = 2 * (n - 1);
    for (uint32_t c = 0; c < n; ++c) length += classes[c].textLength;
    if (!space.Spend(length)) return false;
    char *joined = static_cast<char *>(space.Allocate(length + 1u));
    if (joined == nullptr) return false;
    char *at = joined;
    for (uint32_t c = 0; c < n; ++c) {
        if (c != 0) *at++ = ':', *at++ = ':';
        CopyBytes(at, classes[c].text, classes[c].textLength);
        at += classes[c].textLength;
    }
    *at = 0;
    text = Str{joined, length};
    return true;
}

Qualifier *Parser::ParseQualifier(Str t, uint32_t &pos) {
    Qualifier::Class few[2];
    Qualifier::Class *classes = nullptr;
    uint32_t n = 0;
    uint32_t at = pos;
    const QualifierForm form = ParseClasses(t, at, few, classes, n);
    if (form == NoQualifier) {
        pos = at; // behind a local prefix whose class failed
        return nullptr;
    }
    // The qualifier, its array of classes and the class records in one piece.
    void *p = space.Allocate(sizeof(Qualifier) + n * (sizeof(Qualifier::Class *) + sizeof(Qualifier::Class)),
                             alignof(Qualifier));
    if (p == nullptr) return nullptr;
    auto *q = new (p) Qualifier;
    q->classDataKept = True; // in the arena the classes are always there
    q->nQNames = n;
    if (n != 0) {
        q->qualifiers = reinterpret_cast<Qualifier::Class **>(q + 1);
        auto *records = reinterpret_cast<Qualifier::Class *>(q->qualifiers + n);
        for (uint32_t c = 0; c < n; ++c) q->qualifiers[c] = new (&records[c]) Qualifier::Class(classes[c]);
        Str text;
        if (!JoinClasses(records, n, text)) return nullptr;
        q->text = text.p;
        q->textLength = text.n;
    }
    pos = at;
    return q;
}

// A qualifier that names at least one class, as a type needs it: only its
// text is kept, so no qualifier record is made.
bool Parser::ParseClassText(Str t, uint32_t &pos, Str &text) {
    Qualifier::Class few[2];
    Qualifier::Class *classes = nullptr;
    uint32_t n = 0;
    uint32_t at = pos;
    if (ParseClasses(t, at, few, classes, n) != Classes || !JoinClasses(classes, n, text)) return false;
    pos = at;
    return true;
}

// A class name for a special symbol, parsed as a nested name:
// <special class> ::= <class name symbol>, under ClassNames alone
bool Parser::ParseSpecialClass(Str t, uint32_t &pos, Str &text) {
    Draft d;
    uint32_t rest = 0;
    Str remainder{t.p + pos, t.n - pos};
    if (!BufferedDemangle(remainder, rest, ClassNames, d) || d.kind != Class) return false;
    text = d.text;
    pos += rest;
    return true;
}

// <special name> ::= "__vtt" | "__vbase" | "__base" | "__vbp"  [<count>] <special class>
//                  | "__vbpcf" <special class> <special class>
//                  | "__sinit" | "__sterm" <any character>+
//                  | "__temp" | "__copy" <digit>+
//                  | "__vft" <special class>+ ["_" <special class>*]
// <count> ::= "L" <digit>+ "_"
bool Parser::ParseSpecialName(Str t, uint32_t &pos, Str &text) {
    if (t.n < 5 || t.p[0] != '_' || t.p[1] != '_') return false; // every code begins with "__"
    // and goes on with one of these letters: most operators are no special name.
    const char third = t.p[2];
    if (third != 'v' && third != 's' && third != 't' && third != 'c' && third != 'b') return false;
    int row = -1;
    for (int r = 0; r < static_cast<int>(std::size(sNames)); ++r) {
        if (t.p[2] == sNames[r].code[2] && StartsWith(t, 0, sNames[r].code, sNames[r].codeLength)) {
            row = r;
            break;
        }
    }
    if (row < 0) return false;
    const SpecialRow &s = sNames[row];
    Cursor in{t, s.codeLength};
    uint32_t &p = in.at;
    Buffer b(space);
    switch (s.form) {
        case ClassWithCount: {
            Str digits;
            if (in.Peek() == 'L') {
                Cursor k{t, p + 1};
                while (IsDigit(k.Peek())) ++k.at;
                if (!space.Spend(k.at - p)) return false;
                if (k.at > p + 1 && k.ConsumeIf('_')) {
                    digits = Str{t.p + p + 1, k.at - p - 2};
                    p = k.at;
                }
            }
            Str cls;
            if (!ParseSpecialClass(t, p, cls)) return false;
            b.Append(cls.p, cls.n);
            if (digits.n != 0) {
                b.Append('(');
                b.Append(digits.p, digits.n);
                b.Append(')');
            }
            b.Append(s.text);
            break;
        }
        case ClassToClass: {
            Str first, second;
            if (!ParseSpecialClass(t, p, first) || !ParseSpecialClass(t, p, second)) return false;
            b.Append(first.p, first.n);
            b.Append(s.text);
            b.Append(second.p, second.n);
            break;
        }
        case TextAlone:
            if (in.Left() == 0) return false;
            p = t.n;
            b.Append(s.text);
            break;
        case TextDigits: {
            Cursor k = in;
            while (IsDigit(k.Peek())) ++k.at;
            if (k.at == p || !space.Spend(k.at - p)) return false;
            b.Append(s.text);
            b.Append(t.p + p, k.at - p);
            p = k.at;
            break;
        }
        case TableOfClasses: {
            Str cls;
            if (!ParseSpecialClass(t, p, cls)) return false;
            while (in.Left() != 0 && in.Peek() != '_') {
                if (!Step()) return false;
                b.Append('{');
                b.Append(cls.p, cls.n);
                b.Append('}');
                if (!ParseSpecialClass(t, p, cls)) return false;
            }
            b.Append(cls.p, cls.n);
            if (in.ConsumeIf('_')) { // the classes of a construction table follow
                while (in.Left() != 0) {
                    if (!ParseSpecialClass(t, p, cls)) return false;
                    b.Append('[');
                    b.Append(cls.p, cls.n);
                    b.Append(']');
                }
                b.Append(consvftString);
            } else {
                b.Append(s.text);
            }
            break;
        }
    }
    text = Finish(b);
    pos = p;
    return true;
}

// <root name> ::= "__op" <type>          a conversion
//               | "__" <operator code>   an operator, constructor or destructor
//               | <characters>
Str Parser::RootName(Str root) {
    if (root.n > 4 && StartsWith(root, 0, "__op", 4)) {
        uint32_t p = 4;
        CommonType *type = ParseType(root, p, nullptr);
        if (type != nullptr && type->base != bEllipsis) {
            Str typeText = Text(type);
            Buffer b(space);
            b.Append("operator ", 9);
            b.Append(typeText.p, typeText.n);
            return Finish(b);
        }
    }
    if ((root.n == 4 || root.n == 5) && root.p[0] == '_' && root.p[1] == '_') {
        const char *code = root.p + 2;
        uint32_t n = root.n - 2;
        if (code[0] >= 'a' && code[0] <= 'z') {
            const OperatorRows &rows = operatorRows.letter[code[0] - 'a'];
            for (uint32_t r = 0; r < rows.count; ++r) {
                const Operator &op = operators[rows.row[r]];
                // A two-character code also matches the first row it begins.
                bool match = op.code[1] == code[1] && (n == 2 || (op.code[2] != 0 && op.code[2] == code[2]));
                if (match) return Str{op.text, static_cast<uint32_t>(std::strlen(op.text))};
            }
        }
    }
    return root;
}

void Parser::BuildLong(Draft &d, const Draft *inner, Str stripped) {
    Buffer b(space);
    d.kind = Long;
    d.probableKind = inner == nullptr ? VirtualName : inner->kind;
    if (inner == nullptr) {
        // What precedes the first "__" after the first character.
        uint32_t end = stripped.n;
        if (StartsWith(stripped, 0, "__", 2)) {
            end = 0;
        } else {
            for (uint32_t k = 1; k + 1 < stripped.n; ++k) {
                if (!Step()) break;
                if (stripped.p[k] == '_' && stripped.p[k + 1] == '_') {
                    end = k;
                    break;
                }
            }
        }
        b.Append(stripped.p, end);
        b.Append("[longname]", 10);
    } else {
        switch (inner->kind) {
            case MemberVar:
                b.Append("[long name]::", 13);
                b.Append(inner->name.p, inner->name.n);
                break;
            case Function:
                b.Append(inner->name.p, inner->name.n);
                b.Append("([long name])", 13);
                break;
            case MemberFunction:
                b.Append(inner->qualifier->text, inner->qualifier->textLength);
                b.Append("::", 2);
                b.Append(inner->name.p, inner->name.n);
                b.Append("([long name])", 13);
                break;
            case Long:
                // The inner text already says that the name was cut.
                b.Append(inner->text.p, inner->text.n);
                break;
            default:
                b.Append(inner->text.p, inner->text.n);
                b.Append("[long name]", 11);
                break;
        }
    }
    d.text = Finish(b);
}

namespace {

// A truncated long name: ten characters or more, the last five "__" and
// three decimal digits.
bool IsLongName(Str t) {
    return t.n >= 10 && t.p[t.n - 5] == '_' && t.p[t.n - 4] == '_' && IsDigit(t.p[t.n - 3]) && IsDigit(t.p[t.n - 2]) &&
           IsDigit(t.p[t.n - 1]);
}

} // namespace

// <symbol> ::= <long name> | <special name> | <class name> | <regular name>
bool Parser::BufferedDemangle(Str t, uint32_t &rest, uint32_t options, Draft &d) {
    rest = t.n;
    DepthGuard guard(*this);
    if (!guard) return false;
    if (IsLongName(t)) return ParseLongName(t, options, d);
    return ParseShortName(t, rest, options, d);
}

// <long name> ::= [<template prefix>] <symbol> "__" <digit> <digit> <digit>
// The suffix belongs to the long name: it comes off first, and a template
// prefix is stripped only from what remains.  A remainder that is itself a
// long name is one more level of the same loop.
bool Parser::ParseLongName(Str t, uint32_t options, Draft &d) {
    uint32_t levels = 0;
    Str stripped;
    do {
        if (!Step()) return false;
        Str remainder{t.p, t.n - 5};
        uint32_t skip = StripTemplatePrefix(remainder);
        stripped = Str{remainder.p + skip, remainder.n - skip};
        t = stripped;
        ++levels;
    } while (IsLongName(t));
    Draft inner;
    uint32_t innerRest = 0;
    bool found = ParseShortName(t, innerRest, options, inner);
    BuildLong(d, found ? &inner : nullptr, Str{stripped.p, stripped.n + 5});
    // A long name inside a long name: its text already says that it was cut.
    if (levels > 1) d.probableKind = Long;
    return true;
}

// <short name> ::= <special name> | <class name> | <regular name>, each only
// under its option.
bool Parser::ParseShortName(Str t, uint32_t &rest, uint32_t options, Draft &d) {
    rest = t.n;
    uint32_t pos = 0;
    if (options & SpecialNames) {
        Str text;
        uint32_t p = 0;
        if (ParseSpecialName(t, p, text)) {
            d.kind = Special;
            d.text = text;
            rest = p;
            return true;
        }
    }
    if (options & ClassNames) {
        // A failed attempt may leave pos behind a local prefix: the regular
        // name then starts there.
        Qualifier *q = ParseQualifier(t, pos);
        if (q != nullptr && q->nQNames >= 1) {
            d.kind = Class;
            d.qualifier = q;
            d.text = Str{q->text, q->textLength};
            rest = pos;
            return true;
        }
    }
    if (!(options & RegularNames)) return false;
    return ParseRegularName(t, pos, rest, d);
}

// <regular name> ::= [<template prefix>] <root name> "__" <qualifier> <member>
//                  | [<template prefix>] <root name> "__" "F" <parameter list>
// The separator is the first "__", at least one character after the leading
// underscores, that a valid qualifier follows; in a run of three or more
// underscores the last two count.
bool Parser::ParseRegularName(Str t, uint32_t pos, uint32_t &rest, Draft &d) {
    uint32_t base = StripTemplatePrefix(t);
    t = Str{t.p + base, t.n - base};

    Cursor underscores{t, pos};
    while (underscores.ConsumeIf('_')) {
    }
    uint32_t s = underscores.at;
    Qualifier *q = nullptr;
    uint32_t qEnd = s;
    if (s - pos >= 3) q = ParseQualifier(t, qEnd);
    if (q == nullptr) {
        uint32_t k = s + 2;
        for (;;) {
            if (k >= t.n || !Step()) return false;
            if (t.p[k] != '_') {
                // No "__" can end before the next "_" after k.
                const void *u = std::memchr(t.p + k + 1, '_', t.n - k - 1);
                if (u == nullptr) return false;
                uint32_t next = static_cast<uint32_t>(static_cast<const char *>(u) - t.p) + 1;
                if (!space.Spend(next - k)) return false;
                k = next;
                continue;
            }
            if (t.p[k - 1] == '_') {
                s = k + 1;
                qEnd = s;
                q = ParseQualifier(t, qEnd);
                if (q != nullptr) break;
                k = qEnd;
            } else {
                ++k;
            }
        }
    }
    Str root{t.p, s - 2};
    uint32_t end = 0;
    bool found = q->nQNames == 0 ? ParseFunction(t, qEnd, root, end, d) : ParseMember(t, qEnd, root, q, end, d);
    if (found) rest = base + end;
    return found;
}

// <function> ::= "F" <parameter list>, behind the empty qualifier of a
// function that is no member.
bool Parser::ParseFunction(Str t, uint32_t at, Str root, uint32_t &end, Draft &d) {
    uint32_t j = at + 1;
    TypeList *l = ParseTypeList(t, j);
    if (l == nullptr || !l->NonEmpty()) return false;
    d.kind = Function;
    d.name = RootName(root);
    d.arguments = l;
    end = j;
    return true;
}

// <member> ::= ["C"] ["S"] ["V"] ["F" <parameter list>]
// A member function when a usable parameter list follows, else a member
// variable that ends behind the markers.
bool Parser::ParseMember(Str t, uint32_t at, Str root, Qualifier *q, uint32_t &end, Draft &d) {
    Cursor in{t, at};
    d.isConstant = in.ConsumeIf('C');
    d.isStatic = in.ConsumeIf('S');
    d.isVolatile = in.ConsumeIf('V');
    d.qualifier = q;
    const uint32_t j = in.at;

    if (in.ConsumeIf('F')) {
        uint32_t k = in.at;
        TypeList *l = ParseTypeList(t, k);
        if (l != nullptr && l->NonEmpty()) {
            d.kind = MemberFunction;
            d.arguments = l;
            d.isContravariant = l->returns;
            Str name = RootName(root);
            // Constructors and destructors are named after their class.
            const Qualifier::Class *last = q->qualifiers[q->nQNames - 1];
            if (name.n == 4 && std::memcmp(name.p, "__ct", 4) == 0) {
                name = Str{last->name, last->nameLength};
            } else if (name.n == 4 && std::memcmp(name.p, "__dt", 4) == 0) {
                Buffer b(space);
                b.Append('~');
                b.Append(last->name, last->nameLength);
                name = Finish(b);
            }
            d.name = name;
            end = k;
            return true;
        }
    }

    d.kind = MemberVar;
    d.name = root;
    end = j;
    return true;
}

// Writes into an arena buffer of a parse.
class BufferWriter {
public:
    BufferWriter(Parser &parser, Buffer &b) : parser_(parser), b_(b) {}
    void Put(const char *p, uint32_t n) { b_.Append(p, n); }
    void Put(Str s) { b_.Append(s.p, s.n); }
    void PutList(TypeList *l) {
        Str list = parser_.ListText(l);
        b_.Append(list.p, list.n);
    }

private:
    Parser &parser_;
    Buffer &b_;
};

void Parser::Compose(Draft &d) {
    if (d.kind != Function && d.kind != MemberFunction && d.kind != MemberVar) return;
    const Str scope = NameBuilder::ScopeOf(d);
    if (d.kind == MemberVar) {
        Buffer b(space);
        BufferWriter w(*this, b);
        ComposeMemberVarText(w, d, scope);
        d.text = Finish(b);
        return;
    }
    Buffer f(space);
    BufferWriter fw(*this, f);
    ComposeFunctionText(fw, d);
    d.functionText = d.text = Finish(f);
    if (d.kind == MemberFunction) {
        Buffer b(space);
        BufferWriter w(*this, b);
        ComposeMemberFunctionText(w, d, scope, d.functionText);
        d.text = Finish(b);
    }
}

bool Parser::Top(Space &space, const char *text, uint32_t options, Draft &d, uint32_t &rest, bool render) {
    return Top(space, text, std::strlen(text), options, d, rest, render);
}

bool Parser::Top(Space &space, const char *text, std::size_t length, uint32_t options, Draft &d, uint32_t &rest,
                 bool render) {
    rest = 0;
    if (length >= MaxLength) return false;
    space.Reset();
    // Back-references copy earlier parameters, and nested declarators copy
    // their outer texts: without a cap a short text could demand work and
    // memory exponential in its length.
    space.SetAllowance(AllowancePerCharacter * length + AllowanceBase);
    Parser parser(space);
    bool found = parser.BufferedDemangle(Str{text, static_cast<uint32_t>(length)}, rest, options, d);
    if (found && render && d.arguments != nullptr) {
        // Every text the name object copies is made now, within the allowance.
        parser.RenderList(d.arguments);
    }
    bool exhausted = space.Exhausted();
    space.SetAllowance(UINT64_MAX);
    return found && !exhausted;
}

bool DemangleText(const char *text, uint32_t options, char *buffer, std::size_t size, TextResult &result) {
    result = TextResult{};
    if (text == nullptr) return false;
    return DemangleText(text, std::strlen(text), options, buffer, size, result);
}

bool DemangleText(const char *text, std::size_t length, uint32_t options, char *buffer, std::size_t size,
                  TextResult &result) {
    result = TextResult{};
    Draft d;
    uint32_t restOffset = 0;
    if (!Parser::Top(ScratchSpace(), text, length, options, d, restOffset, true)) {
        result.rest = text + length;
        return false;
    }
    result.kind = d.kind;
    result.probableKind = d.probableKind;
    result.rest = text + restOffset;
    CountingWriter count;
    ComposeText(count, d);
    if (count.Size() >= size || count.Size() >= UINT32_MAX) {
        result.length = count.Size() < UINT32_MAX ? static_cast<uint32_t>(count.Size() + 1) : UINT32_MAX;
        return false;
    }
    CharWriter w(buffer);
    ComposeText(w, d);
    *w.Here() = 0;
    result.length = static_cast<uint32_t>(count.Size());
    return true;
}

Name *Demangle(const char *text, const char *&rest, uint32_t options) {
    if (text == nullptr) {
        rest = nullptr;
        return nullptr;
    }
    Draft d;
    uint32_t restOffset = 0;
    Name *name = nullptr;
    if (Parser::Top(ScratchSpace(), text, options, d, restOffset, true)) name = NameBuilder::Make(d, options);
    rest = name != nullptr ? text + restOffset : text + std::strlen(text);
    return name;
}

} // namespace kerv
