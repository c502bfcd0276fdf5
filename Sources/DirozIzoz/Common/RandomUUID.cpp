#include "Common/RandomUUID.hpp"

#include <random>

#include <sys/random.h>

namespace zavri {

std::string randomUUID(HexDigits digits) {
    unsigned char bytes[16];
    // The kernel's generator: OpenSSL's costs a process milliseconds to set up on its
    // first use (its configuration read, its generator seeded), paid by the first event a
    // new session logs.
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    const char* hex = digits == HexDigits::upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0F]);
    }
    return text;
}

} // namespace zavri
