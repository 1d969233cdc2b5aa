// The parser of mangled symbols and the decoder of their types.
#ifndef KERV_PARSER_HPP
#define KERV_PARSER_HPP

#include <cstdint>

#include "internal.hpp"
#include "type_records.hpp"

namespace kerv {

// A row of the operator table: the code after "__" and the root name.
struct Operator {
    const char *code;
    const char *text;
};
// Searched in this order: a two-character code takes the first row that
// begins with it, so "am" is "amu".
inline constexpr Operator operators[] = {
    {"ml", "operator*"},    {"md", "operator%"},       {"mi", "operator-"},      {"rs", "operator>>"},
    {"ne", "operator!="},   {"gt", "operator>"},       {"ge", "operator>="},     {"or", "operator|"},
    {"aa", "operator&&"},   {"nt", "operator!"},       {"pp", "operator++"},     {"as", "operator="},
    {"apl", "operator+="},  {"amu", "operator*="},     {"amd", "operator%="},    {"ars", "operator>>="},
    {"aor", "operator|="},  {"cm", "operator,"},       {"dv", "operator/"},      {"pl", "operator+"},
    {"ls", "operator<<"},   {"eq", "operator=="},      {"lt", "operator<"},      {"le", "operator<="},
    {"ad", "operator&"},    {"er", "operator^"},       {"oo", "operator||"},     {"co", "operator~"},
    {"mm", "operator--"},   {"rf", "operator->"},      {"ami", "operator-="},    {"adv", "operator/="},
    {"als", "operator<<="}, {"aad", "operator&="},     {"aer", "operator^="},    {"rm", "operator->*"},
    {"cl", "operator()"},   {"vc", "operator[]"},      {"ct", "__ct"},           {"dt", "__dt"},
    {"nw", "operator new"}, {"dl", "operator delete"}, {"vn", "operator new[]"}, {"vd", "operator delete[]"},
};
inline constexpr uint32_t operatorCount = sizeof operators / sizeof operators[0];

// One parse: the arena it builds in and how deep it has gone.
struct Parser {
    // Nested names, template argument lists and function types; chains of
    // declarators do not count.  One level takes at most 640 bytes of stack
    // in an optimised build, so the deepest parse stays within 256 KiB.
    static constexpr uint32_t MaxDepth = 408;
    static constexpr uint32_t MaxLength = 1u << 26; // longer texts are no names
    // The work allowance of one parse, as the public headers state it.
    static constexpr uint64_t AllowancePerCharacter = 64;
    static constexpr uint64_t AllowanceBase = 32768;

    explicit Parser(Space &s) : space(s) {}

    // Nested names: parses without rewinding the arena.  The texts of
    // functions and member variables are left to Compose.
    bool BufferedDemangle(Str t, uint32_t &rest, uint32_t options, Draft &d);
    // Rewinds the arena and parses a whole symbol, as Demangle does, without
    // making a name object; false when the text is no name.  With render, the
    // parameter text is made as well (a name object copies it).
    static bool Top(Space &space, const char *text, uint32_t options, Draft &d, uint32_t &rest, bool render);
    static bool Top(Space &space, const char *text, std::size_t length, uint32_t options, Draft &d, uint32_t &rest,
                    bool render);
    // The display texts of a function or member variable, in the arena.
    void Compose(Draft &d);

    // <number> ::= <digit>*, 0 when there is none; fails (at the digit)
    // when it would exceed 32 bits.
    static bool GetNumber(Str t, uint32_t &pos, uint32_t &number) {
        // Worked on in locals: the text's characters could alias the outputs.
        const uint32_t start = pos;
        uint32_t at = start;
        uint32_t value = 0;
        bool fits = true;
        // Most numbers are lengths of one or two digits: whether there is a
        // second one is folded into the arithmetic instead of a branch.
        if (at < t.n) {
            const uint32_t first = static_cast<uint32_t>(static_cast<unsigned char>(t.p[at])) - '0';
            if (first > 9) {
                number = 0;
                return true;
            }
            const uint32_t second =
                at + 1 < t.n ? static_cast<uint32_t>(static_cast<unsigned char>(t.p[at + 1])) - '0' : 10u;
            const uint32_t two = second <= 9 ? 1u : 0u;
            value = two != 0 ? first * 10 + second : first;
            at += 1 + two; // a third digit is rare: the loop below then goes on
        }
        while (at < t.n) {
            uint32_t digit = static_cast<uint32_t>(static_cast<unsigned char>(t.p[at])) - '0';
            if (digit > 9) break;
            // 4294967295 is the largest number that fits; anything larger fails
            // rather than wrapping around.  Nine digits always fit.
            if (at - start >= 9 && (value > 429496729u || (value == 429496729u && digit > 5))) {
                fits = false;
                break;
            }
            value = value * 10 + digit;
            ++at;
        }
        pos = at;
        number = value;
        return fits;
    }
    static uint32_t StripTemplatePrefix(Str t);
    bool ParseSpecialName(Str t, uint32_t &pos, Str &text);
    Qualifier *ParseQualifier(Str t, uint32_t &pos);
    bool ParseClassText(Str t, uint32_t &pos, Str &text);
    bool ParseClassName(Str t, uint32_t &pos, Qualifier::Class &c);

