#include "SecretGuard.hpp"

#include <string>

namespace zavri::SecretGuard {

SecretScanResult scan(std::string_view text) {
    SecretScanResult result;
    result.clean = true;
    result.redacted = std::string(text);
    return result;
}

} // namespace zavri::SecretGuard
