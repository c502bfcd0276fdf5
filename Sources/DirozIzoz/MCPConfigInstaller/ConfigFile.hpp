#pragma once

// Reading and atomically replacing a user's configuration file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zavri::ConfigFile {

// Follows symbolic links at `path` itself (not in its folders) until it names something
// that is not a link; a dangling link gives the path it points at. Throws
// std::filesystem::filesystem_error (too many levels of links, unreadable link).
std::filesystem::path resolveLinks(const std::filesystem::path& path);

// Why an existing file at a configuration path may not be replaced; none when it may
// (a regular file whose owner may write it) or when nothing exists there. Looks at the
// path itself without opening it, so a FIFO or a device is never opened. Throws
// std::filesystem::filesystem_error when the path cannot be looked at.
std::optional<std::string> refusalToReplace(const std::filesystem::path& path);

// All bytes of the file, or no value when nothing exists there. Never waits for a
// writer: anything but a regular file is refused. Throws
// std::filesystem::filesystem_error for any failure (a folder, a FIFO, no permission).
std::optional<std::string> readIfExists(const std::filesystem::path& path);

// Writes `bytes` to a new file in the same folder, flushes it to disk and renames it
// over `path`. An existing file's permission bits, owner and group are kept; a new
// file gets the usual bits of a created file (0666 less the umask). On failure
// (including an owner or group that cannot be kept) the temporary file is removed,
// the old file is untouched, and std::filesystem::filesystem_error is thrown.
void writeAtomically(const std::filesystem::path& path, std::string_view bytes);

} // namespace zavri::ConfigFile
