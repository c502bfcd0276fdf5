#pragma once

// Reading and atomically replacing a user's configuration file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zavri::configfile {

// Follows symbolic links at `path` itself (not in its folders) until it names something
// that is not a link; a dangling link gives the path it points at. Throws
// std::filesystem::filesystem_error (too many levels of links, unreadable link).
std::filesystem::path resolveLinks(const std::filesystem::path& path);

// All bytes of the file, or no value when nothing exists there. Throws
// std::filesystem::filesystem_error for any other failure (a folder, no permission).
std::optional<std::string> readIfExists(const std::filesystem::path& path);

// Writes `bytes` to a new file in the same folder, flushes it to disk and renames it
// over `path`. An existing file's permission bits are kept; a new file gets the usual
// bits of a created file (0666 less the umask). On failure the temporary file is
// removed, the old file is untouched, and std::filesystem::filesystem_error is thrown.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace zavri::configfile
