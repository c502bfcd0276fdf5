/*
 * Tells whether a text is pure ASCII by OR-ing its bytes together and testing the high bits.
 */
#include "DirozIzoz/Common/Ascii.hpp"

#include <cstdint>
#include <cstring>

namespace zavri::Text {

bool isASCII(std::string_view s) {
    // 32 bytes at a time, collecting the high bits of every byte.
    const char* p = s.data();
    size_t n = s.size();
    uint64_t any = 0;
    while (n >= 32) {
        uint64_t w[4];
        // memcpy because `p` may be unaligned.
        std::memcpy(w, p, 32);
        any |= w[0] | w[1] | w[2] | w[3];
        if (any & 0x8080808080808080ull) return false;
        p += 32;
        n -= 32;
    }
    while (n >= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        any |= w;
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        // Lands in the lowest byte, which the mask also covers: 0xC3 leaves 0x80 set.
        any |= uint8_t(*p++);
        --n;
    }
    // Empty text gives true.
    return (any & 0x8080808080808080ull) == 0;
}

} // namespace zavri::Text
