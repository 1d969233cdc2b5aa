// Files on drive C:, which is the per-user state directory of the namespace.
#include "linux/entries.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "arguments.h"
#include "common/files_name.h"
#include "linux/settings.h"

namespace veltplat::lnx {
namespace {

// Serves the file calls of the table with POSIX descriptors. A name goes through HostPath to a
// path in the state directory; DosOpen opens it and enters the descriptor, whose number is the
// handle, in g_handles, and DosWrite and DosClose refuse a number not in that set. Writers share
// g_handleLock while opening and closing take it exclusively, so a descriptor is not closed under
// a running write. DosDelete and FileExists work on names alone.
constexpr APIRET kErrorWriteFault = 29;
constexpr APIRET kErrorDiskFull = 112;

// Handles this layer opened; others are refused, so that a stale or made-up
// handle never reaches a descriptor that belongs to someone else.
std::shared_mutex g_handleLock;
std::set<int> g_handles;

// Codes without a case of their own become ERROR_ACCESS_DENIED. ELOOP is what open gives for a
// symbolic link under O_NOFOLLOW, so a link is refused like a file without permission.
APIRET FromErrno(int e) {
    switch (e) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case ELOOP:
        case EROFS:
        case ETXTBSY: return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ENOSPC:
        case EDQUOT: return kErrorDiskFull;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EFAULT: return ERROR_INVALID_ADDRESS;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EIO: return kErrorWriteFault;
        default: return ERROR_ACCESS_DENIED;
    }
}

// The parsed leaf holds no separator and is not "." or "..", so the joined path names an entry
// directly in the state directory. path is set only on success.
APIRET HostPath(const char *pszName, std::string &path) {
    std::string leaf;
    APIRET rc = common::ParseDriveCName(pszName, leaf);
    if (rc != NO_ERROR) {
        return rc;
    }
    std::string dir;
    if ((rc = StateDirectory(dir)) != NO_ERROR) {
        return rc;
    }
    path = dir + "/" + leaf;
    return NO_ERROR;
}

// Opens without following a link and without blocking on a planted FIFO; the
// result must be a regular file.
int OpenRegular(const std::string &path, int flags, mode_t mode, bool &created) {
    created = false;
    int fd = open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        // DosOpen turns errno into its return code, so it is set after close, which could change
        // it.
        errno = EACCES;
        return -1;
    }
    created = (flags & O_EXCL) != 0;
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) {
        fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }
    return fd;
}

} // namespace

APIRET DosOpen(const char *pszFileName, HFILE *phf, ULONG *pulAction, ULONG cbFile, ULONG ulAttribute,
               ULONG fsOpenFlags, ULONG fsOpenMode, PVOID peaop2) {
    args::OpenRequest req{};
    APIRET rc = args::CheckOpen(phf, pulAction, ulAttribute, fsOpenFlags, fsOpenMode, peaop2, req);
    if (rc != NO_ERROR) {
        return rc;
    }
    const ULONG ifExists = req.ifExists;
    const ULONG ifNew = req.createIfNew ? 1 : 0;
    const ULONG access = req.access;
    std::string path;
    rc = HostPath(pszFileName, path);
    if (rc != NO_ERROR) {
        return rc;
    }
    int flags = access == OPEN_ACCESS_READONLY ? O_RDONLY : access == OPEN_ACCESS_WRITEONLY ? O_WRONLY : O_RDWR;
    if (fsOpenMode & OPEN_FLAGS_NOINHERIT) {
        flags |= O_CLOEXEC;
    }
    if (fsOpenMode & OPEN_FLAGS_WRITE_THROUGH) {
        flags |= O_DSYNC;
    }
    int fd = -1;
    ULONG action = 0;
    // The file may appear or vanish between the attempts; a few rounds settle it.
    for (int round = 0; round < 8 && fd < 0; ++round) {
        bool created = false;
        // Exclusive creation comes first because it decides in one step whether this call made the
        // file, which a separate existence check could not. EEXIST leads on to the open below.
        if (ifNew == 1) {
            fd = OpenRegular(path, flags | O_CREAT | O_EXCL, 0600, created);
            if (fd >= 0) {
                action = FILE_CREATED;
                break;
            }
            if (errno != EEXIST) {
                return FromErrno(errno);
            }
        }
        if (ifExists == 0) {
            return ERROR_OPEN_FAILED;
        }
        fd = OpenRegular(path, flags | (ifExists == 2 ? O_TRUNC : 0), 0600, created);
        if (fd >= 0) {
            action = ifExists == 2 ? FILE_TRUNCATED : FILE_EXISTED;
            break;
        }
        if (errno != ENOENT) {
            return FromErrno(errno);
        }
        // With creation allowed, ENOENT here means that the file vanished after the attempt above,
        // so the next round tries to create it again.
        if (ifNew == 0) {
            return ERROR_OPEN_FAILED;
        }
    }
    if (fd < 0) {
        return ERROR_OPEN_FAILED;
    }
    // Only a new or emptied file gets the size asked for; one opened as it was keeps its length.
    if ((action == FILE_CREATED || action == FILE_TRUNCATED) && cbFile != 0 && ftruncate(fd, cbFile) != 0) {
        rc = FromErrno(errno);
        close(fd);
        return rc;
    }
    {
        std::unique_lock<std::shared_mutex> guard(g_handleLock);
        g_handles.insert(fd);
    }
    *phf = static_cast<HFILE>(fd);
    *pulAction = action;
    return NO_ERROR;
}

