// Decoding and listing speed of the disassembler against Capstone, Zydis and
// objdump, on the same stream of real 386 code.
//
// The stream is the .text of the 32-bit shared objects in /usr/lib32 (or of
// the ELF files named in VREX_BENCH_INPUTS, separated by ':'), concatenated
// and repeated up to VREX_BENCH_MB megabytes (default 20). Every decoder walks
// the whole stream on its own from the first byte and counts the
// instructions it decoded; bytes it cannot decode are stepped over one at a
// time and not counted.
//
//   vrex_decode_bench [benchmark options]
//   vrex_decode_bench --write-code FILE    writes the stream and exits
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "sections.h"
#include "vrex.h"
#include "vrex_full.h"

#if defined(VREX_BENCH_CAPSTONE)
#include <capstone/capstone.h>
#endif
#if defined(VREX_BENCH_ZYDIS)
#include <Zydis/Zydis.h>
#endif

// Times several x86 decoders over one shared in-memory code buffer and reports their rates through
// Google Benchmark. Code() builds the buffer on the first call and hands out the same constant
// object afterwards. The decoding cases step through it and add text lengths or other results to a
// sink, so the work cannot be optimized away, then pass their totals to Report. The listing cases
// send their output to a file or a pipe and measure its size; those that start a program on raw
// code read it from a temporary file named in g_list_input. main builds the buffer before it runs
// the cases and removes that temporary file last.
extern char **environ;

