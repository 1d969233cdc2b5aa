// vrex: lists 386/486 code of raw binaries or ELF32 i386 files through the
// disassembler library, with function labels and external names.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <csignal>
#include <fcntl.h>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "archive.h"
#include "elf32.h"
#include "help.h"
#include "input.h"
#include "listing_writer.h"
#include "output_buffer.h"
#include "sections.h"

#ifndef VREX_TOOL_VERSION
#define VREX_TOOL_VERSION "unknown"
#endif

namespace {

// Thrown while the command line is parsed and caught in main, which then exits with status 2
// before any file is opened. It does not derive from std::exception, so the handlers around
// ListFile would not catch it.
struct UsageError {
    std::string what;
};

struct Options {
    bool raw = false;
    bool opsize16 = false;
    bool addresses = false;
    bool classic = false;
    std::optional<uint64_t> start;
    std::optional<uint64_t> stop;
    std::optional<uint64_t> offset;
    std::optional<uint64_t> length;
    std::vector<std::string> sections;
    std::vector<std::string> files;
};

constexpr std::string_view kStdin = "-";

// Takes decimal digits, or hexadecimal ones after 0x: "0x1F" gives 31. A leading zero alone does
// not change the base, so "010" is ten. A bare "0x" is too short for the prefix test, stops at the
// x as decimal and is refused.
uint64_t ParseNumber(std::string_view option, std::string_view text) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    // On overflow from_chars still runs over all the digits it can match. Only text made up
    // entirely of digits is therefore called too large; with a stray character behind them it
    // falls through to the next message.
    if (!digits.empty() && ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
        throw UsageError{std::string(option) + " " + std::string(text) + " is too large"};
    }
    // An unsigned from_chars accepts no sign, so "-1" ends here, as does "12k", where parsing
    // stops before the k.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        throw UsageError{std::string(option) + " needs a number, not '" + std::string(text) + "'"};
    }
    return v;
}

// After the help or the version: the reason when it could not be written.
[[noreturn]] void ExitShown() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) std::exit(0);
    int err = errno;
    std::fprintf(stderr, "vrex: cannot write to standard output: %s\n", std::strerror(err != 0 ? err : EIO));
    std::exit(1);
}

Options ParseArgs(int argc, char **argv) {
    Options o;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                throw UsageError{std::string(a) + " needs a value"};
            }
            return argv[++i];
        };
        if (options_done || a.size() < 2 || a[0] != '-') {
            o.files.emplace_back(a);
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(vrextool::kHelp, stdout);
            ExitShown();
        } else if (a == "--version") {
            std::printf("vrex (veltdiag) %s\n", VREX_TOOL_VERSION);
            ExitShown();
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "--16") {
            o.opsize16 = true;
        } else if (a == "--address") {
            o.addresses = true;
        } else if (a == "--classic") {
            o.classic = true;
        } else if (a == "--start-address") {
            o.start = ParseNumber(a, value());
        } else if (a == "--stop-address") {
            o.stop = ParseNumber(a, value());
        } else if (a == "--offset") {
            o.offset = ParseNumber(a, value());
        } else if (a == "--length") {
            o.length = ParseNumber(a, value());
        } else if (a == "--section") {
            o.sections.emplace_back(value());
        } else {
            throw UsageError{"unknown option " + std::string(a)};
        }
    }
    if (o.files.empty()) {
        throw UsageError{"no FILE given"};
    }
    int from_stdin = 0;
    for (const std::string &f : o.files) {
        from_stdin += f == kStdin;
    }
    if (from_stdin > 1) {
        throw UsageError{"standard input (-) given more than once"};
    }
    if (o.start && o.stop && *o.stop <= *o.start) {
        throw UsageError{"--stop-address must be greater than --start-address"};
    }
    const bool any_raw = o.raw || from_stdin != 0;
    if (!any_raw && (o.offset || o.length)) {
        throw UsageError{"--offset and --length apply to --raw input only"};
    }
    if (o.raw && !o.sections.empty()) {
        throw UsageError{"--section applies to ELF files, not to --raw input"};
    }
    if (o.raw && o.addresses) {
        throw UsageError{"--address applies to ELF files, not to --raw input"};
    }
    return o;
}

