// Text and path helpers of the indexer: character cuts, line splitting, file-name
// parts and path resolution.

#include "RepoIndexer/Internal.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::RepoIndexer {

namespace {

// A character break iterator per thread (creating one is the expensive part).
icu::BreakIterator* characterIterator() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

} // namespace

namespace {

bool isASCIIByte(unsigned char c) { return c < 0x80; }

// Between two ASCII characters there is always a character boundary, except inside
// CR LF: nothing that extends or joins a character (marks, joiners, prepended
// signs, regional indicators, emoji) is ASCII. So a text falls apart into ASCII
// stretches, counted byte by byte, and the stretches around non-ASCII text, each of
// which begins and ends at such a boundary and is counted by ICU on its own.
size_t endOfNonASCIIStretch(std::string_view text, size_t from) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t k = from + 1; k < text.size(); ++k)
        if (isASCIIByte(s[k - 1]) && isASCIIByte(s[k]) && !(s[k - 1] == '\r' && s[k] == '\n')) return k;
    return text.size();
}

} // namespace

std::string prefixCharacters(std::string_view text, int64_t n) {
    if (n <= 0) return {};
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;        // a character boundary
    size_t previous = 0; // where the character before i starts
    int64_t count = 0;   // characters before i
    while (i < size) {
        if (isASCIIByte(s[i])) {
            if (count == n) return std::string(text.substr(0, i));
            previous = i;
            i += (s[i] == '\r' && i + 1 < size && s[i + 1] == '\n') ? 2 : 1;
            ++count;
            continue;
        }
        // The character before may take marks that follow it: count it again with
        // the stretch.
        size_t start = i;
        if (i > 0) {
            start = previous;
            --count;
        }
        size_t end = endOfNonASCIIStretch(text, i);
        icu::BreakIterator* it = characterIterator();
        UErrorCode status = U_ZERO_ERROR;
        UText* ut = it ? utext_openUTF8(nullptr, text.data() + start, static_cast<int64_t>(end - start), &status)
                       : nullptr;
        if (!it || U_FAILURE(status)) {
            utext_close(ut);
            return Text::prefixCharacters(text, n);
        }
        it->setText(ut, status);
        if (U_FAILURE(status)) {
            utext_close(ut);
            return Text::prefixCharacters(text, n);
        }
        // The iterator keeps only a shallow clone of `ut` and is not used again before
        // the next setText, so the text may go away after this stretch.
        int32_t boundary = it->first();
        while ((boundary = it->next()) != icu::BreakIterator::DONE) {
            ++count;
            if (count == n) {
                utext_close(ut);
                return std::string(text.substr(0, start + static_cast<size_t>(boundary)));
            }
        }
        utext_close(ut);
        i = end;
    }
    return std::string(text);
}

bool LineReader::next(std::string_view& line) {
    if (done_) return false;
    const auto* s = reinterpret_cast<const unsigned char*>(text_.data());
    const size_t n = text_.size();
    for (size_t i = position_; i < n; ++i) {
        size_t breakLength = 0;
        unsigned char c = s[i];
        if (c >= 0x0A && c <= 0x0D) breakLength = 1;
        else if (c == 0xC2 && i + 1 < n && s[i + 1] == 0x85) breakLength = 2; // U+0085
        else if (c == 0xE2 && i + 2 < n && s[i + 1] == 0x80 && (s[i + 2] == 0xA8 || s[i + 2] == 0xA9))
            breakLength = 3; // U+2028, U+2029
        if (breakLength == 0) continue;
        line = text_.substr(position_, i - position_);
        position_ = i + breakLength;
        return true;
    }
    line = text_.substr(position_);
    done_ = true;
    return true;
}

std::vector<std::string_view> splitLines(std::string_view text, size_t limit) {
    std::vector<std::string_view> lines;
    LineReader reader(text);
    std::string_view line;
    while (lines.size() < limit && reader.next(line)) lines.push_back(line);
    return lines;
}

std::string_view extensionOf(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string_view stemOf(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string resolvePath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path input(path);
    // A relative location is taken from the current folder, also when it does not exist.
    if (input.is_relative()) {
        fs::path absolute = fs::absolute(input, ec);
        if (!ec) input = std::move(absolute);
        ec.clear();
    }
    fs::path resolved = fs::weakly_canonical(input, ec);
    if (ec || resolved.empty()) {
        std::error_code absoluteError;
        fs::path absolute = input.is_absolute() ? input : fs::absolute(input, absoluteError);
        resolved = (absoluteError ? input : absolute).lexically_normal();
    }
    std::string out = resolved.string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

} // namespace zavri::RepoIndexer
