#pragma once

// Other forms of a UTF-8 text: upper and lower case, and canonical composition.
// Bytes that are not valid UTF-8 read as U+FFFD in every Unicode-aware form.

#include <string>
#include <string_view>

namespace zavri::Text {

// Full, locale-independent (root locale) case mapping of every character, so one
// character may become several ("ß" upper-cases to "SS"). ASCII text takes a fast path
// with the same result.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);

// For callers that walk a text scalar by scalar: lowercased() of one scalar on its own,
// appended to `out`. Equal to lowercased() of a whole text mapped scalar by scalar
// whenever lowercasesScalarByScalar() holds for that text.
void appendLowercaseScalar(char32_t c, std::u32string& out);
// Whether lowercased() maps every scalar of `text` without looking at its neighbours:
// true unless the text holds a capital sigma, whose lower case depends on the letters
// around it (the final form), the one mapping of the root locale that does.
bool lowercasesScalarByScalar(std::string_view text);

// Case mapping of the letters A-Z and a-z only; every other byte is kept as it is.
std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);

// The text in canonical composition (NFC); ASCII text is returned as it is. Texts
// compare as plain text by the byte order of this form (UTF-8 byte order is scalar
// order). The text itself when ICU cannot normalize.
std::string canonicalComposition(std::string_view text);

} // namespace zavri::Text