// A mapped file that another program cuts short while it is listed ends the
// listing with SIGBUS; the tool then says so instead of dying of it.
char g_bus_line[512] = "vrex: an input file shrank while it was listed\n";

extern "C" void OnBusError(int) {
    (void)!::write(2, g_bus_line, std::strlen(g_bus_line));
    ::_exit(1);
}

void NoteListedFile(const std::string &shown) {
    std::snprintf(g_bus_line, sizeof g_bus_line, "vrex: %s: file shrank while it was listed\n", shown.c_str());
    for (char *c = g_bus_line + 6; c[1] != 0; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) {
            *c = '?';
        }
    }
}

// One line on standard error, with any control character of a quoted
// path or option made visible.
void Fail(std::string line) {
    for (char &c : line) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed and would
        // become "?" as well, spoiling UTF-8 names.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    std::fprintf(stderr, "vrex: %s\n", line.c_str());
}

std::string Shown(const std::string &path) { return path == kStdin ? "standard input" : path; }

// The plain code range that the options select from a file.
vrextool::SectionListing RawRange(const std::string &path, const Options &o) {
    vrextool::SectionListing s;
    s.names.emplace_back();
    const uint64_t offset = o.offset.value_or(0);
    if (path == kStdin) {
        s.code = vrextool::ReadStandardInput(offset, o.length ? &*o.length : nullptr);
        return s;
    }
    const vrextool::InputFile file(path);
    const uint64_t size = file.Size();
    if (offset > size) {
        throw vrextool::InputError("offset " + std::to_string(offset) + " past end of file (" + std::to_string(size) +
                                   " bytes)");
    }
    const uint64_t left = size - offset;
    const uint64_t length = o.length.value_or(left);
    if (length > left) {
        throw vrextool::InputError("length " + std::to_string(length) + " at offset " + std::to_string(offset) +
                                   " reaches past end of file (" + std::to_string(size) + " bytes)");
    }
    if (length > INT32_MAX) {
        throw vrextool::InputError("range of " + std::to_string(length) + " bytes too large to list");
    }
    s.code = file.Read(offset, length);
    return s;
}

// Where the listings go, and whether a titled one has been written: from
// the second on, each stands after an empty line.
struct Output {
    vrextool::OutputBuffer &out;
    const Options &o;
    bool titled = false;
    bool any_title = false;

    void Title(const std::string &name) {
        out.Put(any_title ? "\n" : "");
        out.Put(name + ":");
        any_title = true;
    }
};

vrextool::WriteOptions Writing(const Options &o) {
    vrextool::WriteOptions wo;
    wo.opsize16 = o.opsize16;
    wo.addresses = o.addresses;
    wo.classic = o.classic;
    wo.start = o.start.value_or(0);
    wo.stop = o.stop.value_or(UINT64_MAX);
    return wo;
}

