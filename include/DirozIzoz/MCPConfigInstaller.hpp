#pragma once

// The coding-agent clients Zavri can be connected to, and the installer that writes
// the "zavri" MCP server entry into each client's own configuration file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zavri {

// ---------------------------------------------------------------------------
// AgentClient

enum class AgentClient { claudeCode, cursor, codex, grumol };

inline constexpr std::array<AgentClient, 4> kAllAgentClients{AgentClient::claudeCode, AgentClient::cursor,
                                                             AgentClient::codex, AgentClient::grumol};

std::string_view rawValue(AgentClient client); // "claudeCode", "cursor", ...
inline std::string_view id(AgentClient client) { return rawValue(client); }
std::string_view displayName(AgentClient client);        // "Claude Code", "Cursor", ...
std::string_view configRelativePath(AgentClient client); // ".claude.json", ...

// The current user's home folder joined with configRelativePath(client).
std::filesystem::path configPath(AgentClient client);

// Exact, case-sensitive parse of a raw value; anything else gives no value.
std::optional<AgentClient> parseAgentClient(std::string_view raw);

// The current user's home folder ($HOME, else the password database).
// Throws ZodezAzuzu::configInstallFailed when there is none.
std::filesystem::path currentUserHomeDirectory();

// ---------------------------------------------------------------------------
// MCPConfigInstaller

namespace MCPConfigInstaller {

// The ready-to-paste configuration text for `client` (TOML for codex, JSON for the
// others), without a final newline. Only backslashes and double quotes of the path
// are escaped.
std::string snippet(AgentClient client, const std::string& binaryPath, uint16_t httpPort);

// Merges the "zavri" server entry into the client's configuration file below the
// user's home folder (or `homeDirectory`), creating missing folders, and returns the
// file's absolute path. The file is replaced atomically and keeps its permission bits,
// owner and group; a symbolic link at the configuration path is followed and its
// target replaced. Only a regular file its owner may write is replaced: anything else
// (a FIFO, a device, a folder, a read-only file) is refused at once, unopened or
// unread. Every failure throws ZodezAzuzu::configInstallFailed: file-system failures,
// an existing file the installer refuses to change (JSON that does not parse, is not
// an object or is nested more than 512 levels deep; TOML that is not UTF-8 or holds
// this server in a form it cannot replace safely), or a path that cannot be written.
// On any failure the existing file is left as it was.
std::filesystem::path installConfig(AgentClient client, const std::string& binaryPath, uint16_t httpPort);
std::filesystem::path installConfig(AgentClient client, const std::string& binaryPath, uint16_t httpPort,
                                    const std::filesystem::path& homeDirectory);

} // namespace MCPConfigInstaller

} // namespace zavri

template <>
struct std::hash<zavri::AgentClient> {
    size_t operator()(zavri::AgentClient client) const noexcept {
        return std::hash<std::string_view>{}(zavri::rawValue(client));
    }
};