    CommonType *ParseType(Str t, uint32_t &pos, CommonType *outer);
    CommonType *ParseClassType(Str t, uint32_t &pos);
    // Made texts are looked up without a call.
    Str Text(CommonType *type) { return type->made ? type->text : MakeText(type); }
    Str MakeText(CommonType *type);
    __attribute__((always_inline)) inline Str MakeTextInPlace(CommonType *type);
    __attribute__((noinline)) Str BuildText(CommonType *type);
    TypeList *ParseTypeList(Str t, uint32_t &pos);
    Str ListText(TypeList *l);
    // Renders every entry and pays for the joined text without making it;
    // false when the allowance ran out.
    bool RenderList(TypeList *l);
    // Appends "<arguments>" to b; the position moves only when the list ends
    // properly, at its closing "_".
    bool ParseArgumentList(Str t, uint32_t &pos, Buffer &b, uint32_t &count);
    bool ParseArguments(Str t, uint32_t &pos, Buffer &b, uint32_t &count);
    __attribute__((noinline)) bool AddressText(Str inner, Str &shown);

    Space &space;
    uint32_t depth = 0;
    // One level deeper; false (and the parse failed) beyond MaxDepth.
    bool Enter() {
        if (depth >= MaxDepth) {
            space.Fail();
            return false;
        }
        if (!Step()) return false;
        ++depth;
        return true;
    }

private:
    template <class T>
    T *New() {
        void *p = space.Allocate(sizeof(T), alignof(T));
        return p == nullptr ? nullptr : new (p) T;
    }
    Str Finish(const Buffer &b) const { return Str{b.Text(), b.Length()}; }
    bool Step() { return space.Spend(1); }
    Str RootName(Str root);
    enum QualifierForm { NoQualifier, EmptyQualifier, Classes };
    __attribute__((always_inline)) inline QualifierForm ParseClasses(Str t, uint32_t &pos, Qualifier::Class *few,
                                                                     Qualifier::Class *&classes, uint32_t &n);
    // One class is its own text; more are joined apart.
    bool JoinClasses(const Qualifier::Class *classes, uint32_t n, Str &text) {
        if (n == 1) {
            text = Str{classes[0].text, classes[0].textLength};
            return true;
        }
        return JoinSeveral(classes, n, text);
    }
    __attribute__((noinline)) bool JoinSeveral(const Qualifier::Class *classes, uint32_t n, Str &text);
    bool ParseLongName(Str t, uint32_t options, Draft &d);
    bool ParseShortName(Str t, uint32_t &rest, uint32_t options, Draft &d);
    bool ParseRegularName(Str t, uint32_t pos, uint32_t &rest, Draft &d);
    bool ParseFunction(Str t, uint32_t at, Str root, uint32_t &end, Draft &d);
    bool ParseMember(Str t, uint32_t at, Str root, Qualifier *q, uint32_t &end, Draft &d);
    void BuildLong(Draft &d, const Draft *inner, Str stripped);
    __attribute__((always_inline)) inline bool AddEntry(TypeList *l, CommonType *type, uint32_t repeat,
                                                        bool backReference);
    bool ParseSpecialClass(Str t, uint32_t &pos, Str &text);
    // The text of a template class whose arguments begin at the "X" at; gives
    // where the class ends.  Apart, so that plain classes need no buffer.
    __attribute__((noinline)) uint32_t ParseTemplateClass(Str t, uint32_t at, Qualifier::Class &c);
    __attribute__((noinline)) CommonType *ParseComposedType(Str t, uint32_t &pos, CommonType *outer);
    friend struct DepthGuard;
};

// Counts nesting on the way in; a text nested deeper than the parser allows
// is no name at all (not merely a shorter one), so hostile input cannot
// exhaust the stack.
struct DepthGuard {
    explicit DepthGuard(Parser &p) : parser(p), ok(p.Enter()) {}
    ~DepthGuard() {
        if (ok) --parser.depth;
    }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
    explicit operator bool() const { return ok; }
    Parser &parser;
    bool ok;
};

} // namespace kerv

#endif // KERV_PARSER_HPP
