#include "DirozIzoz/TextMeasure.hpp"

#include "DirozIzoz/Common/TextForms.hpp"
#include "TextMeasureTestHooks.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/utext.h>

namespace zavri::Text {

namespace {

// ICU's character break iterator over UTF-8 text; indexes are byte offsets.
// Cloned per call from one template (opening a break iterator is the expensive part).
struct BreakIterator {
    UBreakIterator* brk = nullptr;
    UText* ut = nullptr;
    ~BreakIterator() {
        if (brk) ubrk_close(brk);
        if (ut) utext_close(ut);
    }
};

UBreakIterator* characterTemplate() {
    static UBreakIterator* tmpl = [] {
        UErrorCode status = U_ZERO_ERROR;
        UBreakIterator* b = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        return U_SUCCESS(status) ? b : nullptr;
    }();
    return tmpl;
}

bool openBreaks(BreakIterator& it, std::string_view s) {
    static std::mutex cloneLock;
    UErrorCode status = U_ZERO_ERROR;
    {
        std::lock_guard<std::mutex> guard(cloneLock);
        UBreakIterator* tmpl = characterTemplate();
        if (!tmpl) return false;
        it.brk = ubrk_clone(tmpl, &status);
    }
    if (U_FAILURE(status)) return false;
    it.ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    if (U_FAILURE(status)) return false;
    ubrk_setUText(it.brk, it.ut, &status);
    return U_SUCCESS(status);
}

// ASCII: every byte is a character except that CR LF forms one.
template <class Fn>
void forEachASCIIBoundary(std::string_view s, Fn&& fn) {
    for (size_t i = 0; i < s.size(); ++i) {
        fn(i);
        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
}

// Characters of ASCII text: one per byte, less one for each CR LF. memchr finds the
// CRs far faster than a walk over every byte.
int64_t asciiCharacterCount(std::string_view s) {
    auto count = static_cast<int64_t>(s.size());
    const char* p = s.data();
    const char* const end = p + s.size();
    while ((p = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)))) != nullptr) {
        if (++p < end && *p == '\n') --count;
    }
    return count;
}

int64_t tokensForCharacters(int64_t count) { return count <= 3 ? 1 : count / 4; }

// Calls `fn` with the byte offset where each character starts when every character
// of `s` is a single scalar or CR LF: every scalar outside ASCII is of grapheme-break
// class Other, which always has a boundary on both sides, unless it touches a CR LF.
// false (having called `fn` for some offsets) for other text and ill-formed UTF-8,
// which the break iterator must read.
template <class Fn>
bool forEachScalarBoundary(std::string_view s, Fn&& fn) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
    const auto length = static_cast<int32_t>(s.size());
    if (s.size() != static_cast<size_t>(length)) return false;
    for (int32_t i = 0; i < length;) {
        fn(static_cast<size_t>(i));
        if (bytes[i] < 0x80) {
            i += (bytes[i] == '\r' && i + 1 < length && bytes[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER) return false;
    }
    return true;
}

} // namespace

bool isValidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t n = s.size(), i = 0;
    while (i < n) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else return false;
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

std::vector<size_t> characterBoundaries(std::string_view s) {
    std::vector<size_t> out;
    if (isASCII(s)) {
        out.reserve(s.size() + 1);
        forEachASCIIBoundary(s, [&](size_t i) { out.push_back(i); });
        out.push_back(s.size());
        return out;
    }
    if (forEachScalarBoundary(s, [&](size_t i) { out.push_back(i); })) {
        out.push_back(s.size());
        return out;
    }
    out.clear();
    BreakIterator it;
    if (!openBreaks(it, s)) {
        // Without ICU's data the best we can do is one character per code point.
        for (size_t i = 0; i < s.size(); ++i)
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) out.push_back(i);
        out.push_back(s.size());
        return out;
    }
    for (int32_t pos = ubrk_first(it.brk); pos != UBRK_DONE; pos = ubrk_next(it.brk))
        out.push_back(static_cast<size_t>(pos));
    if (out.empty() || out.back() != s.size()) out.push_back(s.size());
    return out;
}

int64_t characterCount(std::string_view s) {
    if (isASCII(s)) return asciiCharacterCount(s);
    int64_t scalars = 0;
    if (forEachScalarBoundary(s, [&](size_t) { ++scalars; })) return scalars;
    BreakIterator it;
    if (!openBreaks(it, s)) return static_cast<int64_t>(characterBoundaries(s).size()) - 1;
    int64_t count = 0;
    ubrk_first(it.brk);
    while (ubrk_next(it.brk) != UBRK_DONE) ++count;
    return count;
}

int64_t tokenEstimate(std::string_view s) { return tokensForCharacters(characterCount(s)); }

int64_t asciiTokenEstimate(std::string_view s) { return tokensForCharacters(asciiCharacterCount(s)); }

std::string prefixCharacters(std::string_view s, int64_t n) {
    if (n <= 0) return {};
    auto bounds = characterBoundaries(s);
    size_t chars = bounds.size() - 1;
    if (static_cast<size_t>(n) >= chars) return std::string(s);
    return std::string(s.substr(0, bounds[static_cast<size_t>(n)]));
}

std::string TestHooks::suffixCharacters(std::string_view s, int64_t n) {
    if (n <= 0) return {};
    auto bounds = characterBoundaries(s);
    size_t chars = bounds.size() - 1;
    if (static_cast<size_t>(n) >= chars) return std::string(s);
    return std::string(s.substr(bounds[chars - static_cast<size_t>(n)]));
}

namespace {

// ICU's UTF-8 macros index with 32-bit offsets, so very long texts are looked at
// through a window at each end.
constexpr size_t kWindowLimit = 1u << 30;

// Bytes at the start / end of `text` taken by characters that `drop` accepts. Bytes
// that are not valid UTF-8 stop the count.
template <class Drop>
size_t leadingBytes(std::string_view text, Drop drop) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(std::min(text.size(), kWindowLimit));
    int32_t offset = 0;
    while (offset < length) {
        int32_t next = offset;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !drop(c)) break;
        offset = next;
    }
    return static_cast<size_t>(offset);
}

template <class Drop>
size_t trailingBytes(std::string_view text, Drop drop) {
    const std::string_view window = text.substr(text.size() - std::min(text.size(), kWindowLimit));
    const auto* bytes = reinterpret_cast<const uint8_t*>(window.data());
    const auto length = static_cast<int32_t>(window.size());
    int32_t offset = length;
    while (offset > 0) {
        int32_t previous = offset;
        UChar32 c;
        U8_PREV(bytes, 0, previous, c);
        if (c < 0 || !drop(c)) break;
        offset = previous;
    }
    return static_cast<size_t>(length - offset);
}

template <class Drop>
std::string_view trimCharacters(std::string_view text, Drop drop) {
    text.remove_prefix(leadingBytes(text, drop));
    text.remove_suffix(trailingBytes(text, drop));
    return text;
}

bool isWhitespaceOrNewline(UChar32 c) { return u_isUWhiteSpace(c); }

bool isSpaceOrTab(UChar32 c) {
    if (c == '\t' || c == ' ') return true;
    if (c < 0x80) return false;
    return u_charType(c) == U_SPACE_SEPARATOR;
}

} // namespace

std::string_view trimWhitespaceAndNewlines(std::string_view text) {
    return trimCharacters(text, isWhitespaceOrNewline);
}

std::string_view trimSpacesAndTabs(std::string_view text) { return trimCharacters(text, isSpaceOrTab); }

std::string_view trimASCIISpacesAndTabs(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

std::string canonicalForm(std::string_view s) { return canonicalComposition(s); }

} // namespace zavri::Text
