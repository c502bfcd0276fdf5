/*
 * Decodes a JSON array of strings in one forward scan, with a single index that the helpers
 * advance. decodePlain drives it token by token and hands each string to readString. The first
 * thing outside the accepted shape ends the read with nullopt, so a partial list is never
 * returned.
 */
#include "Common/StringListJSON.hpp"

namespace zavri::StringList {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skipSpace(std::string_view json, size_t& i) {
    while (i < json.size() && isSpace(json[i])) ++i;
}

// One string starting at its opening quote; `i` ends past its closing quote.
bool readString(std::string_view json, size_t& i, std::string& out) {
    ++i; // the opening quote
    size_t runStart = i;
    while (i < json.size()) {
        const unsigned char c = static_cast<unsigned char>(json[i]);
        if (c == '"') {
            out.append(json.substr(runStart, i - runStart));
            ++i;
            return true;
        }
        // Control characters are invalid; other bytes need UTF-8 validation: the general parser's.
        if (c < 0x20 || c >= 0x80) return false;
        if (c == '\\') {
            if (i + 1 >= json.size()) return false;
            const char escaped = json[i + 1];
            if (escaped != '"' && escaped != '\\' && escaped != '/') return false;
            // Copies the run before the backslash, then the escaped character alone, and starts
            // the next run behind the pair: for a\"b this appends a and the quote, and b follows
            // at the closing quote.
            out.append(json.substr(runStart, i - runStart));
            out.push_back(escaped);
            i += 2;
            runStart = i;
            continue;
        }
        ++i;
    }
    return false;
}

} // namespace

std::optional<std::vector<std::string>> decodePlain(std::string_view json) {
    std::vector<std::string> list;
    size_t i = 0;
    skipSpace(json, i);
    if (i >= json.size() || json[i] != '[') return std::nullopt;
    ++i;
    skipSpace(json, i);
    if (i < json.size() && json[i] == ']') {
        ++i;
    } else {
        for (;;) {
            // Also reached after a comma, so a trailing comma, as in ["a",], meets the bracket
            // here and gives nullopt.
            if (i >= json.size() || json[i] != '"') return std::nullopt;
            std::string element;
            if (!readString(json, i, element)) return std::nullopt;
            list.push_back(std::move(element));
            skipSpace(json, i);
            if (i >= json.size()) return std::nullopt;
            if (json[i] == ']') {
                ++i;
                break;
            }
            if (json[i] != ',') return std::nullopt;
            ++i;
            skipSpace(json, i);
        }
    }
    skipSpace(json, i);
    // Anything but white space behind the closing bracket refuses the whole text.
    if (i != json.size()) return std::nullopt;
    return list;
}

} // namespace zavri::StringList
