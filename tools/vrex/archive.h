// Members of an ar archive (.a), as the GNU and BSD tools write them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vrextool {

class InputFile;

struct ArchiveMember {
    std::string name;
    uint64_t offset = 0; // of the member's contents in the archive
    uint64_t size = 0;
};

// True when the bytes begin with the archive signature "!<arch>\n" or the
// thin archive's "!<thin>\n".
bool IsArchive(std::span<const uint8_t> head);

// The members that hold files, in archive order: the symbol index and the
// table of long names are left out, and long names are resolved. A damaged
// header or a thin archive raises InputError.
std::vector<ArchiveMember> ArchiveMembers(const InputFile &file);

} // namespace vrextool
