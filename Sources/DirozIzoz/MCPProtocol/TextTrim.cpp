/*
 * Trims Unicode whitespace, line breaks included, from both ends of UTF-8 text without copying it.
 * One helper counts the bytes to drop at the front, the other those at the back of what is left.
 * The result is a view into the caller's text, so it lasts only as long as that text.
 */
#include "MCPProtocol.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace zavri {

namespace {

// ICU's UTF-8 macros index with 32-bit offsets, so very long texts are looked at
// through a window at each end.
constexpr size_t windowLimit = 1u << 30;

size_t leadingWhitespaceBytes(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min(text.size(), windowLimit));
    int32_t offset = 0;
    while (offset < length) {
        int32_t next = offset;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        // An ill-formed sequence gives a negative c and ends the trimming, so broken bytes are
        // kept.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        offset = next;
    }
    return static_cast<size_t>(offset);
}

size_t trailingWhitespaceBytes(std::string_view text) {
    const std::string_view window = text.substr(text.size() - std::min(text.size(), windowLimit));
    const auto* bytes = reinterpret_cast<const uint8_t*>(window.data());
    const auto length = static_cast<int32_t>(window.size());
    int32_t offset = length;
    while (offset > 0) {
        int32_t previous = offset;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        offset = previous;
    }
    return static_cast<size_t>(length - offset);
}

} // namespace

std::string_view trimmedWhitespaceAndNewlines(std::string_view text) {
    text.remove_prefix(leadingWhitespaceBytes(text));
    // Runs on the text already shortened at the front, so for text that is all whitespace nothing
    // is counted twice.
    text.remove_suffix(trailingWhitespaceBytes(text));
    return text;
}

} // namespace zavri
