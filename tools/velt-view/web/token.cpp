/*
 * Makes the page's token from the system's random source and checks what a request brings against
 * it.
 */
#include "web/token.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace veltview {

std::string NewToken() {
    unsigned char bytes[32];
    size_t got = 0;
    while (got < sizeof bytes) {
        // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on from
        // what it has.
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kDigits[b >> 4];
        token += kDigits[b & 15];
    }
    return token;
}

bool TokenMatches(const std::string &token, const std::string &given) {
    if (token.empty()) return false;
    // Every byte of the token is looked at whatever `given` holds.
    unsigned diff = token.size() == given.size() ? 0u : 1u;
    // Past its end a shorter `given` counts as zeros; differing lengths have already set a bit in
    // diff, which nothing clears.
    for (size_t i = 0; i < token.size(); ++i) {
        unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= static_cast<unsigned>(static_cast<unsigned char>(token[i]) ^ g);
    }
    return diff == 0;
}

} // namespace veltview
