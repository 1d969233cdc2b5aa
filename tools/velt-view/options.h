// The command line of velt-view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forward/options.h"
#include "velt_viewer.h"
#include "web/web_options.h"

namespace veltview {

// What velt-view holds of messages that its outputs have not taken yet.
constexpr uint64_t kDefaultBufferBytes = 256ull << 20;
constexpr uint64_t kMinBufferBytes = 64ull << 10;

// One --view: a view of one filter entry.
struct ViewSpec {
    bool acknowledge = false; // every message waits until velt-view has taken it
    uint32_t lowest = 0;
    uint32_t highest = 0xFFFFFFFFu;
    std::string pattern = "<"; // a program's full path, or "<..." for every program
};

struct Options {
    std::vector<ViewSpec> views; // never empty after a successful parse
    bool json = false;
    uint64_t count = 0;                         // 0: no limit
    uint64_t bufferBytes = kDefaultBufferBytes; // messages taken and not yet written
    bool help = false;
    bool version = false;
    ForwardOptions forward;
    WebOptions web;
};

// A size: a whole number of bytes, or with K, M or G (powers of 1024).
bool ParseSize(const std::string &text, uint64_t &bytes);

// Longest program pattern that fits a filter entry with its terminator.
constexpr std::size_t kPatternMax = VELT_PATH_SIZE - 1;
// A viewer links at most as many views as there are view indexes.
constexpr std::size_t kMaxViews = VELT_MAX_VIEWS;

// Parses SPEC (`LO-HI,PATTERN` or `ack,LO-HI,PATTERN`); false with a reason
// in `error` when it is malformed.
bool ParseViewSpec(const std::string &text, ViewSpec &spec, std::string &error);

// Parses the arguments after the program name; false with a reason in
// `error` for a wrong command line.
bool ParseOptions(const std::vector<std::string> &args, Options &options, std::string &error);

extern const char *const kUsage;

} // namespace veltview