namespace {

constexpr size_t kPadding = 16; // readable bytes behind the stream for the decoders' reach

struct Stream {
    std::vector<uint8_t> bytes; // code, then kPadding zero bytes
    // Smaller than bytes.size() by kPadding. Walks must stop at this value, not at the end of the
    // vector, or they would decode the padding as code.
    size_t size = 0;            // code bytes
    std::vector<std::string> sources;
};

std::vector<std::string> InputFiles() {
    std::vector<std::string> out;
    if (const char *env = std::getenv("VREX_BENCH_INPUTS"); env && *env) {
        std::string list = env;
        size_t start = 0;
        // Empty entries are dropped. With "a::b" the ends are 1, 2 and 4, so "a" is kept, the
        // empty piece at 2 is skipped and "b" is kept; start then becomes 5, past the size of 4,
        // and the loop stops. The min turns the npos of the last piece into the string's length.
        while (start <= list.size()) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start) {
                out.push_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
        return out;
    }
    std::set<std::filesystem::path> seen;
    std::error_code ec;
    // With the error code overload a missing directory gives an empty range instead of an
    // exception, so the result is simply an empty list, which Code() reports.
    for (const auto &e : std::filesystem::directory_iterator("/usr/lib32", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(".so") == std::string::npos) {
            continue;
        }
        // Symbolic links are resolved before the set is consulted, so a library reachable as both
        // libx.so and libx.so.1 enters the stream once.
        const std::filesystem::path real = std::filesystem::canonical(e.path(), ec);
        if (!ec && std::filesystem::is_regular_file(real) && seen.insert(real).second) {
            out.push_back(real.string());
        }
    }
    // Directory order is unspecified; sorting keeps the stream the same from run to run as long as
    // the files are the same.
    std::sort(out.begin(), out.end());
    return out;
}

const Stream &Code() {
    // The initializer of a function-local static runs once, so all callers share one buffer and
    // may keep references to it until the program ends.
    static const Stream s = [] {
        Stream st;
        std::vector<uint8_t> once;
        for (const std::string &path : InputFiles()) {
            std::ifstream in(path, std::ios::binary);
            const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            try {
                const vrextool::ElfFile elf(image);
                const vrextool::SectionListing text = vrextool::ExtractSection(elf, ".text");
                once.insert(once.end(), text.code.begin(), text.code.end());
                // Reached only when the section was extracted without an InputError, so the count
                // of sources that main prints leaves out skipped files.
                st.sources.push_back(path);
            } catch (const vrextool::InputError &) {
                // linker scripts and other non-i386 files among the inputs
            }
        }
        // This check also protects the fill loop below, which would never reach its target by
        // appending nothing.
        if (once.empty()) {
            std::fprintf(stderr,
                         "vrex_decode_bench: no i386 code found (install gcc-multilib, or set VREX_BENCH_INPUTS)\n");
            std::exit(1);
        }
        const char *mb = std::getenv("VREX_BENCH_MB");
        // atoi gives 0 for text that is not a number, and the max raises that to 1, so the
        // smallest stream is 1 << 20 = 1048576 bytes. The default is 20 << 20 = 20971520.
        const size_t want = static_cast<size_t>(mb ? std::max(1, std::atoi(mb)) : 20) << 20;
        while (st.bytes.size() < want) {
            st.bytes.insert(st.bytes.end(), once.begin(), once.end());
        }
        // The last copy usually overshoots, so it is cut to the exact size, possibly in the middle
        // of an instruction.
        st.bytes.resize(want);
        // Taken before the padding is added, so that size counts code only.
        st.size = st.bytes.size();
        st.bytes.resize(st.size + kPadding, 0);
        return st;
    }();
    return s;
}

// instructions is the total over all iterations, while bytes is the length of one pass and is
// multiplied here. Three passes of 5 million instructions each therefore arrive as 15 million:
// "instr" shows 5 million, and "instr/s" divides the 15 million by the elapsed time.
void Report(benchmark::State &state, uint64_t instructions, size_t bytes) {
    state.counters["instr/s"] = benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.counters["instr"] =
        benchmark::Counter(static_cast<double>(instructions) / static_cast<double>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

// Steps by the length that VREXWORK stores in len and counts each call. The text's length goes
// into sink, which makes the caller depend on the produced text. Offsets are int32_t, so the
// stream has to stay below 2 GiB.
uint64_t WalkVrex(const Stream &s, uint64_t &sink) {
    uint64_t count = 0;
    const uint8_t *p = s.bytes.data();
    int32_t offs = 0;
    const int32_t end = static_cast<int32_t>(s.size);
    while (offs < end) {
        int32_t len = 0;
        // The offset serves both as position in the buffer and as the address given to the
        // decoder. An instruction cut off at the end of the code can reach into the zero padding.
        const char *text = VREXWORK(p + offs, &len, offs);
        sink += std::strlen(text);
        offs += len;
        ++count;
    }
    return count;
}

void BM_VrexWork(benchmark::State &state) {
    const Stream &s = Code();
    // Done once before the timed loop, so that the configuration call is not part of the
    // measurement.
    VREX_CONFIG(opsize_32);
    uint64_t count = 0;
    uint64_t sink = 0;
    for (auto _ : state) {
        count += WalkVrex(s, sink);
    }
    benchmark::DoNotOptimize(sink);
    Report(state, count, s.size);
}
BENCHMARK(BM_VrexWork)->Unit(benchmark::kMillisecond);

// The full decoder, one call per instruction: decode and write the text.
void BM_VrexFullDecode(benchmark::State &state) {
    const Stream &s = Code();
    uint64_t count = 0;
    uint64_t sink = 0;
    vrex_insn in;
    for (auto _ : state) {
        size_t pos = 0;
        while (pos < s.size) {
            // The return value is the step to the next instruction, and the remaining length keeps
            // the decoder informed of where the code ends. Each call counts as one instruction.
            pos += vrex_decode(s.bytes.data() + pos, s.size - pos, static_cast<uint32_t>(pos), nullptr, &in);
            sink += in.text_length;
            ++count;
        }
    }
    benchmark::DoNotOptimize(sink);
    Report(state, count, s.size);
}
BENCHMARK(BM_VrexFullDecode)->Unit(benchmark::kMillisecond);

// The full decoder's listing call over the whole stream.
void BM_VrexFullListing(benchmark::State &state) {
    const Stream &s = Code();
    // Lives outside the timed loop, so both fields add up over all iterations, as Report expects
    // of its instruction total.
    struct Tally {
        uint64_t count = 0;
        uint64_t sink = 0;
    } t;
    // The lambda captures nothing; the running totals reach it through the context pointer, which
    // is the address of t passed in the call below.
    const auto sink = [](void *context, const vrex_insn *in) {
        auto *self = static_cast<Tally *>(context);
        self->sink += in->text_length;
        ++self->count;
        return 0;
    };
    for (auto _ : state) {
        vrex_decode_all(s.bytes.data(), s.size, 0, nullptr, sink, &t);
    }
    benchmark::DoNotOptimize(t.sink);
    Report(state, t.count, s.size);
}
BENCHMARK(BM_VrexFullListing)->Unit(benchmark::kMillisecond);

// With a symbolizer that names nothing: the cost of asking for every field.
void BM_VrexFullDecodeAsking(benchmark::State &state) {
    const Stream &s = Code();
    uint64_t count = 0;
    uint64_t sink = 0;
    uint64_t asked = 0;
    // Counts how often it is asked and returns 0 without touching the output buffer. The loop
    // below otherwise matches BM_VrexFullDecode, so the difference between the two results is the
    // cost of the callback and its options.
    const auto none = [](void *context, uint32_t, unsigned, unsigned, uint32_t, int, char *, size_t) {
        ++*static_cast<uint64_t *>(context);
        return 0;
    };
    const vrex_options options{VREX_MODE_32, none, &asked};
    vrex_insn in;
    for (auto _ : state) {
        size_t pos = 0;
        while (pos < s.size) {
            pos += vrex_decode(s.bytes.data() + pos, s.size - pos, static_cast<uint32_t>(pos), &options, &in);
            sink += in.text_length;
            ++count;
        }
    }
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(asked);
    Report(state, count, s.size);
}
BENCHMARK(BM_VrexFullDecodeAsking)->Unit(benchmark::kMillisecond);

#if defined(VREX_BENCH_CAPSTONE)
void BM_CapstoneFormat(benchmark::State &state) {
    const Stream &s = Code();
    csh handle = 0;
    if (cs_open(CS_ARCH_X86, CS_MODE_32, &handle) != CS_ERR_OK) {
        state.SkipWithError("cs_open failed");
        return;
    }
    // Only the mnemonic and operand strings are used below, so the detailed operand records are
    // switched off.
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_OFF);
    // One instruction record is reused for the whole stream, which keeps allocation out of the
    // timed loop.
    cs_insn *insn = cs_malloc(handle);
    uint64_t count = 0;
    uint64_t sink = 0;
    for (auto _ : state) {
        const uint8_t *code = s.bytes.data();
        size_t left = s.size;
        uint64_t address = 0;
        while (left > 0) {
            // On success Capstone itself advances code and address and lowers left. On failure it
            // leaves them alone, so the other branch has to move all three by one byte to keep
            // them in step.
            if (cs_disasm_iter(handle, &code, &left, &address, insn)) {
                sink += std::strlen(insn->mnemonic) + std::strlen(insn->op_str);
                ++count;
            } else {
                ++code;
                --left;
                ++address;
            }
        }
    }
    benchmark::DoNotOptimize(sink);
    cs_free(insn, 1);
    cs_close(&handle);
    Report(state, count, s.size);
}
BENCHMARK(BM_CapstoneFormat)->Unit(benchmark::kMillisecond);
#endif

#if defined(VREX_BENCH_ZYDIS)
// Decoder and formatter for 32-bit code and Intel syntax. Each case builds one before its loop, so
// initialization is not timed.
struct ZydisSetup {
    ZydisDecoder decoder;
    ZydisFormatter formatter;
    ZydisSetup() {
        ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
        ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    }
};

// Walks the stream once per iteration with one Zydis step: `step(p, left,
// address)` decodes at p and gives the instruction's length, or 0 for bytes
// it cannot decode (stepped over one at a time, not counted).
template <typename Step>
void WalkZydis(benchmark::State &state, Step step) {
    const Stream &s = Code();
    uint64_t count = 0;
    for (auto _ : state) {
        size_t pos = 0;
        while (pos < s.size) {
            // pos is also passed as the address, so the code counts as loaded at address 0. A step
            // that returned 0 for a decoded instruction would make the walk resume one byte later,
            // inside that instruction.
            const size_t n = step(s.bytes.data() + pos, s.size - pos, pos);
            if (n) {
                pos += n;
                ++count;
            } else {
                ++pos;
            }
        }
    }
    // Reporting is done here, so the calling cases only have to keep their own sink alive.
    Report(state, count, s.size);
}

void BM_ZydisFormat(benchmark::State &state) {
    const ZydisSetup z;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    char text[256];
    uint64_t sink = 0;
    WalkZydis(state, [&](const uint8_t *p, size_t left, size_t address) -> size_t {
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&z.decoder, p, left, &insn, ops))) {
            return 0;
        }
        // Only the visible operands are passed; implicit ones, such as the stack pointer of a
        // push, do not belong in the text.
        ZydisFormatterFormatInstruction(&z.formatter, &insn, ops, insn.operand_count_visible, text, sizeof text,
                                        address, ZYAN_NULL);
        sink += std::strlen(text);
        return insn.length;
    });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ZydisFormat)->Unit(benchmark::kMillisecond);

