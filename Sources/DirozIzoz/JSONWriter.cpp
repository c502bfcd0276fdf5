// The JSON writer: compact or pretty text of a JSON value, refusing numbers that are not finite.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/Models.hpp"

namespace zavri::RidovUVOZ {

using nlohmann::json;

namespace {
void checkFinite(const json& j) {
    switch (j.type()) {
    case json::value_t::number_float:
        if (!std::isfinite(j.get<double>())) throw EncodingError("Unable to encode a number that is not finite");
        break;
    case json::value_t::array:
    case json::value_t::object:
        for (const auto& item : j) checkFinite(item);
        break;
    default: break;
    }
}

std::string dumpJSON(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

// Compact output, byte for byte what nlohmann writes, without its per-character escaping
// loop for valid UTF-8 strings (query responses carry tens of kilobytes of text and are
// written twice on the MCP path).
// Length of the well-formed UTF-8 sequence that starts at s[i] (a lead byte >= 0x80),
// or 0 when it is malformed.
size_t sequenceLength(const std::string& s, size_t i) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char c = p[i];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else return 0;
    if (i + len > s.size()) return 0;
    if (p[i + 1] < lo || p[i + 1] > hi) return 0;
    for (size_t k = 2; k < len; ++k)
        if ((p[i + k] & 0xC0) != 0x80) return 0;
    return len;
}

// True when one of the eight bytes is non-ASCII, a control character, '"' or '\\'.
inline bool wordNeedsCare(uint64_t w) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
    auto equalTo = [&](uint64_t b) {
        const uint64_t x = w ^ (kOnes * b);
        return (x - kOnes) & ~x & kHighs;
    };
    return ((w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | equalTo('"') | equalTo('\\')) != 0;
}

void writeString(const std::string& s, std::string& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const size_t mark = out.size();
    out += '"';
    size_t start = 0, i = 0;
    const size_t n = s.size();
    while (i < n) {
        while (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (wordNeedsCare(w)) break;
            i += 8;
        }
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const size_t len = sequenceLength(s, i);
            if (len == 0) {
                // Malformed bytes: leave the whole string to nlohmann's replacement rules.
                out.resize(mark);
                out += dumpJSON(json(s), -1);
                return;
            }
            i += len;
            continue;
        }
        if (c != '"' && c != '\\' && c >= 0x20) {
            ++i;
            continue;
        }
        out.append(s, start, i - start);
        start = ++i;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(s, start, std::string::npos);
    out += '"';
}

void writeCompact(const json& j, std::string& out) {
    switch (j.type()) {
    case json::value_t::object: {
        out += '{';
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) out += ',';
            first = false;
            writeString(it.key(), out);
            out += ':';
            writeCompact(it.value(), out);
        }
        out += '}';
        break;
    }
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const auto& item : j) {
            if (!first) out += ',';
            first = false;
            writeCompact(item, out);
        }
        out += ']';
        break;
    }
    case json::value_t::string: writeString(j.get_ref<const std::string&>(), out); break;
    default: out += dumpJSON(j, -1);
    }
}
} // namespace

std::string Encoder::encode(const json& value) const {
    checkFinite(value);
    // nlohmann indents with "key": value, which is the layout we want; it never escapes "/".
    if (prettyPrinted_) return dumpJSON(value, 2);
    std::string out;
    writeCompact(value, out);
    return out;
}

Encoder makeEncoder(bool prettyPrinted) { return Encoder(prettyPrinted); }

} // namespace zavri::RidovUVOZ
