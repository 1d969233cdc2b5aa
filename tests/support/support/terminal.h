// A shell line run as a test would type it, a file read whole, and a tmux
// server of the test's own: the real terminal on which a popup is looked at
// as a person sees it.
#pragma once

#include <string>

namespace support {

// Runs cmd through /bin/sh; its standard output. status: as pclose gives it.
std::string Shell(const std::string &cmd, int *status = nullptr);

// The file's bytes, empty when it cannot be read.
std::string Slurp(const std::string &path);

// True when tmux can be run.
bool HaveTmux();

// The tmux command line for args on the server of socket, with no user
// configuration and UTF-8 output, outside any tmux the tests run in.
std::string TmuxCommand(const std::string &socket, const std::string &args);

} // namespace support
