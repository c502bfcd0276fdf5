/*
 * Puts the zavri server entry into the configuration file of one of four agent clients, or renders
 * that entry as text. installConfig maps the client to a file below the home folder, creates the
 * folder and picks the TOML merge for codex and the JSON merge otherwise. Both merges check the
 * binary path's encoding, resolve links, refuse unsuitable targets, read the old content and build
 * the whole new text in memory before writing once. A refusal or parse error therefore comes
 * before the old configuration is touched.
 */
#include "DirozIzoz/MCPConfigInstaller.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "MCPConfigInstaller/CodexTOML.hpp"
#include "MCPConfigInstaller/ConfigFile.hpp"
#include "MCPProtocol/JSONReading.hpp"
#include "DirozIzoz/Models.hpp"
#include "Platform/HomeFolder.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// AgentClient

std::string_view rawValue(AgentClient client) {
    switch (client) {
    case AgentClient::claudeCode: return "claudeCode";
    case AgentClient::cursor: return "cursor";
    case AgentClient::codex: return "codex";
    case AgentClient::grumol: return "grumol";
    }
    return "";
}

std::string_view displayName(AgentClient client) {
    switch (client) {
    case AgentClient::claudeCode: return "Claude Code";
    case AgentClient::cursor: return "Cursor";
    case AgentClient::codex: return "Codex";
    case AgentClient::grumol: return "Grumol";
    }
    return "";
}

// Has to stay relative: joining an absolute path with operator/ would discard the home folder. For
// cursor and /home/u the joined result is /home/u/.cursor/mcp.json.
std::string_view configRelativePath(AgentClient client) {
    switch (client) {
    case AgentClient::claudeCode: return ".claude.json";
    case AgentClient::cursor: return ".cursor/mcp.json";
    case AgentClient::codex: return ".codex/config.toml";
    case AgentClient::grumol: return ".grumol/agent/mcp.json";
    }
    return "";
}

std::optional<AgentClient> parseAgentClient(std::string_view raw) {
    for (AgentClient client : kAllAgentClients)
        if (rawValue(client) == raw) return client;
    return std::nullopt;
}

fs::path currentUserHomeDirectory() {
    if (auto home = Platform::homeFolder()) return *home;
    throw ZodezAzuzu::configInstallFailed("the current user has no home folder");
}

fs::path configPath(AgentClient client) { return currentUserHomeDirectory() / configRelativePath(client); }

// ---------------------------------------------------------------------------
// MCPConfigInstaller

namespace MCPConfigInstaller {

namespace {

// Key of the entry in the JSON merge. The TOML block, both snippets and isServerPath in
// CodexTOML.cpp spell the name out in their own literals, so a rename has to reach those too.
constexpr const char* kServerName = "zavri";

// Escapes just the backslash and the double quote, which JSON and TOML basic strings write alike:
// a\b"c becomes a\\b\"c.
std::string escapeForSnippet(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out;
}

// The codex block as written into the file: like the snippet, but control characters
// that TOML does not allow inside a basic string are written as escapes, so the file
// stays readable whatever the path holds.
std::string codexBlockForFile(const std::string& binaryPath, uint16_t httpPort) {
    std::string escaped;
    for (char c : escapeForSnippet(binaryPath)) {
        // Unsigned, because where char is signed the bytes of UTF-8 text from 0x80 up would be
        // negative and pass for control characters.
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", u);
            escaped += buffer;
        } else {
            escaped += c;
        }
    }
    std::string port = std::to_string(httpPort);
    return "[mcp_servers.zavri]\ncommand = \"" + escaped +
           "\"\nargs = []\n[mcp_servers.zavri.env]\n"
           "ZAVRI_HTTP_PORT = \"" +
           port + "\"";
}

// The message names the location before links are followed, and reason finishes its sentence, as
// in "Existing config at /home/u/.claude.json is read-only".
ZodezAzuzu refusal(const fs::path& location, const std::string& reason) {
    return ZodezAzuzu::configInstallFailed("Existing config at " + location.string() + " " + reason);
}

// The file the configuration path names, links followed, once it is known that it may
// be replaced: only a regular file its owner may write (or nothing yet) is touched.
fs::path replaceableTarget(const fs::path& location) {
    // Links are resolved first because refusalToReplace does not follow them and would reject a
    // link as not regular; returning the resolved path also lets the later rename leave the link
    // in place.
    fs::path target = ConfigFile::resolveLinks(location);
    if (auto reason = ConfigFile::refusalToReplace(target)) throw refusal(location, *reason);
    return target;
}

void mergeJSONConfig(const fs::path& location, const std::string& binaryPath, uint16_t httpPort) {
    if (!Text::isValidUTF8(binaryPath))
        throw ZodezAzuzu::configInstallFailed("the path of zavri-mcp is not valid UTF-8 text");
    fs::path target = replaceableTarget(location);

    nlohmann::json document = nlohmann::json::object();
    // A missing file and one of zero bytes both keep the empty object; other content has to parse.
    if (std::optional<std::string> bytes = ConfigFile::readIfExists(target); bytes && !bytes->empty()) {
        nlohmann::json parsed;
        try {
            parsed = JSONReading::parseWithNestingLimit(*bytes);
        } catch (const JSONReading::NestedTooDeeply& e) {
            throw refusal(location, std::string("is ") + e.what());
        } catch (const nlohmann::json::exception& e) {
            throw refusal(location, "is not valid JSON: " + JSONReading::readerErrorDescription(e.what()));
        }
        if (!parsed.is_object()) throw refusal(location, "is not a JSON object");
        document = std::move(parsed);
    }

    nlohmann::json servers = nlohmann::json::object();
    // Other servers are carried over, while an mcpServers value that is not an object gives way to
    // a new one. The move empties the member inside document, so the assignment back below is
    // required.
    if (auto it = document.find("mcpServers"); it != document.end() && it->is_object()) servers = std::move(*it);
    // Overwrites the whole zavri member, so extra keys from an earlier entry do not survive. args
    // needs array() because empty braces would not produce an empty array.
    servers[kServerName] = {
        {"command", binaryPath},
        {"args", nlohmann::json::array()},
        {"env", {{"ZAVRI_HTTP_PORT", std::to_string(httpPort)}}},
    };
    document["mcpServers"] = std::move(servers);

    // Objects keep their members sorted by key; "/" is never escaped by the writer.
    std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
    text += '\n';
    ConfigFile::writeAtomically(target, text);
}

void mergeCodexTOMLConfig(const fs::path& location, const std::string& binaryPath, uint16_t httpPort) {
    // A path that is not UTF-8 would leave the whole file unreadable as TOML.
    if (!Text::isValidUTF8(binaryPath))
        throw ZodezAzuzu::configInstallFailed("the path of zavri-mcp is not valid UTF-8 text");
    fs::path target = replaceableTarget(location);
    std::string existing = ConfigFile::readIfExists(target).value_or(std::string());
    std::string result;
    try {
        result = CodexTOML::merge(existing, codexBlockForFile(binaryPath, httpPort));
    } catch (const CodexTOML::MergeRefused& refused) {
        // Caught here to add the location; the general handler in installConfig would pass on the
        // bare reason.
        throw refusal(location, refused.what());
    }
    ConfigFile::writeAtomically(target, result);
}

} // namespace

