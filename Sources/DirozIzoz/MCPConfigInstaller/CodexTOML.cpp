#include "MCPConfigInstaller/CodexTOML.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::CodexTOML {

namespace {

struct ScanError {
    size_t line; // 1-based
    std::string reason;
};

// One key/value pair or table header, found where a statement may start.
struct Statement {
    size_t line; // 0-based line of its first character
    bool header;
    std::vector<std::string> key; // decoded key parts
    size_t begin, end;            // byte offsets of its text, without trailing spaces or comment
};

// Walks TOML text just far enough to find every statement: strings (all four kinds),
// arrays and inline tables may span lines and hold text that looks like a header, so
// they are skipped as a whole. Values are not checked beyond their extent.
class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {}

    std::vector<Statement> run() {
        std::vector<Statement> statements;
        for (;;) {
            skipSpaces();
            if (eof()) break;
            if (atNewline()) {
                consumeNewline();
                continue;
            }
            if (peek() == '#') {
                endOfLine();
                continue;
            }
            size_t line = line_, begin = i_;
            if (peek() == '[') {
                bool arrayOfTables = peek(1) == '[';
                i_ += arrayOfTables ? 2 : 1;
                std::vector<std::string> k = key();
                for (int closing = arrayOfTables ? 2 : 1; closing > 0; --closing) {
                    if (peek() != ']') error("expected ] to close the table header");
                    ++i_;
                }
                statements.push_back({line, true, std::move(k), begin, i_});
            } else {
                std::vector<std::string> k = key();
                if (peek() != '=') error("expected = after a key");
                ++i_;
                skipSpaces();
                size_t end = value(0);
                statements.push_back({line, false, std::move(k), begin, end});
            }
            endOfLine();
        }
        return statements;
    }

private:
    std::string_view s_;
    size_t i_ = 0;
    size_t line_ = 0;

    bool eof() const { return i_ >= s_.size(); }
    char peek(size_t ahead = 0) const { return i_ + ahead < s_.size() ? s_[i_ + ahead] : '\0'; }
    bool startsWith(std::string_view t) const { return s_.substr(i_).starts_with(t); }
    bool atNewline() const { return peek() == '\n' || (peek() == '\r' && peek(1) == '\n'); }

    [[noreturn]] void error(const char* reason) const { throw ScanError{line_ + 1, reason}; }

    void consumeNewline() {
        if (peek() == '\r') ++i_;
        ++i_;
        ++line_;
    }
    void skipSpaces() {
        while (peek() == ' ' || peek() == '\t') ++i_;
    }
    void skipComment() {
        while (!eof() && !atNewline()) ++i_;
    }
    // Between the elements of an array or inline table.
    void skipBlank() {
        for (;;) {
            skipSpaces();
            if (peek() == '#') skipComment();
            else if (atNewline()) consumeNewline();
            else return;
        }
    }
    void endOfLine() {
        skipSpaces();
        if (peek() == '#') skipComment();
        if (eof()) return;
        if (!atNewline()) error("unexpected text after a statement");
        consumeNewline();
    }

    // A dotted key, spaces around the dots allowed; leaves i_ after trailing spaces.
    std::vector<std::string> key() {
        std::vector<std::string> parts;
        for (;;) {
            skipSpaces();
            parts.push_back(simpleKey());
            skipSpaces();
            if (peek() != '.') return parts;
            ++i_;
        }
    }

    static bool isBareKeyByte(char c) {
        auto u = static_cast<unsigned char>(c);
        return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-' ||
               u >= 0x80;
    }

    std::string simpleKey() {
        if (startsWith("\"\"\"") || startsWith("'''")) error("a multi-line string cannot be a key");
        if (peek() == '"') return basicString();
        if (peek() == '\'') return literalString();
        size_t start = i_;
        while (!eof() && isBareKeyByte(peek())) ++i_;
        if (i_ == start) error("expected a key");
        return std::string(s_.substr(start, i_ - start));
    }

