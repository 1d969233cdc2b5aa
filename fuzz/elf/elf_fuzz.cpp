// The ELF reader on arbitrary bytes: every input parses or raises InputError,
// and the tables built from what parses stay inside their buffers.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sections.h"
#include "listing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    try {
        const vrextool::ElfFile elf(std::span<const uint8_t>(data, size));
        // The default section, then a few others by name, as --section would.
        const size_t count = elf.Sections().size();
        for (size_t i = 0; i <= count && i < 8; ++i) {
            const std::string name = i == 0 ? std::string(".text") : elf.Sections()[i - 1].name;
            try {
                const vrextool::SectionListing s = vrextool::ExtractSection(elf, name);
                const vrextool::Listing listing(s, (size & 1) != 0);
                (void)listing.LineStarts();
            } catch (const vrextool::InputError &) {
            }
        }
    } catch (const vrextool::InputError &) {
    }
    return 0;
}
