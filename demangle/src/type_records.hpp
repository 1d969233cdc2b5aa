// The records of decoded types and parameter lists, which the parser builds
// and the composer and the name builder read.
#ifndef KERV_TYPE_RECORDS_HPP
#define KERV_TYPE_RECORDS_HPP

#include <cstdint>

#include "internal.hpp"

namespace kerv {

// Declarator of a type record.
enum DeclaratorKind : uint8_t { dNone, dPointer, dReference, dArray, dFunction, dMemberPointer };

// Base of a type record: the built-in types in code order, then the others.
enum BaseKind : uint8_t {
    bChar,
    bShort,
    bInt,
    bLong,
    bVoid,
    bFloat,
    bDouble,
    bLongDouble,
    bWchar,
    bEllipsis,
    bClass,
    bDerived,
    bUnset
};

struct Modifier {
    bool isConst = false;
    bool isSigned = false;
    bool isUnsigned = false;
    bool isVolatile = false;
    bool isSeg16 = false;
    bool Unmodified() const { return !(isConst || isSigned || isUnsigned || isVolatile || isSeg16); }
};

// One decoded type.  Modifiers before a declarator letter belong to the
// declarator; the type it applies to is the inner record, whose outer link
// leads back here, so the text is rendered from the inside out.
struct CommonType {
    Modifier modifier;
    DeclaratorKind dKind = dNone;
    BaseKind base = bUnset;
    bool made = false;
    Str detail;                     // array: the dimension; member pointer: the class text
    TypeList *parameters = nullptr; // function
    Str classText;                  // class base
    CommonType *inner = nullptr;    // derived base
    CommonType *outer = nullptr;
    Str text;
};

// Written whole when added, so the room of a list's entries needs no
// initialising.
struct TypeListEntry {
    CommonType *type;
    uint32_t repeat;
    bool backReference;
};

// A parameter list.  count counts every repetition; the empty list "v" has
// the count 1 and no entry.
struct TypeList {
    // Ordered so that the record packs tightly: the smaller it is, the more
    // records share an arena block.
    TypeListEntry *entries = nullptr; // few, or arena room once they are full
    // Type of parameter n + 1, for back-references; only made once an entry
    // repeats, until then parameter n + 1 is entry n.
    CommonType **parameter = nullptr;
    Str text;                         // made on first use
    uint32_t entryCount = 0;
    uint32_t entryCapacity = 0;
    uint32_t count = 0;
    uint32_t length = 0; // of the joined text, once rendered
    uint32_t parameterCapacity = 0;
    bool textMade = false;
    bool lengthMade = false;
    bool returns = false;   // began with a return-type prefix
    bool emptyList = false; // the list "v"
    TypeListEntry few[4];   // the entries of most lists
    bool NonEmpty() const { return entryCount != 0 || emptyList; }
    const TypeListEntry *begin() const { return entries; }
    const TypeListEntry *end() const { return entries + entryCount; }
    // Parameter n, from 1, for a back-reference (n <= count).
    CommonType *Parameter(uint32_t n) const { return parameter != nullptr ? parameter[n - 1] : entries[n - 1].type; }
};

// Writes the parameter texts joined by "," (the parser rendered them).
char *PutTypeList(char *at, const TypeList *l);

} // namespace kerv

#endif // KERV_TYPE_RECORDS_HPP
