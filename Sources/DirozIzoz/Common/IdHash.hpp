#pragma once

// The hash of a node or edge id that prepared files hold: fixed here, unlike the standard
// library's, so that a file read by another build of the program means the same.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace zavri {

inline uint64_t idHash(std::string_view id) {
    uint64_t h = 0x243F6A8885A308D3ull ^ id.size();
    const char* p = id.data();
    size_t n = id.size();
    while (n >= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
        p += 8;
        n -= 8;
    }
    uint64_t tail = 0;
    if (n > 0) std::memcpy(&tail, p, n);
    h = (h ^ tail) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 32;
    return h * 0xD6E8FEB86659FD93ull;
}

} // namespace zavri
