// The page's token: whoever holds it reads every traced message, so it is
// random per run and compared in a time that does not tell how much matched.
#pragma once

#include <string>

namespace veltview {

// 32 random bytes as 64 lower-case hex digits; empty when the system gave no
// randomness.
std::string NewToken();
// True when `given` is `token`, in a time that depends on their lengths alone.
bool TokenMatches(const std::string &token, const std::string &given);

} // namespace veltview
