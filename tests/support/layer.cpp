// A namespace and a state folder of the test's own.
#include "support/layer.h"

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "linux/names.h"

namespace support {
namespace {

// Gives a test program a temporary state folder and a namespace of its own, and removes both
// afterwards. UseOwnLayer registers a gtest environment whose SetUp fills the two globals, so the
// Own functions give useful values only once the tests are running. The other functions derive
// region, lock and folder paths from a namespace passed in, and work without that environment.
std::string g_home;
std::string g_namespace;

class OwnLayer : public ::testing::Environment {
public:
    explicit OwnLayer(std::string tag) : tag_(std::move(tag)) {}
    void SetUp() override {
        std::string tmpl = "/tmp/" + tag_ + "-test-XXXXXX";
        // mkdtemp writes the chosen name into tmpl itself, so g_home is copied from it afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        g_home = tmpl;
        setenv("XDG_STATE_HOME", g_home.c_str(), 1);
        g_namespace = FreshNamespace(tag_);
        ASSERT_EQ(PlatSetNamespace(g_namespace.c_str()), NO_ERROR);
    }
    void TearDown() override {
        RemoveRegion(g_namespace);
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(g_home, ec);
    }

private:
    std::string tag_;
};

} // namespace

const PLATFORMAPI &Api() { return *PlatLinuxApi(); }

std::string FreshNamespace(const std::string &tag) {
    // The process id separates programs, the counter separates calls: tag t in process 41 gives
    // t41_0, then t41_1.
    static std::atomic<int> counter{0};
    return tag + std::to_string(getpid()) + "_" + std::to_string(counter++);
}

std::string RegionName(const std::string &ns) { return veltplat::lnx::RegionObjectPath(geteuid(), ns); }

std::string RegionLockName(const std::string &ns) { return veltplat::lnx::RegionLockPath(geteuid(), ns); }

bool RegionPresent(const std::string &ns) {
    int fd = open(RegionName(ns).c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    close(fd);
    return true;
}

void RemoveRegion(const std::string &ns) {
    unlink(RegionName(ns).c_str());
    unlink(RegionLockName(ns).c_str());
}

std::string DriveCFolder(const std::string &stateHome, const std::string &ns) {
    return veltplat::lnx::NamespaceStateFolder(stateHome, ns);
}

// gtest takes ownership of the environment and deletes it.
void UseOwnLayer(const std::string &tag) { ::testing::AddGlobalTestEnvironment(new OwnLayer(tag)); }

const std::string &OwnStateHome() { return g_home; }

const std::string &OwnNamespace() { return g_namespace; }

std::string OwnDriveC() { return DriveCFolder(g_home, g_namespace); }

} // namespace support