// Instruction and operands decoded, no text.
void BM_ZydisDecodeFull(benchmark::State &state) {
    const ZydisSetup z;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    uint64_t sink = 0;
    WalkZydis(state, [&](const uint8_t *p, size_t left, size_t) -> size_t {
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&z.decoder, p, left, &insn, ops))) {
            return 0;
        }
        // Uses one value from the instruction and one from the operand array, so that neither half
        // of the decoding looks unused.
        sink += static_cast<uint64_t>(insn.mnemonic) + static_cast<uint64_t>(ops[0].type);
        return insn.length;
    });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ZydisDecodeFull)->Unit(benchmark::kMillisecond);

// The instruction alone: length, mnemonic and attributes, operands not decoded.
void BM_ZydisDecodeInstruction(benchmark::State &state) {
    const ZydisSetup z;
    ZydisDecodedInstruction insn;
    uint64_t sink = 0;
    WalkZydis(state, [&](const uint8_t *p, size_t left, size_t) -> size_t {
        // The context pointer may be null because no operands are decoded from this instruction
        // afterwards.
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&z.decoder, nullptr, p, left, &insn))) {
            return 0;
        }
        sink += insn.mnemonic;
        return insn.length;
    });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ZydisDecodeInstruction)->Unit(benchmark::kMillisecond);
