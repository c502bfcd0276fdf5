/*
 * Limits how deep outside JSON may nest while it is being parsed, and turns the JSON library's
 * error text into words fit for a reply.
 */
#include "MCPProtocol/JSONReading.hpp"

#include <unicode/unistr.h>

#include "DirozIzoz/MCPProtocol.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::JSONReading {

NestedTooDeeply::NestedTooDeeply()
    : std::runtime_error("nested more than " + std::to_string(JSONValue::kMaximumNesting) + " levels deep") {}

std::string readerErrorDescription(std::string description) {
    if (description.rfind("[json.exception.", 0) == 0) {
        if (auto close = description.find("] "); close != std::string::npos) description.erase(0, close + 2);
    }
    if (!Text::isValidUTF8(description)) {
        std::string repaired;
        // The round trip through UTF-16 replaces ill-formed bytes with U+FFFD.
        icu::UnicodeString::fromUTF8(description).toUTF8String(repaired);
        description = std::move(repaired);
    }
    return description;
}

nlohmann::json parseWithNestingLimit(std::string_view text) {
    using event = nlohmann::json::parse_event_t;
    // The reader reports each array or object as it opens, with the number of levels
    // already open around it.
    auto limit = [](int depth, event kind, nlohmann::json&) {
        // The outermost container opens at depth 0, so exactly kMaximumNesting levels pass and the
        // next one throws.
        if ((kind == event::object_start || kind == event::array_start) && depth >= JSONValue::kMaximumNesting)
            throw NestedTooDeeply();
        return true;
    };
    return nlohmann::json::parse(text.begin(), text.end(), limit);
}

} // namespace zavri::JSONReading
