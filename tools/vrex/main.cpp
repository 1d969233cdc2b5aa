// vrex: lists 386/486 code of a raw binary or an ELF32 i386 file through the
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
#include "listing.h"

namespace {

constexpr const char *kHelp = "usage: vrex [options] FILE\n"
                              "\n"
                              "Lists the 386/486 machine code in FILE as assembler text on standard output,\n"
                              "one line per instruction: offset, bytes, instruction.\n"
                              "\n"
                              "FILE is an ELF32 i386 file (relocatable object, executable or shared object)\n"
                              "unless --raw is given. Of an ELF file the tool lists the section .text, or\n"
                              "the one named by --section. Offsets count from the section's first byte.\n"
                              "Function symbols of the section become label lines before their first\n"
                              "instruction (a symbol that falls inside an instruction gets no label).\n"
                              "Relocations that apply to the section become fixups: a call\n"
                              "whose operand carries one shows the symbol's name (a section symbol shows\n"
                              "the section's name), and a fixup where an instruction would start is shown\n"
                              "as a data line \"DD xxxxxxxx\": an address stored in the code. A call\n"
                              "without a relocation shows the function at its target, the linkage stub\n"
                              "there (name@plt, in linked files), or else the target offset.\n"
                              "\n"
                              "options:\n"
                              "  --raw           FILE holds plain code bytes; no labels, no fixups\n"
                              "  --offset N      with --raw: start N bytes into FILE (default 0)\n"
                              "  --length N      with --raw: list N bytes (default: up to the end of FILE)\n"
                              "  --section NAME  list the ELF section NAME instead of .text\n"
                              "  --16            the code is 16-bit code (16-bit registers and immediates)\n"
                              "  --help          show this text\n"
                              "\n"
                              "N is decimal, or hexadecimal with a leading 0x.\n"
                              "On bad input the tool writes one line to standard error and exits with 1;\n"
                              "on a bad command line it exits with 2.\n";

struct UsageError {
    std::string what;
};

struct Options {
    bool raw = false;
    bool opsize16 = false;
    std::optional<uint64_t> offset;
    std::optional<uint64_t> length;
    std::optional<std::string> section;
    std::string file;
};

uint64_t ParseNumber(std::string_view option, std::string_view text) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        throw UsageError{std::string(option) + " needs a number, not '" + std::string(text) + "'"};
    }
    return v;
}

Options ParseArgs(int argc, char **argv) {
    Options o;
    bool have_file = false;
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
            if (have_file) {
                throw UsageError{"one FILE only"};
            }
            o.file = std::string(a);
            have_file = true;
        } else if (a == "--") {
            options_done = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "--16") {
            o.opsize16 = true;
        } else if (a == "--offset") {
            o.offset = ParseNumber(a, value());
        } else if (a == "--length") {
            o.length = ParseNumber(a, value());
        } else if (a == "--section") {
            o.section = std::string(value());
        } else {
            throw UsageError{"unknown option " + std::string(a)};
        }
    }
    if (!have_file) {
        throw UsageError{"no FILE given"};
    }
    if (!o.raw && (o.offset || o.length)) {
        throw UsageError{"--offset and --length apply to --raw input only"};
    }
    if (o.raw && o.section) {
        throw UsageError{"--section applies to ELF files, not to --raw input"};
    }
    return o;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw vrextool::InputError(std::strerror(errno));
    }
    std::vector<uint8_t> data;
    uint8_t buf[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int err = errno;
            ::close(fd);
            throw vrextool::InputError(std::strerror(err));
        }
        if (got == 0) {
            break;
        }
        data.insert(data.end(), buf, buf + got);
    }
    ::close(fd);
    return data;
}

int Run(const Options &o) {
    const std::vector<uint8_t> image = ReadFile(o.file);
    if (o.raw) {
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
            throw vrextool::InputError("range of " + std::to_string(length) + " bytes too long to list");
        }
        vrextool::Listing listing(std::span<const uint8_t>(image).subspan(offset, length), o.opsize16);
        listing.Print();
        return 0;
    }
    const vrextool::ElfFile elf(image);
    const vrextool::SectionListing section = vrextool::ExtractSection(elf, o.section.value_or(".text"));
    vrextool::Listing listing(section, o.opsize16);
    listing.Print();
    return 0;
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

} // namespace

int main(int argc, char **argv) {
    Options o;
    try {
        o = ParseArgs(argc, argv);
    } catch (const UsageError &e) {
        Fail(e.what + " (see vrex --help)");
        return 2;
    }
    try {
        const int rc = Run(o);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            Fail("writing the listing failed");
            return 1;
        }
        return rc;
    } catch (const vrextool::InputError &e) {
        Fail(o.file + ": " + e.what());
    } catch (const std::bad_alloc &) {
        Fail(o.file + ": out of memory");
    } catch (const std::exception &e) {
        Fail(o.file + ": " + e.what());
    }
    return 1;
}
