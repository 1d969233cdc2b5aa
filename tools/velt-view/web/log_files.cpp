/*
 * Picks, among the numbered log files on a region's drive C:, the one that tells of a given
 * process, thread and function. DriveCFolder works out the host folder from the environment and
 * FindLogFile reads the candidates in it afresh on each call, so no state is kept.
 */
#include "web/log_files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace veltview {

std::string DriveCFolder() {
    const char *ns = std::getenv("VELTPLAT_NAMESPACE");
    std::string name = ns && *ns ? ns : "default";
    // The name becomes one path component, so a slash or a dot name, which would lead out of the
    // velt folder, gives no folder.
    if (name.find('/') != std::string::npos || name == "." || name == "..") return {};
    const char *state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state && *state == '/') {
        base = state;
    } else if (const char *home = std::getenv("HOME"); home && *home) {
        base = std::string(home) + "/.local/state";
    } else {
        return {};
    }
    return base + "/velt/" + name;
}

std::string FindLogFile(const std::string &folder, uint32_t pid, uint32_t tid, const std::string &function) {
    if (folder.empty()) return {};
    const std::string who = "(" + std::to_string(pid) + "," + std::to_string(tid) + ")";
    const std::string what = "Function Name    : " + function.substr(0, 60);
    std::string found;
    struct timespec newest {};
    for (int i = 1; i <= 50; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "VELT_%03d.LOG", i);
        std::string path = folder + "/" + name;
        struct stat st {};
        // A missing number does not end the search.
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 65536) continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const std::string entry = text.str();
        size_t program = entry.find("Program (Pid,Tid): ");
        if (program == std::string::npos) continue;
        size_t end = entry.find('\n', program);
        // For pid 12 and tid 34 the Program line itself must hold "(12,34)"; a match elsewhere in
        // the entry does not count.
        if (entry.substr(program, end - program).find(who) == std::string::npos) continue;
        if (entry.find(what) == std::string::npos) continue;
        bool newer = st.st_mtim.tv_sec > newest.tv_sec ||
                     (st.st_mtim.tv_sec == newest.tv_sec && st.st_mtim.tv_nsec > newest.tv_nsec);
        // Of two files with equal times the lower number stays.
        if (found.empty() || newer) {
            found = std::string("C:\\") + name;
            newest = st.st_mtim;
        }
    }
    return found;
}

} // namespace veltview
