// Request framing and parsing of the loopback HTTP server.

#include <algorithm>
#include <charconv>
#include <cstring>

#include "DirozIzoz/Common/TextForms.hpp"
#include "LocalHTTPServer/Wire.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {

namespace {

// Turns the raw bytes of a request first into its total length and then into its fields. The blank
// line separates head from body; parseHead reads the head alone and settles the body length. Both
// framedRequestSize and tryParseHTTPRequest go through it, so they agree on where a request ends.
// The first takes a head already cut off before the blank line, the second the whole buffer. No
// state is kept between calls, and a parsed request owns copies of its text.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits at `separator` with at most `maxSplits` cuts, leaving out empty pieces (the
// cuts that would have made them are not counted); the rest after the last cut is
// kept whole.
std::vector<std::string_view> splitOmittingEmpty(std::string_view s, char separator, size_t maxSplits) {
    // The pieces are views into `s`, which must outlive them. With ' ' and 2 cuts, "GET  /a b c"
    // gives "GET", "/a" and "b c": the doubled space adds no piece and uses up no cut.
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != separator) continue;
        bool appended = false;
        if (i > start) {
            pieces.push_back(s.substr(start, i - start));
            appended = true;
        }
        start = i + 1;
        if (appended && pieces.size() == maxSplits) break;
    }
    if (start < s.size()) pieces.push_back(s.substr(start));
    return pieces;
}

// A repeated key keeps its last value. Only one cut is made at '=', so "a=1=2" gives a the value
// "1=2". A key that cannot be decoded drops its pair, while such a value leaves the key with an
// empty one. A '+' stays a plus sign.
void parseQuery(std::string_view query, std::map<std::string, std::string>& items) {
    for (std::string_view piece : splitOmittingEmpty(query, '&', std::string_view::npos)) {
        auto parts = splitOmittingEmpty(piece, '=', 1);
        if (parts.empty()) continue;
        auto key = HTTPDetail::percentDecode(parts[0]);
        if (!key || key->empty()) continue;
        std::string value;
        if (parts.size() > 1) {
            if (auto decoded = HTTPDetail::percentDecode(parts[1])) value = std::move(*decoded);
        }
        items[std::move(*key)] = std::move(value);
    }
}

} // namespace

namespace HTTPDetail {

std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must be there: "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41"
        // passes.
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked on the decoded bytes, since one character may be spread over several escapes, as in
    // "%C3%A9".
    if (!Text::isValidUTF8(out)) return std::nullopt;
    return out;
}

// std::from_chars takes a leading '-' but no '+', so one '+' is removed first, and "+-5" is
// refused. Trailing characters and values beyond int64_t give none.
std::optional<int64_t> parseDecimal(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') return std::nullopt;
    }
    if (digits.empty()) return std::nullopt;
    int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// The port is cut off before comparing: "localhost:8080" leaves "localhost" and ":8080". An IPv6
