// The command line of velt-view.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forward_options.h"
#include "web/web_options.h"

namespace veltview {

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
    uint64_t count = 0; // 0: no limit
    bool help = false;
    ForwardOptions forward;
    WebOptions web;
};

// Longest program pattern that fits a filter entry with its terminator.
constexpr std::size_t kPatternMax = 259;
// A viewer links at most this many views (view indexes 1 to 32).
constexpr std::size_t kMaxViews = 32;

// Parses SPEC (`LO-HI,PATTERN` or `ack,LO-HI,PATTERN`); false with a reason
// in `error` when it is malformed.
bool ParseViewSpec(const std::string &text, ViewSpec &spec, std::string &error);

// Parses the arguments after the program name; false with a reason in
// `error` for a wrong command line.
bool ParseOptions(const std::vector<std::string> &args, Options &options, std::string &error);

extern const char *const kUsage;

} // namespace veltview
