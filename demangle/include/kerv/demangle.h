/* C interface of the demangler's name model.
 *
 * demangle() turns one mangled symbol into a name object, or gives NULL when
 * the text is no name under the options given.  The object owns every text
 * that its accessors hand out; it stays valid across later demangle() calls
 * and is destroyed with erase().
 *
 * Accessors called with a name of a kind they do not accept report the failed
 * condition on stderr and end the process (abort); that is a caller error.
 *
 * What counts as no name, besides a text that breaks the rules: a parse that
 * needs more work than 64 units per character of the text plus 32,768 (every
 * step of the parse and every byte of text made spends one unit), a text
 * nested more than 408 levels deep (each nested name, template argument list
 * and function type is one level; chains of pointers, references, arrays and
 * modifiers are not nesting), and a text of 64 MiB or more.  These keep
 * hostile input from taking unbounded time, memory or stack.
 *
 * demangle() uses one process-wide scratch arena and takes no lock: within a
 * process, calls must not overlap.  Name objects already returned may be read
 * from any thread.
 */
#ifndef KERV_DEMANGLE_H
#define KERV_DEMANGLE_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define KERV_API __attribute__((visibility("default")))
#else
#define KERV_API
#endif

#ifdef __cplusplus
namespace kerv {
class Name;

/* The kind of a name object. */
enum NameKind : unsigned char {
    VirtualName = 0,
    MemberVar = 1,
    Function = 2,
    MemberFunction = 3,
    Class = 4,
    Special = 5,
    Long = 6
};

/* Options of demangle(), combined by OR. */
enum DemanglingOptions : uint32_t {
    RegularNames = 1,  /* functions, member functions, member variables */
    ClassNames = 2,    /* a bare class qualifier ("Q2_1A1B") */
    SpecialNames = 4,  /* compiler-generated symbols ("__vft3Foo") */
    ParameterText = 8, /* keep the per-parameter texts of functions */
    QualifierText = 16 /* keep the per-class texts of qualifiers */
};
} /* namespace kerv */

typedef kerv::Name KervName;
typedef kerv::NameKind KervNameKind;
extern "C" {
#else
typedef struct KervName KervName;
typedef unsigned char KervNameKind;
enum { VirtualName = 0, MemberVar = 1, Function = 2, MemberFunction = 3, Class = 4, Special = 5, Long = 6 };
enum { RegularNames = 1, ClassNames = 2, SpecialNames = 4, ParameterText = 8, QualifierText = 16 };
#endif

/* Parses pszMangled under ulOptions.  *ppchRest (when ppchRest is not NULL)
 * receives where parsing stopped: behind the parameter list of a function,
 * behind the qualifier and markers of a member variable, behind the consumed
 * part of a class or special name, at the end of the text for a long name
 * and whenever no name results; NULL when pszMangled is NULL. */
KERV_API KervName *demangle(const char *pszMangled, const char **ppchRest, uint32_t ulOptions);

/* Destroys a name object; NULL is ignored. */
KERV_API void erase(KervName *name);

/* Any kind; name must not be NULL. */
KERV_API KervNameKind kind(const KervName *name);
/* Any kind; NULL gives NULL. */
KERV_API const char *text(const KervName *name);
/* Long names: the kind recognised inside the long name; name must not be NULL. */
KERV_API KervNameKind probableKind(const KervName *name);

/* MemberVar, MemberFunction, Class names; NULL gives NULL, false, -1, NULL, NULL. */
KERV_API const char *qualifier(const KervName *name);
KERV_API bool classDataKept(const KervName *name);
KERV_API int32_t nQualifiers(const KervName *name);
/* Text ("Vec<int>") and plain name ("Vec") of class n from 0; NULL unless
 * the name was made with QualifierText and n is in range. */
KERV_API const char *qualifierText(const KervName *name, uint32_t n);
KERV_API const char *qualifierNameText(const KervName *name, uint32_t n);

/* MemberVar names. */
KERV_API const char *varName(const KervName *name);

/* Function and MemberFunction names.  nArguments is -1 when the name was
 * made without ParameterText, 0 for the empty list "v", otherwise the number
 * of parameters; argumentsText and argumentText give NULL when parameter
 * data was not kept. */
KERV_API const char *functionName(const KervName *name);
KERV_API bool paramDataKept(const KervName *name);
KERV_API int32_t nArguments(const KervName *name);
KERV_API const char *argumentsText(const KervName *name);
KERV_API const char *argumentText(const KervName *name, uint32_t n);

/* MemberVar and MemberFunction names (isContravariant: MemberFunction only). */
KERV_API bool isConstant(const KervName *name);
KERV_API bool isStatic(const KervName *name);
KERV_API bool isVolatile(const KervName *name);
KERV_API bool isContravariant(const KervName *name);

#ifdef __cplusplus
}
#endif

#endif /* KERV_DEMANGLE_H */