APIRET DosWrite(HFILE hf, const void *pBuffer, ULONG cbWrite, ULONG *pcbActual) {
    if (pcbActual) {
        *pcbActual = 0;
    }
    if (APIRET rc = args::CheckWrite(pBuffer, cbWrite); rc != NO_ERROR) {
        return rc;
    }
    std::shared_lock<std::shared_mutex> guard(g_handleLock);
    int fd = static_cast<int>(hf);
    // Numbers above INT32_MAX do not fit the int made above, so they are refused before the lookup
    // could match a different descriptor.
    if (hf > static_cast<HFILE>(INT32_MAX) || g_handles.count(fd) == 0) {
        return ERROR_INVALID_HANDLE;
    }
    const char *p = static_cast<const char *>(pBuffer);
    ULONG done = 0;
    APIRET rc = NO_ERROR;
    // write may take fewer bytes than asked: with cbWrite 10 and 6 taken, the next call offers the
    // last 4. After an error, done still counts what went out before it.
    while (done < cbWrite) {
        ssize_t w = write(fd, p + done, cbWrite - done);
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The handle is one of ours: refusing to write means it was
            // opened for reading only.
            rc = errno == EBADF ? ERROR_ACCESS_DENIED : FromErrno(errno);
            break;
        }
        if (w == 0) {
            rc = kErrorWriteFault;
            break;
        }
        done += static_cast<ULONG>(w);
    }
    if (pcbActual) {
        *pcbActual = done;
    }
    return rc;
}

APIRET DosClose(HFILE hf) {
    int fd = static_cast<int>(hf);
    {
        std::unique_lock<std::shared_mutex> guard(g_handleLock);
        // The entry goes before the descriptor is closed. The other way round, another thread's
        // DosOpen could be given the same number in between, and its fresh entry would be erased
        // here.
        if (hf > static_cast<HFILE>(INT32_MAX) || g_handles.erase(fd) == 0) {
            return ERROR_INVALID_HANDLE;
        }
    }
    // Write-through files have their data on disk already; close cannot lose it.
    return close(fd) == 0 || errno == EINTR ? NO_ERROR : FromErrno(errno);
}

APIRET DosDelete(const char *pszFileName) {
    std::string path;
    APIRET rc = HostPath(pszFileName, path);
    if (rc != NO_ERROR) {
        return rc;
    }
    struct stat st {};
    // lstat looks at a link itself, as unlink does, so a link is removed and its target stays.
    if (lstat(path.c_str(), &st) != 0) {
        return FromErrno(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return ERROR_ACCESS_DENIED;
    }
    return unlink(path.c_str()) == 0 ? NO_ERROR : FromErrno(errno);
}

BOOL32 FileExists(const char *pszFileName) {
    std::string path;
    if (HostPath(pszFileName, path) != NO_ERROR) {
        return 0;
    }
    struct stat st {};
    // Any entry of that name counts, even a folder or a dangling link; a failed lstat, whatever
    // its cause, reads as absent.
    return lstat(path.c_str(), &st) == 0 ? 1 : 0;
}

} // namespace veltplat::lnx
