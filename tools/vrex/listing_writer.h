// The tool's own listing: the library decodes each instruction (VREXWORK),
// the tool lays out the lines, names the calls and writes through a buffer.
// It shows the same lines as the library's VREX, with four differences:
// decoding starts again at every function start, a call shows a name of any
// length, with addresses the offset column and the branch targets count from
// the section's address, and in 16-bit code with relocations a call without
// one shows its target where VREX shows "??nofix".
#pragma once

#include <cstdint>

#include "output_buffer.h"
#include "sections.h"

namespace vrextool {

struct WriteOptions {
    bool opsize16 = false;  // 16-bit code
    bool addresses = false; // the section's address plus the offset
    bool classic = false;   // the library's classic decoder and lines
    // The lines listed: those whose offset column (an address with
    // addresses) is at least start and below stop. Decoding begins at start.
    uint64_t start = 0;
    uint64_t stop = UINT64_MAX;
    // The full listing of a long section is written in parts by threads:
    // how many (0: up to four, as the processors allow) and how many code
    // bytes a part takes at least (0: 32 KiB). The output is the same.
    unsigned threads = 0;
    uint64_t part_bytes = 0;
};

// Lists the section; its output starts and ends with a line break, as VREX's does.
void WriteListing(const SectionListing &section, const WriteOptions &options, OutputBuffer &out);

} // namespace vrextool
