/* Name extraction for the symbols of the C Set++ compiler.
 *
 * Each name call hands back either the wanted part of a demangled name or,
 * when the symbol is not a name of the wanted kind, the symbol unchanged, so
 * that a caller can pass every symbol of a module through it.
 *
 * Buffer length protocol: on entry *pulBufLen is the size of pszDemangled in
 * bytes; on a return of 1 it is the length of the text written (without the
 * terminating zero); on a return of 0 it is the size a repeated call needs,
 * and the buffer holds the empty text.  pszDemangled must point to at least
 * one writable byte, even when the size is 0.
 *
 * A symbol that the demangler gives up on is handed back unchanged as well:
 * one that needs more than 64 units of work per character plus 32,768, or
 * nests more than 408 levels (nested names, template argument lists,
 * function types).
 *
 * The calls share one process-wide scratch arena and take no lock: within a
 * process they must not overlap.
 */
#ifndef KERV0003_H
#define KERV0003_H

#include <stdint.h>

#if defined(__GNUC__)
#define KERV0003_API __attribute__((visibility("default")))
#else
#define KERV0003_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The bare variable name of a static data member ("x" for "x__3Foo"). */
KERV0003_API int32_t dmglCsetStaticName(const char *pszMangled, char *pszDemangled, uint32_t *pulBufLen);

/* The bare function name: "foo" for "foo__Fi", "operator+", "operator char*",
 * the class name of a constructor, "~" and the class name of a destructor. */
KERV0003_API int32_t dmglCsetFunctionName(const char *pszMangled, char *pszDemangled, uint32_t *pulBufLen);

/* Indexes the source-file table of line-number debug information: a run of
 * strings, each a length byte followed by that many characters.  Element i
 * (1 to ulNumEntries) of SourceModuleNames receives the address of the length
 * byte of string i; element 0 is never written.  The table is not validated:
 * it must hold ulNumEntries strings. */
KERV0003_API void CsetIncludes(const char **SourceModuleNames, const char *pchFileNameTable, uint32_t ulNumEntries);

#ifdef __cplusplus
}
#endif

#endif /* KERV0003_H */