// address needs its brackets, since a bare "::1" would be cut at its first colon to an empty name.
bool isLoopbackHost(std::string_view host) {
    std::string_view name = host, rest;
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        name = host.substr(0, close + 1);
        rest = host.substr(close + 1);
    } else if (size_t colon = host.find(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        rest = host.substr(colon);
    }
    if (!rest.empty()) {
        // ":" and the port, digits only.
        if (rest.front() != ':') return false;
        if (!std::all_of(rest.begin() + 1, rest.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    }
    std::string lowered = Text::lowercased(name);
    return lowered == "127.0.0.1" || lowered == "localhost" || lowered == "[::1]";
}

} // namespace HTTPDetail

namespace {

// The request a complete head describes, without its body, and the body's length.
struct ParsedHead {
    LocalHTTPServer::HTTPRequest request;
    int64_t contentLength = 0;
};

// The body length that the Content-Length lines give together: each line may hold a
// comma-separated list, and every value must be a non-negative decimal number (an
// optional "+" allowed) equal to all others. No value when any of them is not.
std::optional<int64_t> agreedContentLength(const std::vector<std::string_view>& lines) {
    // "5, 5" agrees on 5; "5, 6" gives none, and so does "5," for its empty last item.
    std::optional<int64_t> agreed;
    for (std::string_view line : lines) {
        for (size_t start = 0;;) {
            size_t comma = line.find(',', start);
            std::string_view item = Text::trimASCIISpacesAndTabs(
                line.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            // parseDecimal accepts a minus sign, so without this test "-0" would pass as 0.
            if (item.starts_with('-')) return std::nullopt;
            auto value = HTTPDetail::parseDecimal(item);
            if (!value || (agreed && *agreed != *value)) return std::nullopt;
            agreed = value;
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    return agreed.value_or(0);
}

std::optional<ParsedHead> parseHead(std::string_view head, HTTPDetail::HeadProblem* problem) {
    auto fail = [problem](HTTPDetail::HeadProblem why) -> std::optional<ParsedHead> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    if (!Text::isValidUTF8(head)) return fail(HTTPDetail::HeadProblem::malformed);

    // The head comes without its closing blank line, so its last line has no CRLF and is added in
    // the branch that ends the loop. Even an empty head gives one line, which lines.front() relies
    // on.
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
        size_t cut = head.find("\r\n", start);
        if (cut == std::string_view::npos) {
            lines.push_back(head.substr(start));
            break;
        }
        lines.push_back(head.substr(start, cut - start));
        start = cut + 2;
    }

    // The method and the target are required; the version may be missing and is not looked at.
    auto requestLine = splitOmittingEmpty(lines.front(), ' ', 2);
    if (requestLine.size() < 2) return fail(HTTPDetail::HeadProblem::malformed);

    ParsedHead parsed;
    LocalHTTPServer::HTTPRequest& request = parsed.request;
    request.method = Text::uppercased(requestLine[0]);
    std::string_view target = requestLine[1];

    // Every Content-Length line counts, not only the later one: lines that disagree
    // leave the body's end in doubt, and a guess would be answered as another request.
    std::vector<std::string_view> contentLengths;
    for (size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name = Text::lowercased(Text::trimASCIISpacesAndTabs(line.substr(0, colon)));
        std::string_view value = Text::trimASCIISpacesAndTabs(line.substr(colon + 1));
        // Collected before the name is moved into the map, where a repeated header keeps only its
        // last value.
        if (name == "content-length") contentLengths.push_back(value);
        request.headers[std::move(name)] = std::string(value);
    }

    auto contentLength = agreedContentLength(contentLengths);
    if (!contentLength) return fail(HTTPDetail::HeadProblem::invalidContentLength);
    parsed.contentLength = *contentLength;

    if (size_t question = target.find('?'); question != std::string_view::npos) {
        request.path.assign(target.substr(0, question));
        parseQuery(target.substr(question + 1), request.queryItems);
    } else {
        request.path.assign(target);
    }
    return parsed;
}

constexpr std::string_view kHeadEnd = "\r\n\r\n";

} // namespace

std::optional<size_t> HTTPDetail::framedRequestSize(std::string_view head, HeadProblem* problem) {
    auto parsed = parseHead(head, problem);
    if (!parsed) return std::nullopt;
    // A 30-byte head that announces 10 body bytes gives 30 + 4 + 10 = 44.
    size_t body = parsed->contentLength > 0 ? static_cast<size_t>(parsed->contentLength) : 0;
    return head.size() + kHeadEnd.size() + body;
}

std::optional<LocalHTTPServer::HTTPRequest> LocalHTTPServer::tryParseHTTPRequest(std::string_view buffer) {
    size_t headLength = buffer.find(kHeadEnd);
    if (headLength == std::string_view::npos) return std::nullopt;
    auto parsed = parseHead(buffer.substr(0, headLength), nullptr);
    if (!parsed) return std::nullopt;

    size_t bodyStart = headLength + kHeadEnd.size();
    size_t available = buffer.size() - bodyStart;
    if (parsed->contentLength > 0) {
        // The body has not fully arrived yet; a caller cannot tell this result from that of a
        // malformed head. Bytes after the announced length are not taken into the body.
        if (static_cast<uint64_t>(parsed->contentLength) > available) return std::nullopt;
        parsed->request.body.assign(buffer.substr(bodyStart, static_cast<size_t>(parsed->contentLength)));
    }
    return std::move(parsed->request);
}

} // namespace zavri
