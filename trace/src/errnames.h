// Code-to-name lookup in the three constant tables of published error names.
#pragma once

#include "veltplat.h"

namespace velt {

struct ErrorEntry {
    ULONG ulCode;        // error code; strictly ascending within a table
    const char *pszName; // published name without its "PMERR_" or "ERROR_" prefix
};

extern const ErrorEntry kPmErrorTable[];
extern const ULONG kPmErrorCount;
extern const ErrorEntry kClassErrorTable[];
extern const ULONG kClassErrorCount;
extern const ErrorEntry kKernelErrorTable[];
extern const ULONG kKernelErrorCount;

// A name buffer of this size holds any name of the tables.
constexpr ULONG kErrorNameSize = 80;

constexpr ULONG kKernelGroup = 0; // the kernel error table
constexpr ULONG kPmGroup = 1;     // the PM error table, then the class error table

// Looks ulCode up in one table, stopping at the first greater code. Returns 1
// with the name in pszName (kErrorNameSize bytes), else 0 with pszName empty.
ULONG ScanErrorTable(ULONG ulCode, const ErrorEntry *pTable, ULONG ulNumEntries, char *pszName);

// Looks ulCode up in a group; same result convention. A group other than the
// two above finds nothing.
ULONG LookupErrorName(ULONG ulCode, ULONG ulGroup, char *pszName);

} // namespace velt
