#pragma once

// Measuring and cutting UTF-8 text in user-perceived characters (extended grapheme
// clusters). All-ASCII text takes a fast path with identical results (CR LF is one
// character there too).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DirozIzoz/Common/Ascii.hpp"

namespace zavri::Text {

bool isValidUTF8(std::string_view s);

// Number of user-perceived characters.
int64_t characterCount(std::string_view s);

// 1 when the character count is at most 3, else count / 4 (rounded down).
int64_t tokenEstimate(std::string_view s);
// tokenEstimate() of a text the caller already knows is all ASCII, without looking
// at its bytes a second time.
int64_t asciiTokenEstimate(std::string_view s);

// Byte offsets where characters start, followed by s.size(): a text of n characters
// gives n + 1 offsets (the empty text gives {0}).
std::vector<size_t> characterBoundaries(std::string_view s);

// The text without leading and trailing white space and line breaks (the Unicode
// White_Space property). Bytes that are not valid UTF-8 stop the trimming at that end.
std::string_view trimWhitespaceAndNewlines(std::string_view s);
// The text without leading and trailing spaces (general category Zs) and tabs; line
// breaks stay. Bytes that are not valid UTF-8 stop the trimming at that end.
std::string_view trimSpacesAndTabs(std::string_view s);
// The text without leading and trailing ASCII spaces and tabs only.
std::string_view trimASCIISpacesAndTabs(std::string_view s);

// The canonical composed form (NFC) of the text; ASCII text and text ICU cannot
// normalize come back unchanged. Byte order of the result is the order of Unicode
// scalar values, so comparing canonical forms orders texts by code point with
// canonically equivalent texts equal.
std::string canonicalForm(std::string_view s);

// The first n characters (all of them when there are fewer).
std::string prefixCharacters(std::string_view s, int64_t n);

} // namespace zavri::Text
