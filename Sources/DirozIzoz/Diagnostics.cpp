/*
 * Joins prefix, message and newline into one buffer, so that a line normally leaves in a single
 * write to standard error; short writes continue, interrupted ones are retried, other errors drop
 * the rest.
 */
#include "DirozIzoz/Diagnostics.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

namespace zavri {

void writeDiagnosticLine(std::string_view prefix, std::string_view message) {
    std::string line;
    line.reserve(prefix.size() + message.size() + 1);
    line.append(prefix).append(message).push_back('\n');
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

} // namespace zavri
