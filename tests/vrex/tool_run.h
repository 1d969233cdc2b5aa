// Runs the vrex tool as a program and collects what it wrote.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/terminal.h"
#include "support/program.h"

namespace vrextest {

using support::Slurp;

struct ToolRun {
    int status = -1; // exit status, or -1 when the tool did not exit normally
    std::string out;
    std::string err;
};

inline std::string TempPath(const std::string &tag) {
    static int counter = 0;
    return ::testing::TempDir() + "vrex-tool-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
           tag;
}

inline std::string WriteTemp(const std::vector<uint8_t> &bytes, const std::string &tag) {
    const std::string path = TempPath(tag);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Runs the tool with args; its standard output goes to stdout_to when given
// (and is not read back), its standard input comes from stdin_from when given.
inline ToolRun RunTool(const std::vector<std::string> &args, const std::string &stdout_to = "",
                       const std::string &stdin_from = "") {
    support::Program program(VREX_TOOL, args);
    program.stdoutPath = stdout_to;
    program.stdinPath = stdin_from;
    program.timeoutMs = 100000;
    support::ProgramRun run = support::RunProgram(program);
    EXPECT_FALSE(run.timedOut) << "vrex did not finish";
    ToolRun r;
    r.status = run.signal == 0 ? run.status : -1;
    r.out = run.out;
    r.err = run.err;
    return r;
}

inline std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// A rejected input: the given exit status, nothing listed, one line of error.
inline void ExpectOneLineError(const ToolRun &r, int status, const std::string &part) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line: " << r.err;
    EXPECT_EQ(r.err.rfind("vrex: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
}

} // namespace vrextest