// Lists one ELF image (a file, or a member of an archive). Everything is read
// and checked before the first line is written, so an image that fails
// leaves nothing in the listing.
void ListElf(std::span<const uint8_t> image, const std::string &shown, const std::string *title, Output &to) {
    const Options &o = to.o;
    const vrextool::ElfFile elf(image);
    vrextool::SectionExtractor extractor(elf);
    std::vector<size_t> indices;
    if (o.sections.empty()) {
        indices = extractor.CodeSections();
        if (indices.empty()) {
            throw vrextool::InputError("no section holds code (--section NAME lists another)");
        }
    } else {
        for (const std::string &name : o.sections) {
            indices.push_back(extractor.Find(name));
        }
    }
    const vrextool::WriteOptions wo = Writing(o);
    std::vector<vrextool::SectionListing> listings;
    listings.reserve(indices.size());
    for (size_t i : indices) {
        // Sections wholly outside --start-address and --stop-address are left out.
        const vrextool::ElfSection &sec = elf.Sections().at(i);
        const uint64_t base = o.addresses && !elf.Relocatable() ? sec.addr : 0;
        if ((o.start || o.stop) && (base + sec.size <= wo.start || base >= wo.stop)) {
            continue;
        }
        listings.push_back(extractor.Extract(i));
    }
    // A file full of damaged relocations gets a bounded report.
    constexpr size_t kMostReported = 20;
    const std::vector<std::string> &skipped = extractor.Skipped();
    to.out.Flush(); // the report follows what is already listed
    for (size_t i = 0; i < skipped.size() && i < kMostReported; ++i) {
        Fail(shown + ": " + skipped[i]);
    }
    if (skipped.size() > kMostReported) {
        Fail(shown + ": " + std::to_string(skipped.size() - kMostReported) + " more corrupt relocations skipped");
    }
    if (title != nullptr) {
        to.Title(*title);
        to.out.Put("\n");
    }
    // The header line of a section is ended by the listing's first line break.
    for (const vrextool::SectionListing &s : listings) {
        to.out.Put("section " + s.section + ":");
        vrextool::WriteListing(s, wo, to.out);
    }
}

// Lists one FILE: plain code, an ELF file, or each member of an archive
// under a line "FILE(MEMBER):". With several files, each listing stands
// under a line with the file's name. The listing of plain code begins with a
// line break, the one of a section with its header line. Returns false when
// a member of an archive failed (and was reported).
bool ListFile(const std::string &path, Output &to) {
    const Options &o = to.o;
    const std::string shown = Shown(path);
    if (o.raw || path == kStdin) {
        const vrextool::SectionListing s = RawRange(path, o);
        if (to.titled) {
            to.Title(shown);
        }
        vrextool::WriteListing(s, Writing(o), to.out);
        return true;
    }
    vrextool::InputFile file(path);
    NoteListedFile(shown);
    if (file.Kind() == vrextool::InputKind::Elf) {
        ListElf(file.Contents(), shown, to.titled ? &shown : nullptr, to);
        return true;
    }
    bool ok = true;
    for (const vrextool::ArchiveMember &m : vrextool::ArchiveMembers(file)) {
        const std::string name = shown + "(" + m.name + ")";
        try {
            const std::span<const uint8_t> image = file.Contents().subspan(m.offset, m.size);
            vrextool::ElfFile::CheckHeader(image);
            ListElf(image, name, &name, to);
        } catch (const vrextool::InputError &e) {
            to.out.Flush();
            Fail(name + ": " + e.what());
            ok = false;
        }
        if (to.out.Error() != 0) {
            break;
        }
    }
    return ok;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    try {
        o = ParseArgs(argc, argv);
    } catch (const UsageError &e) {
        Fail(e.what + " (see vrex --help)");
        return 2;
    }
    struct sigaction bus {};
    bus.sa_handler = OnBusError;
    ::sigaction(SIGBUS, &bus, nullptr);
    vrextool::OutputBuffer out(1);
    int rc = 0;
    Output to{out, o};
    to.titled = o.files.size() > 1;
    for (const std::string &path : o.files) {
        try {
            if (!ListFile(path, to)) {
                rc = 1;
            }
        } catch (const vrextool::InputError &e) {
            out.Flush();
            Fail(Shown(path) + ": " + e.what());
            rc = 1;
        } catch (const std::bad_alloc &) {
            out.Flush();
            Fail(Shown(path) + ": out of memory");
            rc = 1;
        } catch (const std::exception &e) {
            out.Flush();
            Fail(Shown(path) + ": " + e.what());
            rc = 1;
        }
        if (out.Error() != 0) {
            break;
        }
    }
    if (!out.Flush()) {
        Fail(std::string("writing the listing failed: ") + std::strerror(out.Error()));
        return 1;
    }
    return rc;
}