    void appendCodePoint(std::string& out, uint32_t cp) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) error("invalid Unicode escape");
        char buffer[4];
        int32_t length = 0;
        U8_APPEND_UNSAFE(reinterpret_cast<uint8_t*>(buffer), length, static_cast<UChar32>(cp));
        out.append(buffer, static_cast<size_t>(length));
    }

    uint32_t hexDigits(int count) {
        uint32_t cp = 0;
        for (int k = 0; k < count; ++k, ++i_) {
            char c = peek();
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : -1;
            if (digit < 0) error("invalid escape in a string");
            cp = cp * 16 + static_cast<uint32_t>(digit);
        }
        return cp;
    }

    // A single-line basic string, decoded (it may be a key).
    std::string basicString() {
        std::string out;
        ++i_;
        for (;;) {
            if (eof() || atNewline()) error("unterminated string");
            char c = peek();
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c != '\\') {
                out += c;
                ++i_;
                continue;
            }
            ++i_;
            char e = peek();
            ++i_;
            switch (e) {
            case 'b': out += '\b'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'f': out += '\f'; break;
            case 'r': out += '\r'; break;
            case 'e': out += '\x1b'; break;
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case 'x': appendCodePoint(out, hexDigits(2)); break;
            case 'u': appendCodePoint(out, hexDigits(4)); break;
            case 'U': appendCodePoint(out, hexDigits(8)); break;
            default: error("invalid escape in a string");
            }
        }
    }

    std::string literalString() {
        ++i_;
        size_t start = i_;
        while (peek() != '\'') {
            if (eof() || atNewline()) error("unterminated string");
            ++i_;
        }
        std::string out(s_.substr(start, i_ - start));
        ++i_;
        return out;
    }

    // A multi-line string opened by three `quote` characters; up to two more quotes
    // right before the closing three belong to the content.
    void multiLineString(char quote) {
        const char delimiter[4] = {quote, quote, quote, '\0'};
        i_ += 3;
        for (;;) {
            if (eof()) error("unterminated multi-line string");
            if (startsWith(delimiter)) {
                i_ += 3;
                for (int extra = 0; extra < 2 && peek() == quote; ++extra) ++i_;
                return;
            }
            if (quote == '"' && peek() == '\\') {
                ++i_;
                if (eof()) error("unterminated multi-line string");
            }
            if (atNewline()) consumeNewline();
            else ++i_;
        }
    }

    // Reads one value and returns where its text ends: a bare value's trailing spaces
    // and tabs are not part of it.
    size_t value(int depth) {
        if (depth > 256) error("values nested too deeply");
        if (startsWith("\"\"\"")) {
            multiLineString('"');
            return i_;
        }
        if (startsWith("'''")) {
            multiLineString('\'');
            return i_;
        }
        if (peek() == '"') {
            basicString();
            return i_;
        }
        if (peek() == '\'') {
            literalString();
            return i_;
        }
        if (peek() == '[') {
            ++i_;
            for (;;) {
                skipBlank();
                if (peek() == ']') break;
                value(depth + 1);
                skipBlank();
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                if (peek() != ']') error("expected , or ] in an array");
                break;
            }
            ++i_;
            return i_;
        }
        if (peek() == '{') {
            ++i_;
            for (;;) {
                skipBlank();
                if (peek() == '}') break;
                key();
                if (peek() != '=') error("expected = after a key");
                ++i_;
                skipSpaces();
                value(depth + 1);
                skipBlank();
                if (peek() == ',') {
                    ++i_;
                    continue;
                }
                if (peek() != '}') error("expected , or } in an inline table");
                break;
            }
            ++i_;
            return i_;
        }
        // Numbers, booleans, dates and times (which may hold one space).
        size_t start = i_;
        while (!eof() && std::strchr(",]}#\n\r", peek()) == nullptr) ++i_;
        size_t end = i_;
        while (end > start && (s_[end - 1] == ' ' || s_[end - 1] == '\t')) --end;
        if (end == start) error("expected a value");
        return end;
    }
};

