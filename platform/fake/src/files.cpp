// Files on drive C: of the test implementation, kept in memory.
#include <cstring>

#include "common/files_name.h"
#include "state.h"

namespace veltplat::fake {

// Keeps file contents in one map and open handles in another, both in the shared state, which each
// entry locks before it touches them. FileKey turns a name into "C:\" plus its parsed leaf, so the
// spellings the parser treats alike reach the same contents. DosOpen gives a handle with its own
// position and write permission, DosWrite moves that position, and DosClose drops the handle but
// leaves the contents, which stay until DosDelete.
APIRET FileKey(const char *pszName, std::string &key) {
    std::string leaf;
    APIRET rc = common::ParseDriveCName(pszName, leaf);
    if (rc == NO_ERROR) {
        key = "C:\\" + leaf;
    }
    return rc;
}

namespace impl {

APIRET DosOpen(const char *pszFileName, HFILE *phf, ULONG *pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2) {
    State &f = F();
    Lock lk(f.lock);
    args::OpenRequest req{};
    // Arguments are checked before the name and before any change, so a refused open neither
    // creates nor empties a file.
    APIRET rc = args::CheckOpen(phf, pulAction, ulAttribute, fsOpenFlags, fsOpenMode, peaop2, req);
    if (rc != NO_ERROR) {
        return rc;
    }
    std::string key;
    rc = FileKey(pszFileName, key);
    if (rc != NO_ERROR) {
        return rc;
    }
    auto it = f.files.find(key);
    ULONG action;
    if (it == f.files.end()) {
        if (!req.createIfNew) {
            return ERROR_OPEN_FAILED;
        }
        f.files[key] = std::string(cbFile, '\0');
        action = FILE_CREATED;
    } else if (req.ifExists == OPEN_ACTION_FAIL_IF_EXISTS) {
        return ERROR_OPEN_FAILED;
    } else if (req.ifExists == OPEN_ACTION_REPLACE_IF_EXISTS) {
        it->second.assign(cbFile, '\0');
        action = FILE_TRUNCATED;
    } else {
        action = FILE_EXISTED;
    }
    // Numbers count upward and a closed one is not handed out again, so a stale handle gets
    // ERROR_INVALID_HANDLE instead of reaching another file.
    HFILE h = f.nextFile++;
    f.openFiles[h] = OpenFile{key, 0, req.access != OPEN_ACCESS_READONLY};
    *phf = h;
    *pulAction = action;
    return NO_ERROR;
}

APIRET DosWrite(HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual) {
    State &f = F();
    Lock lk(f.lock);
    if (pcbActual) {
        *pcbActual = 0;
    }
    if (APIRET rc = args::CheckWrite(pBuffer, cbWrite); rc != NO_ERROR) {
        return rc;
    }
    auto it = f.openFiles.find(hf);
    if (it == f.openFiles.end()) {
        return ERROR_INVALID_HANDLE;
    }
    if (!it->second.canWrite) {
        return ERROR_ACCESS_DENIED;
    }
    std::string &bytes = f.files[it->second.key]; // a deleted open file comes back, as it would on disk
    size_t pos = it->second.pos;
    // A write grows the file only past its end: 3 bytes at position 4 of a 5-byte file make it 7
    // bytes long, and the bytes before position 4 stay.
    if (bytes.size() < pos + cbWrite) {
        bytes.resize(pos + cbWrite, '\0');
    }
    if (cbWrite) {
        std::memcpy(&bytes[pos], pBuffer, cbWrite);
    }
    it->second.pos = pos + cbWrite;
    if (pcbActual) {
        *pcbActual = cbWrite;
    }
    return NO_ERROR;
}

APIRET DosClose(HFILE hf) {
    State &f = F();
    Lock lk(f.lock);
    return f.openFiles.erase(hf) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

APIRET DosDelete(const char *pszFileName) {
    State &f = F();
    Lock lk(f.lock);
    std::string key;
    APIRET rc = FileKey(pszFileName, key);
    if (rc != NO_ERROR) {
        return rc;
    }
    if (f.files.erase(key) == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    f.deletes.push_back(key);
    return NO_ERROR;
}

BOOL32 FileExists(const char *pszFileName) {
    State &f = F();
    Lock lk(f.lock);
    std::string key;
    // A name that does not parse counts as a file that is not there.
    return FileKey(pszFileName, key) == NO_ERROR && f.files.count(key) ? 1 : 0;
}

} // namespace impl
} // namespace veltplat::fake
