/*
 * Changes the case of UTF-8 text and composes it to NFC, with byte loops for ASCII and ICU for the
 * rest. ASCII is tested first because its result needs no trip through UTF-16. The root locale
 * keeps the mappings independent of the language the process runs in.
 */
#include "DirozIzoz/Common/TextForms.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "DirozIzoz/Common/Ascii.hpp"

namespace zavri::Text {

namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string asciiUppercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string lowercased(std::string_view text) {
    if (isASCII(text)) return asciiLowercased(text);
    return toUTF8(fromUTF8(text).toLower(icu::Locale::getRoot()));
}

void appendLowercaseScalar(char32_t c, std::u32string& out) {
    // Most scalars have no lower case other than themselves: asking the property is
    // far cheaper than mapping.
    if (!u_hasBinaryProperty(UChar32(c), UCHAR_CHANGES_WHEN_LOWERCASED)) {
        out.push_back(c);
        return;
    }
    // A scalar above U+FFFF takes two UTF-16 units, and one scalar can become several: U+0130
    // gives i and U+0307, so the result is read back scalar by scalar.
    UChar source[2];
    int32_t sourceLength = 0;
    U16_APPEND_UNSAFE(source, sourceLength, UChar32(c));
    UChar lower[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(lower, 16, source, sourceLength, "", &status);
    if (U_FAILURE(status)) {
        out.push_back(c);
        return;
    }
    for (int32_t i = 0; i < n;) {
        UChar32 l;
        U16_NEXT(lower, i, n, l);
        out.push_back(char32_t(l));
    }
}

// CE A3 is the capital sigma, whose lower case depends on its place in a word (final or not), so
// mapping it alone can differ from mapping the whole text.
bool lowercasesScalarByScalar(std::string_view text) { return text.find("\xCE\xA3") == std::string_view::npos; }

std::string uppercased(std::string_view text) {
    if (isASCII(text)) return asciiUppercased(text);
    return toUTF8(fromUTF8(text).toUpper(icu::Locale::getRoot()));
}

std::string canonicalComposition(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // When ICU fails, the text comes back as it was given, not as an error.
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString normalized = nfc->normalize(fromUTF8(text), status);
    if (U_FAILURE(status)) return std::string(text);
    return toUTF8(normalized);
}

} // namespace zavri::Text
