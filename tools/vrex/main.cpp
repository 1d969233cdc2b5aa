// vrex: lists 386/486 code of raw binaries or ELF32 i386 files through the
// disassembler library, with function labels and external names.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "elf32.h"
#include "help.h"
#include "listing_writer.h"
#include "output_buffer.h"
#include "sections.h"

#ifndef VREX_TOOL_VERSION
#define VREX_TOOL_VERSION "unknown"
#endif

namespace {

struct UsageError {
    std::string what;
};

struct Options {
    bool raw = false;
    bool opsize16 = false;
    bool addresses = false;
    std::optional<uint64_t> offset;
    std::optional<uint64_t> length;
    std::vector<std::string> sections;
    std::vector<std::string> files;
};

constexpr std::string_view kStdin = "-";

uint64_t ParseNumber(std::string_view option, std::string_view text) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (!digits.empty() && ec == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
        throw UsageError{std::string(option) + " " + std::string(text) + " is too large"};
    }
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

std::vector<uint8_t> ReadAll(int fd) {
    std::vector<uint8_t> data;
    uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw vrextool::InputError(std::strerror(errno));
        }
        if (got == 0) {
            return data;
        }
        data.insert(data.end(), buf, buf + got);
    }
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    if (path == kStdin) {
        return ReadAll(0);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw vrextool::InputError(std::strerror(errno));
    }
    try {
        std::vector<uint8_t> data = ReadAll(fd);
        ::close(fd);
        return data;
    } catch (...) {
        ::close(fd);
        throw;
    }
}

// One line on standard error, with any control character of a quoted
// path or option made visible.
void Fail(std::string line) {
    for (char &c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    std::fprintf(stderr, "vrex: %s\n", line.c_str());
}

std::string Shown(const std::string &path) { return path == kStdin ? "standard input" : path; }

// The plain code range that the options select from a file's bytes.
vrextool::SectionListing RawRange(const std::vector<uint8_t> &image, const Options &o) {
    const uint64_t offset = o.offset.value_or(0);
    if (offset > image.size()) {
        throw vrextool::InputError("offset " + std::to_string(offset) + " past end of file (" +
                                   std::to_string(image.size()) + " bytes)");
    }
    const uint64_t left = image.size() - offset;
    const uint64_t length = o.length.value_or(left);
    if (length > left) {
        throw vrextool::InputError("length " + std::to_string(length) + " at offset " + std::to_string(offset) +
                                   " reaches past end of file (" + std::to_string(image.size()) + " bytes)");
    }
    if (length > INT32_MAX) {
        throw vrextool::InputError("range of " + std::to_string(length) + " bytes too large to list");
    }
    vrextool::SectionListing s;
    s.code.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                  image.begin() + static_cast<std::ptrdiff_t>(offset + length));
    s.names.emplace_back();
    return s;
}

// Lists one file. Everything is read and checked before the first line is
// written, so a file that fails leaves nothing in the listing.
// With several files, each listing stands under a line with the file's name,
// after an empty line from the second on. The listing of plain code begins
// with a line break, the one of a section with its header line.
void ListFile(const std::string &path, const Options &o, bool titled, bool first, vrextool::OutputBuffer &out) {
    std::string title;
    if (titled) {
        title = first ? std::string() : std::string("\n");
        title.append(Shown(path)).append(":");
    }
    const std::vector<uint8_t> image = ReadFile(path);
    const vrextool::WriteOptions wo{o.opsize16, o.addresses};
    if (o.raw || path == kStdin) {
        const vrextool::SectionListing s = RawRange(image, o);
        out.Put(title);
        vrextool::WriteListing(s, wo, out);
        return;
    }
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
    std::vector<vrextool::SectionListing> listings;
    listings.reserve(indices.size());
    for (size_t i : indices) {
        listings.push_back(extractor.Extract(i));
    }
    // A file full of damaged relocations gets a bounded report.
    constexpr size_t kMostReported = 20;
    const std::vector<std::string> &skipped = extractor.Skipped();
    out.Flush(); // the report follows what is already listed
    for (size_t i = 0; i < skipped.size() && i < kMostReported; ++i) {
        Fail(Shown(path) + ": " + skipped[i]);
    }
    if (skipped.size() > kMostReported) {
        Fail(Shown(path) + ": " + std::to_string(skipped.size() - kMostReported) + " more corrupt relocations skipped");
    }
    if (titled) {
        out.Put(title + "\n");
    }
    // The header line of a section is ended by the listing's first line break.
    for (const vrextool::SectionListing &s : listings) {
        out.Put("section " + s.section + ":");
        vrextool::WriteListing(s, wo, out);
    }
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
    vrextool::OutputBuffer out(1);
    int rc = 0;
    const bool titled = o.files.size() > 1;
    for (size_t i = 0; i < o.files.size(); ++i) {
        const std::string &path = o.files[i];
        try {
            ListFile(path, o, titled, i == 0, out);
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
