// The ELF reader on arbitrary bytes: every input parses or raises InputError,
// and the listings built from what parses stay inside their buffers.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "elf32.h"
#include "listing.h"
#include "listing_writer.h"
#include "output_buffer.h"
#include "sections.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    try {
        const vrextool::ElfFile elf(std::span<const uint8_t>(data, size));
        vrextool::SectionExtractor extractor(elf);
        // Every code section, as the tool lists them, then a few others by
        // name, as --section would; corrupt relocations are skipped.
        std::vector<size_t> listed = extractor.CodeSections();
        for (size_t i = 1; i < elf.Sections().size() && i < 8; ++i) {
            listed.push_back(i);
        }
        vrextool::OutputBuffer out(sink, 1 << 12);
        // The full listing and the classic one, in 32-bit and 16-bit code.
        vrextool::WriteOptions options;
        options.opsize16 = (size & 1) != 0;
        options.addresses = (size & 2) != 0;
        options.classic = (size & 4) != 0;
        for (size_t i : listed) {
            try {
                const vrextool::SectionListing s = extractor.Extract(i);
                vrextool::WriteListing(s, options, out);
                const vrextool::Listing tables(s, options.opsize16);
                (void)tables.LineStarts();
            } catch (const vrextool::InputError &) {
            }
        }
        // The strict reading of the default section, as the tests use it.
        try {
            (void)vrextool::ExtractSection(elf, ".text");
        } catch (const vrextool::InputError &) {
        }
    } catch (const vrextool::InputError &) {
    }
    return 0;
}
