#pragma once

// Reading JSON that comes from outside the library: the reader's error words, and a
// parse that stops at the nesting limit before building anything deeper.

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zavri::JSONReading {

// Arrays or objects nested deeper than JSONValue::kMaximumNesting.
struct NestedTooDeeply : std::runtime_error {
    NestedTooDeeply();
};

// The reader's own words, without the JSON library's bracketed error tag, as valid
// UTF-8 (a reader message may quote the offending bytes).
std::string readerErrorDescription(std::string description);

// Parses JSON text. Throws nlohmann::json::parse_error for text that is not JSON and
// NestedTooDeeply as soon as the nesting limit is passed.
nlohmann::json parseWithNestingLimit(std::string_view text);

} // namespace zavri::JSONReading