bool isServerPath(const std::vector<std::string>& path) {
    return path.size() >= 2 && path[0] == "mcp_servers" && path[1] == "zavri";
}

// The text trimmed of white space and line breaks at both ends, but never into a
// statement: a value or key may hold characters such as a vertical tab, U+0085 or a
// no-break space that the trimming would take, and the cut text would no longer read
// as the same TOML (a value made only of them would vanish and leave "key =").
std::string_view trimKeepingStatements(std::string_view text, const std::vector<Statement>& statements) {
    std::string_view trimmed = trimWhitespaceAndNewlines(text);
    size_t begin = trimmed.empty() ? text.size() : static_cast<size_t>(trimmed.data() - text.data());
    size_t end = trimmed.empty() ? 0 : begin + trimmed.size();
    if (!statements.empty()) {
        begin = std::min(begin, statements.front().begin);
        end = std::max(end, statements.back().end);
    }
    return begin < end ? text.substr(begin, end - begin) : std::string_view();
}


} // namespace


std::string merge(std::string_view existing, std::string_view block) {
    if (!Text::isValidUTF8(existing)) throw MergeRefused("is not valid UTF-8 text");

    // A byte order mark stays in front of whatever the file holds afterwards.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    std::string result;
    if (existing.starts_with(kByteOrderMark)) {
        existing.remove_prefix(kByteOrderMark.size());
        result.append(kByteOrderMark);
    }

    std::vector<Statement> statements;
    try {
        statements = Scanner(existing).run();
    } catch (const ScanError& e) {
        throw MergeRefused("could not be read as TOML (line " + std::to_string(e.line) + ": " + e.reason +
                           "); fix it so the zavri tables can be found");
    }

    // The headers that start and end the server's own stretches of lines; keys outside
    // them must not touch the server.
    std::vector<std::pair<size_t, bool>> headers; // line, belongs to the server
    std::vector<std::string> table;
    bool inServerTable = false;
    bool anyServerTable = false;
    for (const Statement& st : statements) {
        if (st.header) {
            table = st.key;
            inServerTable = isServerPath(table);
            anyServerTable = anyServerTable || inServerTable;
            headers.emplace_back(st.line, inServerTable);
            continue;
        }
        if (inServerTable) continue;
        std::vector<std::string> full = table;
        full.insert(full.end(), st.key.begin(), st.key.end());
        std::string where = " (line " + std::to_string(st.line + 1) + ")";
        if (full.size() == 1 && full[0] == "mcp_servers")
            throw MergeRefused("sets mcp_servers to a value" + where +
                               ", so the [mcp_servers.zavri] table cannot be added to it");
        if (isServerPath(full))
            throw MergeRefused("defines the zavri server outside a [mcp_servers.zavri] table" + where +
                               "; remove that definition and install again");
    }

    std::string kept;
    std::string_view text = existing;
    if (anyServerTable) {
        size_t lineIndex = 0, nextHeader = 0, position = 0;
        bool dropping = false, first = true;
        for (;;) {
            size_t end = existing.find('\n', position);
            std::string_view line = existing.substr(position, end == std::string_view::npos ? std::string_view::npos
                                                                                            : end - position);
            if (nextHeader < headers.size() && headers[nextHeader].first == lineIndex)
                dropping = headers[nextHeader++].second;
            if (!dropping) {
                if (!first) kept += '\n';
                kept += line;
                first = false;
            }
            if (end == std::string_view::npos) break;
            position = end + 1;
            ++lineIndex;
        }
        text = kept;
    }

    if (anyServerTable) {
        // Dropping whole tables leaves whole statements, so the rest reads as before.
        try {
            statements = Scanner(text).run();
        } catch (const ScanError&) {
            statements.clear();
        }
    }
    std::string_view remaining = trimKeepingStatements(text, statements);
    if (!remaining.empty()) {
        result.append(remaining);
        result += "\n\n";
    }
    result.append(block);
    result += '\n';
    return result;
}

} // namespace zavri::CodexTOML
