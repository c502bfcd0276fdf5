#pragma once

// Other forms of a UTF-8 text: upper and lower case, and canonical composition.
// Bytes that are not valid UTF-8 read as U+FFFD in every Unicode-aware form.

#include <string>
#include <string_view>

namespace zavri::text {

// Full, locale-independent (root locale) case mapping of every character, so one
// character may become several ("ß" upper-cases to "SS"). ASCII text takes a fast path
// with the same result.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// Case mapping of the letters A-Z and a-z only; every other byte is kept as it is.
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);

// The text in canonical composition (NFC); ASCII text is returned as it is. Texts
// compare as plain text by the byte order of this form (UTF-8 byte order is scalar
// order). The text itself when ICU cannot normalize.
std::string canonicalComposition(std::string_view text);

} // namespace zavri::text