// Builds text without touching a file. The JSON form is a complete document with outer braces, the
// codex form the two tables; neither ends in a line feed.
std::string snippet(AgentClient client, const std::string& binaryPath, uint16_t httpPort) {
    std::string path = escapeForSnippet(binaryPath);
    std::string port = std::to_string(httpPort);
    if (client == AgentClient::codex) {
        return "[mcp_servers.zavri]\n"
               "command = \"" +
               path +
               "\"\n"
               "args = []\n"
               "[mcp_servers.zavri.env]\n"
               "ZAVRI_HTTP_PORT = \"" +
               port + "\"";
    }
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"zavri\": {\n"
           "      \"command\": \"" +
           path +
           "\",\n"
           "      \"args\": [],\n"
           "      \"env\": {\n"
           "        \"ZAVRI_HTTP_PORT\": \"" +
           port +
           "\"\n"
           "      }\n"
           "    }\n"
           "  }\n"
           "}";
}

fs::path installConfig(AgentClient client, const std::string& binaryPath, uint16_t httpPort) {
    return installConfig(client, binaryPath, httpPort, currentUserHomeDirectory());
}

fs::path installConfig(AgentClient client, const std::string& binaryPath, uint16_t httpPort,
                       const fs::path& homeDirectory) {
    // Callers handle one error type: every failure leaves as configInstallFailed.
    try {
        fs::path file = fs::absolute(homeDirectory / configRelativePath(client));
        fs::create_directories(file.parent_path());
        if (client == AgentClient::codex) mergeCodexTOMLConfig(file, binaryPath, httpPort);
        else mergeJSONConfig(file, binaryPath, httpPort);
        return file;
    } catch (const ZodezAzuzu&) {
        throw;
    } catch (const fs::filesystem_error& e) {
        std::string message = e.what();
        // Some standard libraries start what() with this tag; "filesystem error: cannot read
        // configuration file" loses its first 18 characters, and text without the tag stays whole.
        if (constexpr std::string_view kTag = "filesystem error: "; message.starts_with(kTag))
            message.erase(0, kTag.size());
        throw ZodezAzuzu::configInstallFailed(message);
    } catch (const nlohmann::json::exception& e) {
        throw ZodezAzuzu::configInstallFailed("the configuration cannot be written as JSON: " +
                                              JSONReading::readerErrorDescription(e.what()));
    } catch (const std::exception& e) {
        throw ZodezAzuzu::configInstallFailed(e.what());
    }
}

} // namespace MCPConfigInstaller

} // namespace zavri
