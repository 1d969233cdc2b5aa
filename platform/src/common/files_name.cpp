// Names of files on drive C:.
#include "common/files_name.h"

#include <cstring>

namespace veltplat::common {

// Checks a name in stages and stops at the first thing wrong: whole length, drive prefix, each
// character, then the finished leaf. The result is built in a local string and reaches leaf only
// on success, so a failed call leaves the caller's string alone. For example, "c:/a.txt" gives
// "A.TXT".
APIRET ParseDriveCName(const char *pszName, std::string &leaf) {
    if (!pszName) {
        return ERROR_INVALID_PARAMETER;
    }
    size_t n = std::strlen(pszName);
    if (n > kMaxPathName) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    char drive = pszName[0];
    bool letter = (drive >= 'a' && drive <= 'z') || (drive >= 'A' && drive <= 'Z');
    if (n < 2 || !letter || pszName[1] != ':') {
        return ERROR_INVALID_NAME;
    }
    if (drive != 'C' && drive != 'c') {
        return ERROR_INVALID_DRIVE;
    }
    const char *p = pszName + 2;
    if (*p == '\\' || *p == '/') {
        ++p;
    }
    std::string out;
    for (; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '/') {
            // Only the root of C: exists; a folder below it is no path here.
            return ERROR_PATH_NOT_FOUND;
        }
        if (c < 0x20 || c == 0x7F || std::strchr("<>:\"|?*", c) != nullptr) {
            return ERROR_INVALID_NAME;
        }
        out.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
    }
    if (out.empty() || out == "." || out == "..") {
        return ERROR_INVALID_NAME;
    }
    // Still needed after the first length check: "C:" with 256 characters is 258 long and passes
    // that, but its leaf is one too long.
    if (out.size() > kMaxLeafName) {
        return ERROR_FILENAME_EXCED_RANGE;
    }
    leaf = std::move(out);
    return NO_ERROR;
}

} // namespace veltplat::common
