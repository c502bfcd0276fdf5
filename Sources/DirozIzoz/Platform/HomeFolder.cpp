/*
 * Finds the home folder from the environment or, failing that, from the password database, read
 * into a buffer that grows on demand.
 */
#include "Platform/HomeFolder.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace zavri::Platform {

std::optional<std::filesystem::path> homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::filesystem::path(home);
    // The reentrant lookup: the plain one returns a record shared by every thread.
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 for no fixed limit, hence the fallback size.
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the record did not fit; doubling stops once the buffer reaches 1 MiB.
        if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0')
            return std::filesystem::path(found->pw_dir);
        return std::nullopt;
    }
}

} // namespace zavri::Platform
