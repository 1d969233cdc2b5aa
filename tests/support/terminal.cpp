/*
 * Both parts that run something go through one shell helper, which drains the pipe before pclose
 * collects the status. The tmux command line is only built here, not run, and socket and args
 * enter it unquoted, so callers quote what the shell would split.
 */
#include "support/terminal.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace support {

std::string Shell(const std::string &cmd, int *status) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        out.append(buf, n);
    }
    int st = pclose(p);
    if (status) {
        *status = st;
    }
    return out;
}

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool HaveTmux() {
    int st = 0;
    Shell("tmux -V >/dev/null 2>&1", &st);
    return st == 0;
}

std::string TmuxCommand(const std::string &socket, const std::string &args) {
    return "env -u TMUX LC_ALL=C.UTF-8 tmux -u -f /dev/null -L " + socket + " " + args;
}

} // namespace support
