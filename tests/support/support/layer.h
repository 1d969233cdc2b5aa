// The platform layer as a test sets it up: a namespace and a state folder of
// the test's own, so that parallel runs and the user's own programs never
// meet, and the names of the layer's objects, taken from the layer.
#pragma once

#include <string>

#include "veltplat.h"

namespace support {

// The Linux table.
const PLATFORMAPI &Api();

// A namespace no other test process uses at the same time: tag, pid and a
// counter.
std::string FreshNamespace(const std::string &tag);

// The paths of a namespace's region and its attach lock, as the layer gives
// them (in the user's runtime folder, or in /dev/shm).
std::string RegionName(const std::string &ns);
std::string RegionLockName(const std::string &ns);
// True while the region of the namespace exists.
bool RegionPresent(const std::string &ns);
// Removes what a namespace's region left behind.
void RemoveRegion(const std::string &ns);

// The folder that drive C: of a namespace maps to below a state folder.
std::string DriveCFolder(const std::string &stateHome, const std::string &ns);

// For the whole test program: a fresh state folder, exported as
// XDG_STATE_HOME so that programs the tests start use it too, and a fresh
// namespace named before the first call of the layer. Both are made when
// the test program starts and removed when it ends. Call at most once, from
// a static initialiser (SUPPORT_OWN_LAYER) or main.
void UseOwnLayer(const std::string &tag);
const std::string &OwnStateHome();
const std::string &OwnNamespace();
std::string OwnDriveC();

} // namespace support

// Gives the test program its own layer (see UseOwnLayer).
#define SUPPORT_OWN_LAYER(tag)                                                                                         \
    [[maybe_unused]] static const bool support_own_layer_ = (::support::UseOwnLayer(tag), true)
