#pragma once

// Reading the JSON arrays of strings stored in text columns (citations, the target
// ids of an event) without building a JSON value: every node read carries one, and
// a general parser costs more than the rest of the row. Only the plain shapes these
// columns are written in are read here; anything else is left to the general parser.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavri::StringList {

// The strings of `json` when it is an array of ASCII strings whose only escapes are
// \" \\ and \/, with JSON whitespace between tokens; nullopt for any other text,
// valid or not, which the caller decodes the general way.
std::optional<std::vector<std::string>> decodePlain(std::string_view json);

} // namespace zavri::StringList
