// Running a program as a test would from a shell: its input fed, its output
// and errors captured, and a watchdog that ends it when it hangs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace support {

struct Program {
    explicit Program(std::string programPath, std::vector<std::string> arguments = {})
        : path(std::move(programPath)), args(std::move(arguments)) {}

    std::string path;                                     // the program; argv[0] is this path
    std::vector<std::string> args;                        // the arguments behind it
    std::string input;                                    // fed to standard input, which is then closed
    std::string stdinPath;                                // instead of `input`: standard input read from this file
    std::string stdoutPath;                               // instead of capturing: standard output written to this file
    std::vector<std::pair<std::string, std::string>> env; // set (over the test's own environment)
    int timeoutMs = 20000;                                // the watchdog kills the program after this
};

struct ProgramRun {
    int status = -1; // exit code, 128 + signal when a signal ended it, -1 when it could not start
    int signal = 0;  // the signal that ended it, 0 when it exited
    bool timedOut = false;
    std::string out; // standard output, unless it went to a file
    std::string err; // standard error
};

ProgramRun RunProgram(const Program &program);

} // namespace support
