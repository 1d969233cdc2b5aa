// The scan of the error-name tables.
#include "errnames.h"

#include <cstring>

namespace velt {

ULONG ScanErrorTable(ULONG ulCode, const ErrorEntry *pTable, ULONG ulNumEntries, char *pszName) {
    pszName[0] = '\0';
    for (ULONG i = 0; i < ulNumEntries; ++i) {
        if (pTable[i].ulCode == ulCode) {
            // Every name is far shorter than the buffer.
            std::memcpy(pszName, pTable[i].pszName, std::strlen(pTable[i].pszName) + 1);
            return 1;
        }
        if (pTable[i].ulCode > ulCode) {
            return 0; // the tables ascend: nothing further can match
        }
    }
    return 0;
}

ULONG LookupErrorName(ULONG ulCode, ULONG ulGroup, char *pszName) {
    if (ulGroup == kPmGroup) {
        if (ScanErrorTable(ulCode, kPmErrorTable, kPmErrorCount, pszName)) {
            return 1;
        }
        return ScanErrorTable(ulCode, kClassErrorTable, kClassErrorCount, pszName);
    }
    if (ulGroup == kKernelGroup) {
        return ScanErrorTable(ulCode, kKernelErrorTable, kKernelErrorCount, pszName);
    }
    pszName[0] = '\0';
    return 0;
}

} // namespace velt
