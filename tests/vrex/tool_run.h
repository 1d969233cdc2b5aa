// Runs the vrex tool as a program and collects what it wrote.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace vrextest {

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

inline std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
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
    const std::string out = stdout_to.empty() ? TempPath("out") : stdout_to;
    const std::string err = TempPath("err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!stdin_from.empty()) {
        posix_spawn_file_actions_addopen(&fa, 0, stdin_from.c_str(), O_RDONLY, 0);
    }
    std::vector<std::string> all = {VREX_TOOL};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    ToolRun r;
    if (posix_spawn(&pid, VREX_TOOL, &fa, nullptr, argv.data(), environ) == 0) {
        int ws = 0;
        while (::waitpid(pid, &ws, 0) < 0) {
        }
        r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.err = Slurp(err);
    if (stdout_to.empty()) {
        r.out = Slurp(out);
        std::remove(out.c_str());
    }
    std::remove(err.c_str());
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
