#pragma once

// Merging the "zavri" server block into the text of a Codex configuration (TOML).

#include <stdexcept>
#include <string>
#include <string_view>

#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::CodexTOML {

// The existing text cannot be changed safely. what() completes the sentence
// "Existing config at <path> ...", e.g. "is not valid UTF-8 text".
struct MergeRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Removes every table of the zavri server ([mcp_servers.zavri] and its sub-tables, in
// any spelling TOML allows) with the lines that belong to it, trims white space and
// line breaks from both ends of what is left (never into a key or value, so merging
// the result again gives the same text) and appends the block after one blank line
// (the block alone when nothing is left), ending in one LF. Text without tables of
// the server is kept byte for byte apart from the trimming.
//
// Throws MergeRefused when the text is not UTF-8, cannot be read as TOML (so the
// server's tables cannot be told apart from the rest), or defines the server by keys
// outside its own tables (dotted keys, an inline table, or "mcp_servers" set to a
// value), which a [mcp_servers.zavri] table would collide with.
std::string merge(std::string_view existing, std::string_view block);

// Trims Unicode white space and line breaks (general category Zs, tab, LF, VT, FF,
// CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR) from both ends of UTF-8 text.
using Text::trimWhitespaceAndNewlines;

} // namespace zavri::CodexTOML
