// Every test process gets its own state folder, so that runs in parallel and
// the user's own files never meet.
#include "support.h"

#include <cstdlib>
#include <string>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platproc {
namespace {

std::string g_home;
std::string g_namespace;

class StateEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/platproc-test-XXXXXX";
        char *dir = mkdtemp(tmpl);
        ASSERT_NE(dir, nullptr);
        // mkdtemp fills in tmpl and returns a pointer into it, so the path is copied before the
        // array goes out of scope.
        g_home = dir;
        setenv("XDG_STATE_HOME", dir, 1);
        g_namespace = "pp" + std::to_string(getpid());
        ASSERT_EQ(PlatSetNamespace(g_namespace.c_str()), NO_ERROR);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }
};

// Made during static initialisation, so it is registered before the tests run; GoogleTest owns and
// deletes it.
[[maybe_unused]] ::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new StateEnvironment);

} // namespace

const PLATFORMAPI &Api() { return *PlatLinuxApi(); }

const std::string &StateHome() { return g_home; }

const std::string &Namespace() { return g_namespace; }

std::string DriveC() { return g_home + "/velt/" + g_namespace; }

// Returns the raw wait status, to be read with WIFEXITED and the like: on Linux, exit(3) in fn
// gives 768 and a plain return gives 0. _exit skips the exit handlers inherited from the parent.
int RunInChild(void (*fn)(void *), void *arg) {
    pid_t pid = fork();
    if (pid == 0) {
        fn(arg);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

} // namespace platproc
