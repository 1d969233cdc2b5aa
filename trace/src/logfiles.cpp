// The log rotation and the writing of one log entry.
#include "logfiles.h"

#include <cstdio>
#include <cstring>

#include "state.h"

namespace velt {
namespace {

const char *const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr ULONG kOpenFlags = OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_REPLACE_IF_EXISTS; // 0x0012
// Write-through and no-cache push the entry towards the disk at once, which matters when the
// reporting program may soon end. Deny-none lets other processes open the file meanwhile.
constexpr ULONG kOpenMode = OPEN_FLAGS_WRITE_THROUGH | OPEN_FLAGS_NO_CACHE | OPEN_FLAGS_NOINHERIT |
                            OPEN_SHARE_DENYNONE | OPEN_ACCESS_READWRITE; // 0x50C2
static_assert(kOpenFlags == 0x0012 && kOpenMode == 0x50C2);

const char kLineBreaks[] = "\r\n\r\n";

} // namespace

void FormatLogFileName(char *pszName, ULONG ulIndex) {
    std::snprintf(pszName, kLogNameSize, "C:\\VELT_%03lu.LOG", static_cast<unsigned long>(ulIndex));
}

ULONG ProbeLogIndex() {
    const PLATFORMAPI *api = PlatGetApi();
    char szName[kLogNameSize];
    // Lower numbers win: with files 1 to 6 present and 7 missing the result is 7, whatever exists
    // above it.
    for (ULONG i = 1; i <= kLogFileCount; ++i) {
        FormatLogFileName(szName, i);
        if (!api->FileExists(szName)) {
            return i;
        }
    }
    return 1;
}

void RotateLogIndex(volatile ULONG *pulLogIndex, char *pszName) {
    ULONG ulIndex = *pulLogIndex;
    if (ulIndex < 1 || ulIndex > kLogFileCount) {
        ulIndex = ProbeLogIndex();
    }
    // The name is formed before the index moves on. Index 7 hands out VELT_007, stores 8 and
    // deletes VELT_008; index 50 hands out VELT_050, stores 1 and deletes VELT_001.
    FormatLogFileName(pszName, ulIndex);
    ulIndex = ulIndex == kLogFileCount ? 1 : ulIndex + 1;
    *pulLogIndex = ulIndex;
    char szNext[kLogNameSize];
    FormatLogFileName(szNext, ulIndex);
    PlatGetApi()->DosDelete(szNext); // usually it is missing already
}

APIRET NextLogFile(char *pszName) {
    // Emptied before the request, so the early return leaves no stale name.
    pszName[0] = '\0';
    APIRET rc = RequestLogMutex(VELT_GUARD);
    if (rc != NO_ERROR) {
        return rc;
    }
    RotateLogIndex(&Seg().ulLogIndex, pszName);
    ReleaseLogMutex(VELT_GUARD);
    return NO_ERROR;
}

void FormatLogTimeStamp(char *pszStamp, const DATETIME &dt) {
    const char *pszMonth = dt.month >= 1 && dt.month <= 12 ? kMonthNames[dt.month - 1] : "???";
    // Each remainder by 100 holds its number to two digits, so the stamp is exactly 22 characters.
    // Hundredths of 57 become "05", as in "07Mar24  09:05:03.05  ".
    std::snprintf(pszStamp, kLogTimeStampSize, "%02u%s%02u  %02u:%02u:%02u.%02u  ", dt.day % 100u, pszMonth,
                  dt.year % 100u, dt.hours % 100u, dt.minutes % 100u, dt.seconds % 100u, dt.hundredths / 10u % 100u);
}

APIRET WriteLogEntry(const char *pszLogFile, const char *pszReportText) {
    const PLATFORMAPI *api = PlatGetApi();
    DATETIME dt{};
    api->DosGetDateTime(&dt);
    char szStamp[kLogTimeStampSize];
    FormatLogTimeStamp(szStamp, dt);

    HFILE hf = 0;
    ULONG ulAction = 0;
    APIRET rc = api->DosOpen(pszLogFile, &hf, &ulAction, 0, FILE_NORMAL, kOpenFlags, kOpenMode, nullptr);
    if (rc != NO_ERROR) {
        return rc;
    }
    // Each part is written on its own; a failed write does not stop the rest.
    ULONG cb = 0;
    static const char kEntryWritten[] = "-Entry written at ";
    // The lengths leave out the terminators, so no zero bytes enter the file. Each write
    // overwrites cb, which is not read afterwards.
    api->DosWrite(hf, pszLogFile, static_cast<ULONG>(std::strlen(pszLogFile)), &cb);
    api->DosWrite(hf, kEntryWritten, sizeof kEntryWritten - 1, &cb);
    api->DosWrite(hf, szStamp, static_cast<ULONG>(std::strlen(szStamp)), &cb);
    api->DosWrite(hf, kLineBreaks, sizeof kLineBreaks - 1, &cb);
    api->DosWrite(hf, pszReportText, static_cast<ULONG>(std::strlen(pszReportText)), &cb);
    api->DosWrite(hf, kLineBreaks, sizeof kLineBreaks - 1, &cb);
    return api->DosClose(hf);
}

} // namespace velt
