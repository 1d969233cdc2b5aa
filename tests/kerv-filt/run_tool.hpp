// Runs the kerv-filt binary with its standard streams on pipes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/program.h"

#ifndef KERV_FILT_PATH
#error "KERV_FILT_PATH must name the kerv-filt binary"
#endif

namespace kervfilt_test {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1; // exit code, or 128 + signal
};

// Runs kerv-filt with the arguments, feeding input on standard input (or the
// file named by stdinPath instead), stdout to a pipe (or to stdoutPath).
inline RunResult RunTool(const std::vector<std::string> &args, const std::string &input,
                         const char *stdinPath = nullptr, const char *stdoutPath = nullptr) {
    support::Program program(KERV_FILT_PATH, args);
    program.input = input;
    program.stdinPath = stdinPath ? stdinPath : "";
    program.stdoutPath = stdoutPath ? stdoutPath : "";
    program.timeoutMs = 60000;
    support::ProgramRun run = support::RunProgram(program);
    EXPECT_FALSE(run.timedOut) << "kerv-filt did not finish";
    return RunResult{run.out, run.err, run.status};
}

} // namespace kervfilt_test
