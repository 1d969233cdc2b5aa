/*
 * Walks an ar archive from header to header and lists each file member's name, offset and size. It
 * reads the 60-byte headers and the name data through InputFile and steps over the rest of the
 * contents. The walk carries one piece of state, the long name table, so a member that refers to
 * it must come after it. Damage raises InputError rather than ending the list early.
 */
#include "archive.h"

#include <algorithm>
#include <cstring>

#include "elf32.h"
#include "input.h"

namespace vrextool {
namespace {

constexpr size_t kSignatureSize = 8;
constexpr size_t kHeaderSize = 60;

// A decimal header field: digits, then spaces.
uint64_t Field(const uint8_t *p, size_t n, const char *what, uint64_t at) {
    // The digits must be followed by nothing but spaces: "120       " gives 120, while a blank
    // field, a leading space or "12x" raises InputError. The widest field passed here has 15
    // digits, which cannot overflow 64 bits.
    uint64_t v = 0;
    size_t i = 0;
    for (; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
        v = v * 10 + static_cast<uint64_t>(p[i] - '0');
    }
    const bool digits = i > 0;
    for (; i < n && p[i] == ' '; ++i) {
    }
    if (!digits || i != n) {
        throw InputError(std::string("archive member header at ") + std::to_string(at) + ": bad " + what);
    }
    return v;
}

std::string Trimmed(const uint8_t *p, size_t n) {
    std::string s(reinterpret_cast<const char *>(p), n);
    // For an all-space field find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

} // namespace

bool IsArchive(std::span<const uint8_t> head) {
    return head.size() >= kSignatureSize &&
           (std::memcmp(head.data(), "!<arch>\n", kSignatureSize) == 0 ||
            std::memcmp(head.data(), "!<thin>\n", kSignatureSize) == 0);
}

std::vector<ArchiveMember> ArchiveMembers(const InputFile &file) {
    if (std::vector<uint8_t> sig = file.Read(0, kSignatureSize); std::memcmp(sig.data(), "!<thin>\n", 8) == 0) {
        throw InputError("thin archive: its members are files of their own; list those");
    }
    std::vector<ArchiveMember> out;
    std::vector<uint8_t> long_names;
    uint64_t at = kSignatureSize;
    while (at < file.Size()) {
        if (file.Size() - at < kHeaderSize) {
            throw InputError("archive ends inside a member header at " + std::to_string(at));
        }
        const std::vector<uint8_t> h = file.Read(at, kHeaderSize);
        if (h[58] != '`' || h[59] != '\n') {
            throw InputError("archive member header at " + std::to_string(at) + " is damaged");
        }
        uint64_t size = Field(&h[48], 10, "size", at);
        uint64_t start = at + kHeaderSize;
        // The check above guarantees start <= file.Size(), so this subtraction cannot wrap.
        if (size > file.Size() - start) {
            throw InputError("archive member at " + std::to_string(at) + " of " + std::to_string(size) +
                             " bytes reaches past end of file");
        }
        std::string name = Trimmed(&h[0], 16);
        bool listed = true;
        if (name == "/" || name == "/SYM64/" || name == "__.SYMDEF" || name == "__.SYMDEF SORTED") {
            listed = false; // the symbol index
        } else if (name == "//") {
            // Kept for the "/N" names that follow; one that comes before this table finds it empty
            // and is refused.
            long_names = file.Read(start, size);
            listed = false;
        } else if (name.size() > 1 && name[0] == '/' && name[1] >= '0' && name[1] <= '9') {
            // GNU: "/N", the name at offset N of the long names, ended by "/\n".
            const uint64_t off = Field(reinterpret_cast<const uint8_t *>(name.data()) + 1, name.size() - 1,
                                       "long name offset", at);
            if (off >= long_names.size()) {
                throw InputError("archive member at " + std::to_string(at) + ": long name outside the name table");
            }
            const auto b = long_names.begin() + static_cast<std::ptrdiff_t>(off);
            auto e = std::find(b, long_names.end(), uint8_t{'\n'});
            name.assign(b, e);
            if (!name.empty() && name.back() == '/') {
                name.pop_back();
            }
        } else if (name.rfind("#1/", 0) == 0) {
            // BSD: "#1/N", the name in the first N bytes of the contents.
            const uint64_t n = Field(reinterpret_cast<const uint8_t *>(name.data()) + 3, name.size() - 3,
                                     "name length", at);
            if (n > size) {
                throw InputError("archive member at " + std::to_string(at) + ": name longer than the member");
            }
            const std::vector<uint8_t> bytes = file.Read(start, n);
            name.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
            // Moving n bytes from size to start leaves their sum unchanged, so the step to the
            // next header still lands right: 100 bytes at 68 with n = 20 become 80 bytes at 88,
            // both ending at 168.
            start += n;
            size -= n;
        } else if (!name.empty() && name.back() == '/') {
            name.pop_back(); // GNU: "name/"
        }
        // Unlisted members come through here too, so that the step below passes over their
        // contents. With a header at 8 and size 5, the contents run from 68 to 73 and the next
        // header is at 74.
        if (listed) {
            out.push_back({name, start, size});
        }
        // Members start at even offsets.
        at = start + size + ((start + size) & 1);
    }
    return out;
}

} // namespace vrextool