#endif

// Listings of the first VREX_BENCH_LIST_MB megabytes (default 4) of the
// stream, each written to a file.
size_t ListBytes(const Stream &s) {
    const char *mb = std::getenv("VREX_BENCH_LIST_MB");
    // Never more than the stream holds. The default asks for 4 << 20 = 4194304 bytes; with
    // VREX_BENCH_MB=2 the stream has only 2097152, and that is the result.
    return std::min(s.size, static_cast<size_t>(mb ? std::max(1, std::atoi(mb)) : 4) << 20);
}

std::string TempDir() {
    const char *t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

std::string g_list_input; // written on first use, removed at exit

const std::string &ListInput() {
    // The empty name doubles as the "not written yet" flag, so later cases reuse the file and main
    // knows whether there is one to remove.
    if (g_list_input.empty()) {
        const Stream &s = Code();
        // The process id keeps benchmarks that run at the same time from overwriting each other's
        // file.
        g_list_input = TempDir() + "/vrex-bench-code-" + std::to_string(::getpid()) + ".bin";
        // The stream object is a temporary that is destroyed at the end of this statement, which
        // flushes and closes the file before a child process opens it.
        std::ofstream(g_list_input, std::ios::binary)
            .write(reinterpret_cast<const char *>(s.bytes.data()), static_cast<std::streamsize>(ListBytes(s)));
    }
    return g_list_input;
}

// The name stays the same for the whole process. The listing cases take turns with this file,
// truncating it on each run and removing it after their loop.
std::string ListOutput() { return TempDir() + "/vrex-bench-listing-" + std::to_string(::getpid()) + ".txt"; }

uint64_t FileSize(const std::string &path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

// Runs argv with standard output into out; true when it exited with 0.
bool Spawn(const std::vector<std::string> &args, const std::string &out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The file is opened as descriptor 1 in the child only, so this process keeps its own standard
    // output.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The argument array needs writable char pointers, and args is constant. The copy must stay
    // unchanged while the pointers into its strings are in use.
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int ws = 0;
    // A program name without a slash is looked up in PATH, and the child gets this process's
    // environment.
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    if (!started) {
        return false;
    }
    // Repeated until the child has been collected, for instance after a signal interrupts the
    // wait; ws is meaningful only then.
    while (::waitpid(pid, &ws, 0) < 0) {
    }
    // A child ended by a signal counts as a failure, just like a nonzero exit code.
    return WIFEXITED(ws) && WEXITSTATUS(ws) == 0;
}

// Gives the listing cases an instruction count for the first bytes of the stream. The part gets a
// copy with its own zero padding, so a last instruction that is cut off runs into zeros instead of
// the code that follows in the full stream.
uint64_t VrexInstructions(size_t bytes) {
    Stream part;
    part.bytes.assign(Code().bytes.begin(), Code().bytes.begin() + static_cast<std::ptrdiff_t>(bytes));
    part.size = bytes;
    part.bytes.resize(bytes + kPadding, 0);
    uint64_t sink = 0;
    return WalkVrex(part, sink);
}

// VREX in this process, standard output sent to a file.
void BM_VrexListingToFile(benchmark::State &state) {
    const Stream &s = Code();
    const size_t bytes = ListBytes(s);
    // Counted once before the timed loop, because the VREX call in the loop gives no count back.
    const uint64_t instructions = VrexInstructions(bytes);
    const std::string out = ListOutput();
    // Text already buffered must leave before descriptor 1 is redirected, or it would end up in
    // the listing file.
    std::fflush(stdout);
    // Keeps the real standard output, which is put back after each listing.
    const int saved = ::dup(1);
    uint64_t written = 0;
    for (auto _ : state) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
        VREX(s.bytes.data(), static_cast<int32_t>(bytes));
        // Must come before descriptor 1 is restored. Otherwise the buffered tail of the listing
        // would go to the real standard output and be missing from both the file and its measured
        // size.
        std::fflush(stdout);
        ::dup2(saved, 1);
        state.PauseTiming();
        written = FileSize(out);
        state.ResumeTiming();
    }
    ::close(saved);
    std::remove(out.c_str());
    // The count covers one pass, so it is multiplied to give the total that Report expects.
    Report(state, instructions * state.iterations(), bytes);
    state.counters["out MB"] = static_cast<double>(written) / 1e6;
}
// The number of passes is fixed at three, and rates use wall-clock time so that time spent waiting
// for the output counts.
BENCHMARK(BM_VrexListingToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

#if defined(VREX_BENCH_TOOL)
void BM_VrexToolToFile(benchmark::State &state) {
    const size_t bytes = ListBytes(Code());
    const uint64_t instructions = VrexInstructions(bytes);
    // Called before the loop, so writing the input file is not timed.
    const std::string in = ListInput();
    const std::string out = ListOutput();
    uint64_t written = 0;
    for (auto _ : state) {
        if (!Spawn({VREX_BENCH_TOOL, "--raw", in}, out)) {
            state.SkipWithError("vrex --raw failed");
            break;
        }
        written = FileSize(out);
    }
    std::remove(out.c_str());
    Report(state, instructions * state.iterations(), bytes);
    state.counters["out MB"] = static_cast<double>(written) / 1e6;
}
// Wall-clock time is essential here: the listing is made in a child process, whose CPU time is not
// in this process's own.
BENCHMARK(BM_VrexToolToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

#if defined(VREX_BENCH_OBJDUMP)
// objdump's own instruction count: the lines with address, bytes and text.
uint64_t ObjdumpInstructions(const std::string &listing) {
    std::ifstream in(listing);
    uint64_t n = 0;
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        // Adds 1 when the first tab follows a colon and a second tab exists. "0:", tab, "55", tab,
        // "push ebp" counts; a continuation line with only further bytes of a long instruction has
        // no second tab and does not, nor does a heading without tabs. The tab > 0 test guards the
        // index before it.
        n += tab != std::string::npos && tab > 0 && line[tab - 1] == ':' &&
             line.find('\t', tab + 1) != std::string::npos;
    }
    return n;
}

void BM_ObjdumpToFile(benchmark::State &state) {
    const size_t bytes = ListBytes(Code());
    const std::string in = ListInput();
    const std::string out = ListOutput();
    uint64_t written = 0;
    uint64_t instructions = 0;
    for (auto _ : state) {
        // The input is a bare byte stream without headers, so the format and machine are given
        // explicitly, and -D disassembles it all as data.
        if (!Spawn({VREX_BENCH_OBJDUMP, "-D", "-b", "binary", "-m", "i386", "-M", "intel", in}, out)) {
            state.SkipWithError("objdump failed");
            break;
        }
        // Reading the listing back to count its lines can take long and is no part of objdump's
        // work, so the clock stops for it.
        state.PauseTiming();
        written = FileSize(out);
        instructions += ObjdumpInstructions(out);
        state.ResumeTiming();
    }
    std::remove(out.c_str());
    // instructions was summed over the iterations, so it is passed as it stands, without the
    // multiplication used by the VREX cases.
    Report(state, instructions, bytes);
    state.counters["out MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_ObjdumpToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
#endif

// Whole-file listings of the 32-bit C library (VREX_BENCH_LIBC, default
// /usr/lib32/libc.so.6): every code section with its labels and names, by
// the vrex tool and by objdump -d, to a file and through a pipe.
std::string LibcPath() {
    const char *p = std::getenv("VREX_BENCH_LIBC");
    return p && *p ? p : "/usr/lib32/libc.so.6";
}

// Runs argv with standard output into a pipe that this process reads and
// drops; the bytes read, or -1 when the program did not exit with 0.
int64_t SpawnToPipe(const std::vector<std::string> &args) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child gets the write end as its standard output and then closes both original
    // descriptors, which leaves it with just that one copy.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    std::vector<std::string> copy = args;
    std::vector<char *> argv;
    for (std::string &a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool started = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    int64_t total = 0;
    // Each read overwrites the last one; only the byte count is kept. The buffer holds 65536
    // bytes.
    static char buf[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file arrives only when no write end is open any more, which is why this process
        // closes its own copy right after the spawn. If the spawn failed there is no writer left,
        // and the loop ends at once.
        if (got <= 0) {
            break;
        }
        total += got;
    }
    ::close(fds[0]);
    // Tested only after the pipe has been drained and closed, so the failing path leaves no
    // descriptor open.
    if (!started) {
        return -1;
    }
    int ws = 0;
    // The wait comes after the reading: a child blocked on a full pipe would never exit if this
    // process waited first.
    while (::waitpid(pid, &ws, 0) < 0) {
    }
    return WIFEXITED(ws) && WEXITSTATUS(ws) == 0 ? total : -1;
}

// Sums the sizes of the sections that the extractor lists as code. When the file cannot be read as
// a suitable ELF image the exception is swallowed, and the sum reached so far, 0 if nothing was
// read, is returned.
uint64_t LibcCodeBytes() {
    std::ifstream in(LibcPath(), std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    uint64_t n = 0;
    try {
        const vrextool::ElfFile elf(image);
        vrextool::SectionExtractor ex(elf);
        for (size_t i : ex.CodeSections()) {
            n += elf.Sections()[i].size;
        }
    } catch (const vrextool::InputError &) {
    }
    return n;
}

// Shared body of the library cases; pipe chooses between draining the output here and writing it
// to a file. A failed run marks the benchmark as skipped and leaves the loop.
void ListLibc(benchmark::State &state, const std::vector<std::string> &args, bool pipe) {
    if (!std::filesystem::exists(LibcPath())) {
        state.SkipWithError("no 32-bit C library (Debian: libc6-i386), or set VREX_BENCH_LIBC");
        return;
    }
    const std::string out = ListOutput();
    uint64_t written = 0;
    for (auto _ : state) {
        if (pipe) {
            const int64_t n = SpawnToPipe(args);
            if (n < 0) {
                state.SkipWithError("the listing failed");
                break;
            }
            written = static_cast<uint64_t>(n);
        } else {
            if (!Spawn(args, out)) {
                state.SkipWithError("the listing failed");
                break;
            }
            written = FileSize(out);
        }
    }
    // In pipe mode no file was written by this case, and the failing remove is ignored.
    std::remove(out.c_str());
    // The byte rate is based on the library's code size, not on the listing's length, so tools
    // with more or less verbose output stay comparable.
    state.SetBytesProcessed(static_cast<int64_t>(LibcCodeBytes()) * state.iterations());
    state.counters["out MB"] = static_cast<double>(written) / 1e6;
}

#if defined(VREX_BENCH_TOOL)
// This case and the next run the same command and differ only in the pipe flag, so comparing them
// shows what the output path costs.
void BM_LibcVrexToFile(benchmark::State &state) { ListLibc(state, {VREX_BENCH_TOOL, LibcPath()}, false); }
void BM_LibcVrexToPipe(benchmark::State &state) { ListLibc(state, {VREX_BENCH_TOOL, LibcPath()}, true); }
BENCHMARK(BM_LibcVrexToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LibcVrexToPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
#endif
#if defined(VREX_BENCH_OBJDUMP)
// Unlike the raw stream case this uses -d, since the library has section headers that tell code
// from data.
void BM_LibcObjdumpToFile(benchmark::State &state) { ListLibc(state, {VREX_BENCH_OBJDUMP, "-d", LibcPath()}, false); }
void BM_LibcObjdumpToPipe(benchmark::State &state) { ListLibc(state, {VREX_BENCH_OBJDUMP, "-d", LibcPath()}, true); }
BENCHMARK(BM_LibcObjdumpToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LibcObjdumpToPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
#endif

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        // Handled before the benchmark library sees the arguments, which would otherwise be
        // rejected there as unrecognized. A missing FILE gives exit code 2, a failed write 1.
        if (std::strcmp(argv[i], "--write-code") == 0) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vrex_decode_bench: --write-code needs a FILE\n");
                return 2;
            }
            const Stream &s = Code();
            std::ofstream out(argv[i + 1], std::ios::binary);
            // Writes size bytes, so the zero padding stays out of the file.
            out.write(reinterpret_cast<const char *>(s.bytes.data()), static_cast<std::streamsize>(s.size));
            if (!out) {
                std::fprintf(stderr, "vrex_decode_bench: cannot write %s\n", argv[i + 1]);
                return 1;
            }
            return 0;
        }
    }
    // Removes the library's own options from argv, so whatever remains is a mistake that the next
    // check reports.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // Loads the stream before any case runs. If there is no code, the program exits here, before
    // printing results, and no case has the loading in its time.
    const Stream &s = Code();
    benchmark::AddCustomContext("code", std::to_string(s.size) + " bytes of .text from " +
                                            std::to_string(s.sources.size()) + " files");
#if !defined(VREX_BENCH_CAPSTONE)
    benchmark::AddCustomContext("capstone", "not found at configure time: its case is left out");
#endif
#if !defined(VREX_BENCH_ZYDIS)
    benchmark::AddCustomContext("zydis", "not found at configure time: its cases are left out");
#endif
#if !defined(VREX_BENCH_OBJDUMP)
    benchmark::AddCustomContext("objdump", "not found at configure time: its case is left out");
#endif
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Set only if a case needed the input file, so a filtered run without such cases has nothing
    // to remove.
    if (!g_list_input.empty()) {
        std::remove(g_list_input.c_str());
    }
    return 0;
}
