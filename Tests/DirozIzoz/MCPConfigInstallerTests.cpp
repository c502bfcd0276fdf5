/*
 * Exercises the installer that puts the zavri server entry into the configuration files of four
 * agent clients, three written as JSON and codex as TOML. Most tests follow one path: a TempDir
 * plays the home folder, an earlier configuration may be written into it, installConfig runs with
 * that home passed in, and the file is read back. Refusals pass through configInstallFailure,
 * which turns the expected exception into its message, and the old bytes are then compared.
 * Expected JSON is spelled out in freshJSON, while codexBlock asks the installer's own snippet
 * function, so the literal in the codex snippet test anchors the TOML expectations. The
 * process-wide state changed here is HOME and the umask.
 */
#include "DirozIzoz/MCPConfigInstaller.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include "MCPConfigInstaller/CodexTOML.hpp"
#include "DirozIzoz/Models.hpp"
#include "TempDir.hpp"

namespace fs = std::filesystem;
using zavri::AgentClient;
using zavri::ZodezAzuzu;
using zavri::Testing::TempDir;
namespace Installer = zavri::MCPConfigInstaller;

namespace {

// The path holds no quote, backslash or control character, so it reads the same raw, inside JSON
// and inside TOML. Tests rely on that when they paste it into expected text or search a written
// file for it.
const std::string kBinary = "/Applications/Zavri.app/Contents/MacOS/zavri-mcp";

// Returns the bytes as stored, so CR LF, byte order marks and invalid UTF-8 can be compared
// exactly. A file that cannot be opened gives an empty string, so an empty result does not prove
// that the file exists.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Follows symbolic links, because stat does. The mask removes the file type and leaves the
// permission bits with setuid, setgid and sticky. If stat fails, the zeroed struct makes the
// result 0 on top of the recorded failure.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// Names come back sorted because directory iteration has no fixed order. Hidden files are listed
// too, so comparing with a single expected name also shows that no temporary file was left beside
// it.
std::vector<std::string> entriesOf(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The installed file for the path and port when nothing else is in it.
std::string freshJSON(const std::string& escapedPath, const std::string& port = "7370") {
    // The path goes in as given, so the caller must escape it for JSON first. Keys stand in sorted
    // order, with args before command; the snippet shown to users has them the other way round, so
    // the two texts cannot stand in for each other.
    return "{\n"
           "  \"mcpServers\": {\n"
           "    \"zavri\": {\n"
           "      \"args\": [],\n"
           "      \"command\": \"" +
           escapedPath +
           "\",\n"
           "      \"env\": {\n"
           "        \"ZAVRI_HTTP_PORT\": \"" +
           port +
           "\"\n"
           "      }\n"
           "    }\n"
           "  }\n"
           "}\n";
}

// The text has no final newline, so expectations for a whole file append one. The default port
// matches the 7370 that most installs here use.
std::string codexBlock(const std::string& path = kBinary, uint16_t port = 7370) {
    return Installer::snippet(AgentClient::codex, path, port);
}

// Runs `body`, expecting configInstallFailed; returns its message.
template <class F>
std::string configInstallFailure(F body) {
    // A wrong error kind is recorded but its message is still returned. The other two ways out, a
    // different exception and no exception, record a failure and return an empty string, so the
    // caller's own message check fails as well and the test runs on.
    try {
        body();
    } catch (const ZodezAzuzu& e) {
        EXPECT_EQ(e.kind(), ZodezAzuzu::Case::configInstallFailed);
        return e.errorDescription();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected error: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no error raised";
    return {};
}

// HOME pointed at a temporary folder for the life of the value.
class ScopedHome {
public:
    // The old value is copied into a string before setenv runs, because the pointer from getenv
    // may no longer be valid once the variable changes.
    explicit ScopedHome(const fs::path& home) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    // A variable that was absent at the start is removed again, not set to an empty string, since
    // the two are different states to code that reads HOME.
    ~ScopedHome() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    // Holds no value when HOME was not set at construction; an empty string means it was set but
    // empty.
    std::optional<std::string> old_;
};

} // namespace

// ---------------------------------------------------------------------------
// AgentClient

TEST(AgentClient, CasesInOrderWithNamesAndPaths) {
    struct Row {
        AgentClient client;
        const char* raw;
        const char* name;
        const char* relative;
    };
    // The order of the rows is part of the check, because each row is compared with the entry of
    // kAllAgentClients at the same index. A new client needs a row at its matching position.
    const Row rows[] = {
        {AgentClient::claudeCode, "claudeCode", "Claude Code", ".claude.json"},
        {AgentClient::cursor, "cursor", "Cursor", ".cursor/mcp.json"},
        {AgentClient::codex, "codex", "Codex", ".codex/config.toml"},
        {AgentClient::grumol, "grumol", "Grumol", ".grumol/agent/mcp.json"},
    };
    // An ASSERT, because the loop below indexes kAllAgentClients by row number and would read past
    // the end of a shorter list.
    ASSERT_EQ(zavri::kAllAgentClients.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(zavri::kAllAgentClients[i], rows[i].client);
        EXPECT_EQ(zavri::rawValue(rows[i].client), rows[i].raw);
        EXPECT_EQ(zavri::id(rows[i].client), rows[i].raw);
        EXPECT_EQ(zavri::displayName(rows[i].client), rows[i].name);
        EXPECT_EQ(zavri::configRelativePath(rows[i].client), rows[i].relative);
        // Closes the round trip: the raw value a client yields must parse back to that same
        // client.
        EXPECT_EQ(zavri::parseAgentClient(rows[i].raw), rows[i].client);
    }
}

TEST(AgentClient, ParseAcceptsOnlyExactRawValues) {
    // Near misses on purpose: other letter case, a space before or after, a trailing newline, a
    // display name, an unknown client and the empty string. Parsing neither trims nor folds case.
    for (const char* text :
         {"", "ClaudeCode", "claudecode", "Cursor", "codex ", " codex", "Claude Code", "grumol\n", "zed"}) {
        EXPECT_EQ(zavri::parseAgentClient(text), std::nullopt) << "'" << text << "'";
    }
}

TEST(AgentClient, ConfigPathAndDefaultInstallUseTheUsersHome) {
    TempDir home;
    // Declared after the TempDir, so it is destroyed first and HOME is back to its old value
    // before the folder it pointed at goes away.
    ScopedHome scoped(home.path());
    EXPECT_EQ(zavri::configPath(AgentClient::cursor), home.path() / ".cursor/mcp.json");
    EXPECT_EQ(zavri::configPath(AgentClient::codex), home.path() / ".codex/config.toml");

    // No home argument is given here, so the installer has to find the folder through HOME. The
    // other installs in these tests pass a home explicitly and would not notice a broken default.
    fs::path written = Installer::installConfig(AgentClient::cursor, kBinary, 7370);
    EXPECT_EQ(written, home.path() / ".cursor/mcp.json");
    EXPECT_EQ(readFile(written), freshJSON(kBinary));
}

// ---------------------------------------------------------------------------
// Snippets

TEST(MCPConfigSnippet, CodexIsFiveLinesWithoutFinalNewline) {
    // Spelled out as a literal and not built with codexBlock, which calls this same function and
    // would only compare the result with itself.
    EXPECT_EQ(Installer::snippet(AgentClient::codex, kBinary, 7370),
              "[mcp_servers.zavri]\n"
              "command = \"/Applications/Zavri.app/Contents/MacOS/zavri-mcp\"\n"
              "args = []\n"
              "[mcp_servers.zavri.env]\n"
              "ZAVRI_HTTP_PORT = \"7370\"");
}

TEST(MCPConfigSnippet, JSONClientsGetTheElevenLineEntry) {
    // Here command precedes args, the order a person reads, while an installed file has its keys
    // sorted. Port 65535 is the largest value a uint16_t holds.
    const std::string expected =
        "{\n"
        "  \"mcpServers\": {\n"
        "    \"zavri\": {\n"
        "      \"command\": \"/usr/local/bin/zavri-mcp\",\n"
        "      \"args\": [],\n"
        "      \"env\": {\n"
        "        \"ZAVRI_HTTP_PORT\": \"65535\"\n"
        "      }\n"
        "    }\n"
        "  }\n"
        "}";
    for (AgentClient client : {AgentClient::claudeCode, AgentClient::cursor, AgentClient::grumol})
        EXPECT_EQ(Installer::snippet(client, "/usr/local/bin/zavri-mcp", 65535), expected) << zavri::rawValue(client);
}

TEST(MCPConfigSnippet, EscapesOnlyBackslashesAndQuotes) {
    struct Row {
        std::string path;
        std::string escaped;
    };
    // Each path is checked in both formats, as they share the same escaping. In a snippet the tab
    // and the line break stay raw; an installed TOML file treats the line break differently and
    // writes an escape for it.
    const Row rows[] = {
        {R"(/Apps/My "Best" Tools/zavri-mcp)", R"(/Apps/My \"Best\" Tools/zavri-mcp)"},
        {R"(C:\Zavri\zavri-mcp)", R"(C:\\Zavri\\zavri-mcp)"},
        // A backslash before a quote: the backslash is doubled, the quote's own
        // escape is not.
        {R"(/a\"b)", R"(/a\\\"b)"},
        {"/tab\there/new\nline", "/tab\there/new\nline"},
        {"/Users/Zoë/zavri-mcp", "/Users/Zoë/zavri-mcp"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Installer::snippet(AgentClient::codex, row.path, 1),
                  "[mcp_servers.zavri]\ncommand = \"" + row.escaped +
                      "\"\nargs = []\n[mcp_servers.zavri.env]\nZAVRI_HTTP_PORT = \"1\"");
        // The search text includes the indentation before the key and the closing quote and comma
        // after the path, so a value with extra characters on either side would not match.
        EXPECT_NE(
            Installer::snippet(AgentClient::cursor, row.path, 1).find("      \"command\": \"" + row.escaped + "\",\n"),
            std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// JSON clients

TEST(MCPConfigInstallJSON, CreatesMissingFoldersAndAFileWithOnlyTheEntry) {
    for (AgentClient client : {AgentClient::claudeCode, AgentClient::cursor, AgentClient::grumol}) {
        SCOPED_TRACE(zavri::rawValue(client));
        TempDir home;
        // The home is empty at this point. Cursor needs one folder created and grumol two, .grumol
        // and agent inside it, while the claudeCode file lies directly in the home.
        fs::path written = Installer::installConfig(client, kBinary, 7370, home.path());
        EXPECT_EQ(written, home.path() / zavri::configRelativePath(client));
        EXPECT_TRUE(written.is_absolute());
        // Sorted keys, plain slashes, one final LF.
        EXPECT_EQ(readFile(written), freshJSON(kBinary));
    }
}

TEST(MCPConfigInstallJSON, EmptyFileCountsAsEmptyObject) {
    TempDir home;
    // Zero bytes are not valid JSON, so this has to be a case of its own. It covers a truly empty
    // file only: one with just spaces and a line break is refused as invalid JSON in a later test.
    home.write(".claude.json", "");
    Installer::installConfig(AgentClient::claudeCode, kBinary, 7370, home.path());
    EXPECT_EQ(readFile(home / ".claude.json"), freshJSON(kBinary));
}

TEST(MCPConfigInstallJSON, KeepsOtherKeysAndServersAndReplacesOldEntryWhole) {
    TempDir home;
    // The old entry carries type, extra args and an EXTRA variable, none of which the installer
    // writes. They must be gone afterwards, which shows that the entry is replaced and not merged
    // key by key. The keys around it are deliberately out of sorted order.
    home.write(".claude.json", R"({
  "theme": "dark", "numStartups": 12, "projects": {"/src/app": {"allowedTools": ["Bash"]}},
  "mcpServers": {
    "zavri": {"command": "/old/zavri-mcp", "args": ["--db", "/tmp/x.db"], "type": "stdio",
              "env": {"ZAVRI_HTTP_PORT": "9999", "EXTRA": "1"}},
    "github": {"command": "gh-mcp", "args": [], "env": {"TOKEN_FILE": "/home/u/.t"}}
  },
  "autoUpdates": false
})");
    fs::path file = Installer::installConfig(AgentClient::claudeCode, kBinary, 7371, home.path());
    // Compared as parsed values first, so that a difference in content is reported apart from one
    // in layout. The checks on the raw text follow below.
    auto written = nlohmann::json::parse(readFile(file));
    auto expected = nlohmann::json::parse(R"({
  "theme": "dark", "numStartups": 12, "projects": {"/src/app": {"allowedTools": ["Bash"]}},
  "mcpServers": {
    "zavri": {"command": "/Applications/Zavri.app/Contents/MacOS/zavri-mcp", "args": [],
              "env": {"ZAVRI_HTTP_PORT": "7371"}},
    "github": {"command": "gh-mcp", "args": [], "env": {"TOKEN_FILE": "/home/u/.t"}}
  },
  "autoUpdates": false
})");
    EXPECT_EQ(written, expected);

    std::string text = readFile(file);
    // The input had autoUpdates last and zavri before github, so these positions hold only if the
    // keys were sorted on writing, both at the top level and inside mcpServers.
    EXPECT_LT(text.find("\"autoUpdates\""), text.find("\"mcpServers\""));
    EXPECT_LT(text.find("\"mcpServers\""), text.find("\"numStartups\""));
    EXPECT_LT(text.find("\"github\""), text.find("\"zavri\""));
    // JSON allows a slash to be written with a backslash before it; the file must hold paths in
    // the plain form.
    EXPECT_EQ(text.find("\\/"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    // Together with the line above, this pins exactly one newline at the end: the last character
    // is a newline and the one before it is not.
    EXPECT_NE(text[text.size() - 2], '\n');
}

TEST(MCPConfigInstallJSON, MCPServersThatIsNotAnObjectIsReplaced) {
    // One sample each of an empty array, a filled array, a string, null and a number. Such a value
    // under mcpServers is overwritten, unlike a wrong top-level value, which is refused, because
    // here the rest of the file can still be kept.
    for (const char* servers : {"[]", "[{\"name\": \"x\"}]", "\"text\"", "null", "3"}) {
        SCOPED_TRACE(servers);
        TempDir home;
        home.write(".cursor/mcp.json", std::string("{\"mcpServers\": ") + servers + ", \"keep\": 1}");
        Installer::installConfig(AgentClient::cursor, kBinary, 7370, home.path());
        auto written = nlohmann::json::parse(readFile(home / ".cursor/mcp.json"));
        EXPECT_EQ(written["keep"], 1);
        EXPECT_EQ(written["mcpServers"],
                  nlohmann::json::parse(R"({"zavri": {"command": ")" + kBinary +
                                        R"(", "args": [], "env": {"ZAVRI_HTTP_PORT": "7370"}}})"));
    }
}

TEST(MCPConfigInstallJSON, TopLevelValueThatIsNotAnObjectIsRefusedAndLeftAlone) {
    // All of these are valid JSON, so they get past the parser and must be stopped by the check
    // for an object. The second one even has mcpServers inside an array, which does not count.
    for (const char* text : {"[]", "[{\"mcpServers\": {}}]\n", "\"config\"", "42", "null", "true"}) {
        SCOPED_TRACE(text);
        TempDir home;
        fs::path file = home.write(".cursor/mcp.json", text);
        std::string message = configInstallFailure(
            [&] { Installer::installConfig(AgentClient::cursor, kBinary, 7370, home.path()); });
        EXPECT_EQ(message,
                  "Failed to install MCP config: Existing config at " + file.string() + " is not a JSON object");
        EXPECT_EQ(readFile(file), text);
        // A refusal must not leave a temporary file in the folder either; the listing would show
        // it as a second name.
        EXPECT_EQ(entriesOf(home / ".cursor"), std::vector<std::string>{"mcp.json"});
    }
}

TEST(MCPConfigInstallJSON, TextThatIsNotJSONIsRefusedWithTheParserWordsAndLeftAlone) {
    // Covers a truncated object, plain words, a trailing comma, white space alone, text after the
    // value, a comment, and a byte that is not UTF-8. Leniency about any of them would mean
    // rewriting a file the installer had not fully understood.
    for (const char* text :
         {"{", "not json", "{\"a\": 1,}", "  \n", "{\"a\": 1} trailing", "// comment\n{}", "{\"a\": \"\xff\"}"}) {
        SCOPED_TRACE(text);
        TempDir home;
        fs::path file = home.write(".claude.json", text);
        std::string message = configInstallFailure(
            [&] { Installer::installConfig(AgentClient::claudeCode, kBinary, 7370, home.path()); });
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test. The line number and the parser's wording after it are left open.
        EXPECT_EQ(message.rfind("Failed to install MCP config: Existing config at " + file.string() +
                                    " is not valid JSON: parse error at line ",
                                0),
                  0u)
            << message;
        EXPECT_EQ(readFile(file), text);
        EXPECT_EQ(entriesOf(home.path()), std::vector<std::string>{".claude.json"});
    }
}

TEST(MCPConfigInstallJSON, NestingDeeperThan512LevelsIsRefusedAndLeftAlone) {
    // The top-level object is the first level.
    auto nested = [](size_t levels) {
        // One level is the object itself, so levels - 1 arrays go inside it: nested(3) gives
        // {"deep": [[]]}. The argument must be at least 1, because the subtraction is unsigned and
        // would wrap round at 0.
        return "{\"deep\": " + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    {
        TempDir home;
        // Exactly at the limit: the object and 511 arrays make 512 levels, which must still be
        // accepted and merged.
        home.write(".cursor/mcp.json", nested(512));
        fs::path file = Installer::installConfig(AgentClient::cursor, kBinary, 7370, home.path());
        auto written = nlohmann::json::parse(readFile(file));
        EXPECT_TRUE(written.contains("deep"));
        EXPECT_EQ(written["mcpServers"]["zavri"]["command"], kBinary);
    }
    // 513 is the first depth past the limit. 100'000 checks that a file of extreme depth ends in
    // the same message and does not exhaust the stack.
    for (size_t levels : {513, 100'000}) {
        SCOPED_TRACE(levels);
        TempDir home;
        const std::string text = nested(levels);
        fs::path file = home.write(".cursor/mcp.json", text);
        EXPECT_EQ(
            configInstallFailure([&] { Installer::installConfig(AgentClient::cursor, kBinary, 7370, home.path()); }),
            "Failed to install MCP config: Existing config at " + file.string() +
                " is nested more than 512 levels deep");
        EXPECT_EQ(readFile(file), text);
        EXPECT_EQ(entriesOf(home / ".cursor"), std::vector<std::string>{"mcp.json"});
    }
}

TEST(MCPConfigInstallJSON, PathsWithQuotesBackslashesAndUnicodeAreStoredPlain) {
    // Checked by parsing the file, so whatever escapes were chosen, the decoded command must equal
    // the path given. That includes a path with a real line break, which JSON forbids unescaped
    // inside a string.
    for (std::string path : {std::string(R"(/Apps/My "Best" Tools\bin/zavri-mcp)"),
                             std::string("/Users/Zoë/Programme/zavri-mcp"), std::string("/odd/new\nline")}) {
        SCOPED_TRACE(path);
        TempDir home;
        fs::path file = Installer::installConfig(AgentClient::grumol, path, 7370, home.path());
        auto written = nlohmann::json::parse(readFile(file));
        EXPECT_EQ(written["mcpServers"]["zavri"]["command"], path);
    }
    TempDir home;
    // Parsing alone would accept several spellings of one string, so this part compares bytes: the
    // quote becomes \" and the single backslash becomes two.
    fs::path file = Installer::installConfig(AgentClient::grumol, R"(/a "b"\c/zavri-mcp)", 7370, home.path());
    EXPECT_EQ(readFile(file), freshJSON(R"(/a \"b\"\\c/zavri-mcp)"));
}

TEST(MCPConfigInstallJSON, InvalidUTF8PathIsRefusedAndLeavesTheFile) {
    TempDir home;
    fs::path file = home.write(".claude.json", "{\"keep\": true}");
    // The byte 0xFF never occurs in UTF-8, so the path cannot be stored as JSON text. The message
    // speaks of the path of zavri-mcp, not of the existing file, which is valid here and must stay
    // as it was.
    EXPECT_EQ(configInstallFailure(
                  [&] { Installer::installConfig(AgentClient::claudeCode, "/bad/\xff/zavri-mcp", 7370, home.path()); }),
              "Failed to install MCP config: the path of zavri-mcp is not valid UTF-8 text");
    EXPECT_EQ(readFile(file), "{\"keep\": true}");
    EXPECT_EQ(entriesOf(home.path()), std::vector<std::string>{".claude.json"});
}

// ---------------------------------------------------------------------------
// Both formats

TEST(MCPConfigInstall, InstallingTwiceGivesTheSameFile) {
    struct Row {
        AgentClient client;
        std::string existing;
    };
    // An empty text stands for no file at all. The other rows hold data that is reprinted, such as
    // a fraction and a null, and an old zavri table with LF and with CR LF line ends, where a
    // second run could add blank lines or a second entry.
    const Row rows[] = {
        {AgentClient::claudeCode, ""},
        {AgentClient::claudeCode, "{\"a\": [1, 2.5, {\"b\": null}], \"mcpServers\": {\"x\": {}}}\n"},
        {AgentClient::cursor, "{}"},
        {AgentClient::codex, ""},
        {AgentClient::codex, "model = \"o3\"\n\n[mcp_servers.other]\ncommand = \"x\"\n"},
        {AgentClient::codex, "a = 1\n[mcp_servers.zavri]\ncommand = \"old\"\n[z]\nb = 2\n"},
        {AgentClient::codex, "a = 1\r\n[mcp_servers.zavri]\r\ncommand = \"old\"\r\n[z]\r\nb = 2\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(zavri::rawValue(row.client)) + ": " + row.existing);
        TempDir home;
        // Skipping the write leaves the first install to create the file, so its own fresh output
        // becomes the input of the second.
        if (!row.existing.empty()) home.write(std::string(zavri::configRelativePath(row.client)), row.existing);
        fs::path file = Installer::installConfig(row.client, kBinary, 7370, home.path());
        std::string once = readFile(file);
        Installer::installConfig(row.client, kBinary, 7370, home.path());
        // Only the two results are compared with each other; what the text should be is pinned by
        // the tests for each format.
        EXPECT_EQ(readFile(file), once);
    }
}

TEST(MCPConfigInstall, KeepsPermissionBitsAndLeavesNoTemporaryFile) {
    struct Row {
        AgentClient client;
        std::string existing;
        mode_t mode;
    };
    // None of these modes is 0644, which a new file gets under the common umask of 022, so a
    // replacement created with default bits would be noticed. The 0600 row matters most: wider
    // bits would expose a file that holds a secret.
    const Row rows[] = {
        {AgentClient::claudeCode, "{\"secret\": \"s\"}", 0600},
        {AgentClient::cursor, "{}", 0640},
        {AgentClient::codex, "a = 1\n", 0604},
        {AgentClient::grumol, "", 0755},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(zavri::rawValue(row.client));
        TempDir home;
        fs::path file = home.write(std::string(zavri::configRelativePath(row.client)), row.existing);
        // Set with chmod because the umask does not affect it, so the file has exactly the bits of
        // the row before the install.
        ASSERT_EQ(::chmod(file.c_str(), row.mode), 0);
        Installer::installConfig(row.client, kBinary, 7370, home.path());
        EXPECT_EQ(modeOf(file), row.mode);
        EXPECT_EQ(entriesOf(file.parent_path()), std::vector<std::string>{file.filename().string()});
    }
}

TEST(MCPConfigInstall, NewFileGetsTheUsualCreationBits) {
    // The umask is fixed so the result does not depend on who runs the tests: 0666 without the
    // bits of 022 leaves 0644. It applies to the whole process, so the old value is put back right
    // after the two installs.
    mode_t old = ::umask(022);
    TempDir home;
    fs::path json = Installer::installConfig(AgentClient::cursor, kBinary, 7370, home.path());
    fs::path toml = Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
    ::umask(old);
    EXPECT_EQ(modeOf(json), 0644u);
    EXPECT_EQ(modeOf(toml), 0644u);
}

TEST(MCPConfigInstall, SymbolicLinkIsFollowedAndItsTargetReplaced) {
    struct Row {
        AgentClient client;
        std::string existing;
        bool relativeLink;
    };
    // Both formats are tried with both kinds of link. A relative link counts from the folder that
    // holds it, not from the working directory, so resolving it carelessly would miss the target.
    const Row rows[] = {
        {AgentClient::cursor, "{\"keep\": 1}", false},
        {AgentClient::cursor, "{\"keep\": 1}", true},
        {AgentClient::codex, "keep = 1\n", false},
        {AgentClient::codex, "keep = 1\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(zavri::rawValue(row.client)) + (row.relativeLink ? " relative" : " absolute"));
        TempDir home;
        // The target lives in a folder of its own, so the listing at the end can show whether a
        // temporary file stayed behind beside the target.
        fs::path target = home.write("dotfiles/" + fs::path(zavri::configRelativePath(row.client)).filename().string(),
                                     row.existing);
        ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
        fs::path link = home / std::string(zavri::configRelativePath(row.client));
        fs::create_directories(link.parent_path());
        // The link's folder must exist by now. For cursor the relative form comes out as
        // ../dotfiles/mcp.json.
        fs::create_symlink(row.relativeLink ? fs::relative(target, link.parent_path()) : target, link);

        fs::path returned = Installer::installConfig(row.client, kBinary, 7370, home.path());
        // Callers get back the path the client reads, which is the link, not the place where the
        // bytes ended up.
        EXPECT_EQ(returned, link);
        // symlink_status looks at the link itself. Had the installer replaced the link with a
        // file, the kept text would be right but the connection to the dotfiles folder would be
        // lost.
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        std::string written = readFile(target);
        EXPECT_NE(written.find("keep"), std::string::npos);
        EXPECT_NE(written.find(kBinary), std::string::npos);
        EXPECT_EQ(modeOf(target), 0640u);
        EXPECT_EQ(entriesOf(target.parent_path()), std::vector<std::string>{target.filename().string()});
    }
}

TEST(MCPConfigInstall, DanglingLinkCreatesItsTarget) {
    TempDir home;
    // The target's folder exists and just the file is missing, so the link points at nothing. The
    // install has to treat that as a missing configuration and create it at the far end of the
    // link.
    fs::create_directories(home / "dotfiles");
    fs::create_directories(home / ".codex");
    fs::create_symlink(home / "dotfiles/config.toml", home / ".codex/config.toml");
    Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(home / ".codex/config.toml")));
    EXPECT_EQ(readFile(home / "dotfiles/config.toml"), codexBlock() + "\n");
}

TEST(MCPConfigInstall, FileSystemErrorsLeaveAsConfigInstallFailed) {
    TempDir home;
    // The client's folder cannot be created: a file stands where it would go.
    home.write(".cursor", "not a folder");
    std::string message = configInstallFailure(
        [&] { Installer::installConfig(AgentClient::cursor, kBinary, 7370, home.path()); });
    // Only the path is looked for, as the rest of the message is not fixed here. It tells the user
    // which place is blocking the install.
    EXPECT_NE(message.find((home / ".cursor").string()), std::string::npos) << message;
    EXPECT_EQ(readFile(home / ".cursor"), "not a folder");

    // A folder stands where the configuration file would be.
    fs::create_directories(home / ".codex/config.toml");
    EXPECT_EQ(configInstallFailure([&] { Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path()); }),
              "Failed to install MCP config: Existing config at " + (home / ".codex/config.toml").string() +
                  " is not a regular file");
    // All three cases share one home. They do not disturb each other because each client has a
    // path of its own.
    fs::create_directories(home / ".claude.json");
    EXPECT_EQ(
        configInstallFailure([&] { Installer::installConfig(AgentClient::claudeCode, kBinary, 7370, home.path()); }),
        "Failed to install MCP config: Existing config at " + (home / ".claude.json").string() +
            " is not a regular file");
    EXPECT_TRUE(fs::is_directory(home / ".claude.json"));
}

// Only regular files are replaced. Opening a FIFO to read it would wait for a writer
// forever, so none is opened; a device behind a link must never become a file.
TEST(MCPConfigInstall, AnythingButARegularFileIsRefusedAtOnceAndUntouched) {
    struct Row {
        const char* name;
        std::function<bool(const fs::path& where, const fs::path& scratch)> make; // false: cannot here
        // The type expected after following links, so for the two link rows it describes what the
        // link points at.
        fs::file_type kept;
    };
    const Row rows[] = {
        {"FIFO", [](const fs::path& where, const fs::path&) { return ::mkfifo(where.c_str(), 0644) == 0; },
         fs::file_type::fifo},
        {"link to a FIFO",
         [](const fs::path& where, const fs::path& scratch) {
             // The pipe is made in the scratch folder, so that the configuration's own folder
             // holds nothing but the link when it is listed.
             if (::mkfifo((scratch / "pipe").c_str(), 0644) != 0) return false;
             fs::create_symlink(scratch / "pipe", where);
             return true;
         },
         fs::file_type::fifo},
        {"link to a device",
         [](const fs::path& where, const fs::path& scratch) {
             // A device node of its own (as /dev/null), made only where that is allowed.
             if (::mknod((scratch / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) return false;
             fs::create_symlink(scratch / "null", where);
             return true;
         },
         fs::file_type::character},
        {"socket",
         [](const fs::path& where, const fs::path&) {
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is a fixed-size array and the path needs room for its ending zero, so a
             // length equal to the array size is already too long. This has to come before the
             // strcpy, which checks nothing.
             if (fd < 0 || where.string().size() >= sizeof address.sun_path) return false;
             std::strcpy(address.sun_path, where.c_str());
             // Binding is what creates the socket file at the path. The file stays after the
             // descriptor is closed, so there is something for the installer to meet.
             bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         },
         fs::file_type::socket},
    };
    for (AgentClient client : {AgentClient::cursor, AgentClient::codex}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(zavri::rawValue(client)) + ": " + row.name);
            TempDir home;
            fs::path file = home / std::string(zavri::configRelativePath(client));
            fs::create_directories(file.parent_path());
            fs::create_directories(home / "scratch");
            // Making a node may be forbidden to the user or unsupported by the file system. Such a
            // row is passed over with a note and the remaining ones still run.
            if (!row.make(file, home / "scratch")) {
                std::cout << "skipped here: " << row.name << "\n";
                continue;
            }
            // Runs on another thread so the test can notice an install that blocks. A failure
            // raised on the main thread alone could never be reported while that same thread was
            // stuck opening the FIFO.
            auto installing = std::async(std::launch::async, [&] {
                return configInstallFailure([&] { Installer::installConfig(client, kBinary, 7370, home.path()); });
            });
            // The limit only has to tell a slow machine from a call that never returns; an install
            // that refuses at once does not come near it.
            if (installing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
                // Give a waiting reader its writer, so the test ends and reports.
                int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
                ADD_FAILURE() << "the install waited on the FIFO";
            }
            EXPECT_EQ(installing.get(),
                      "Failed to install MCP config: Existing config at " + file.string() + " is not a regular file");
            // status follows links, so this shows that the pipe or device at the far end is still
            // what it was and has not been overwritten by a regular file.
            EXPECT_EQ(fs::status(file).type(), row.kept);
            EXPECT_EQ(entriesOf(file.parent_path()), std::vector<std::string>{file.filename().string()});
        }
    }
}

TEST(MCPConfigInstall, AReadOnlyFileIsRefusedNotReplaced) {
    for (AgentClient client : {AgentClient::claudeCode, AgentClient::codex}) {
        // In each of these modes the owner may not write; 0464 lets the group write and is refused
        // all the same. Renaming a new file over an old one needs write access to the folder only,
        // so the system would not stop the replacement by itself.
        for (mode_t mode : {0444, 0400, 0464}) {
            // The mode appears in decimal in the trace: 0444 is printed as 292, 0400 as 256 and
            // 0464 as 308.
            SCOPED_TRACE(std::string(zavri::rawValue(client)) + " " + std::to_string(mode));
            TempDir home;
            const std::string text = client == AgentClient::codex ? "keep = 1\n" : "{\"keep\": 1}";
            fs::path file = home.write(std::string(zavri::configRelativePath(client)), text);
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
            EXPECT_EQ(configInstallFailure([&] { Installer::installConfig(client, kBinary, 7370, home.path()); }),
                      "Failed to install MCP config: Existing config at " + file.string() + " is read-only");
            EXPECT_EQ(readFile(file), text);
            EXPECT_EQ(modeOf(file), mode);
        }
    }
}

TEST(MCPConfigInstall, AReplacedFileKeepsItsOwnerAndGroup) {
    // The chown below would fail for an ordinary user, so the whole test is skipped for them and
    // not counted as failed.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
    for (AgentClient client : {AgentClient::cursor, AgentClient::codex}) {
        SCOPED_TRACE(zavri::rawValue(client));
        TempDir home;
        fs::path file = home.write(std::string(zavri::configRelativePath(client)),
                                   client == AgentClient::codex ? "keep = 1\n" : "{}");
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        // The ids need no matching accounts. They differ from each other, so owner and group
        // swapped by mistake would show, and from root's 0, which a newly created file would get
        // as its owner.
        ASSERT_EQ(::chown(file.c_str(), 4242, 4343), 0);
        Installer::installConfig(client, kBinary, 7370, home.path());
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 4242u);
        EXPECT_EQ(info.st_gid, 4343u);
        EXPECT_EQ(info.st_mode & 07777, 0640u);
        EXPECT_NE(readFile(file).find(kBinary), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Codex (TOML)

TEST(MCPConfigInstallTOML, MissingOrEmptyFileGetsTheBlockAlone) {
    // The three cases are no file, a file of zero bytes, and one of white space alone. All of them
    // count as empty here, while the JSON clients refuse a file of white space.
    for (std::optional<std::string> existing :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>(" \n\t\r\n\n")}) {
        TempDir home;
        if (existing) home.write(".codex/config.toml", *existing);
        fs::path file = Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
        EXPECT_EQ(file, home / ".codex/config.toml");
        EXPECT_EQ(readFile(file), codexBlock() + "\n");
    }
}

TEST(MCPConfigInstallTOML, FileWithoutTheServerKeepsItsTextTrimmed) {
    TempDir home;
    home.write(".codex/config.toml",
               "\n\n  model = \"o3\"\n# note [mcp_servers.zavrix]\n\n[mcp_servers.other]\n"
               "command = \"x\"\r\n\n\n");
    fs::path file = Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
    // Trimming takes the two blank lines and the indent before model, and the carriage return and
    // line breaks at the end. One blank line then separates the old text from the block. The
    // comment that mentions a similar name is ordinary text and stays.
    EXPECT_EQ(readFile(file),
              "model = \"o3\"\n# note [mcp_servers.zavrix]\n\n[mcp_servers.other]\n"
              "command = \"x\"\n\n" +
                  codexBlock() + "\n");
}

TEST(MCPConfigInstallTOML, OwnTablesAreDroppedAndTheRestKept) {
    TempDir home;
    home.write(".codex/config.toml",
               "model = \"o3\"\n"
               "\n"
               "[mcp_servers.zavri]\n"
               "command = \"/old/zavri-mcp\"\n"
               "args = [\"--db\", \"/tmp/x\"]\n"
               "\n"
               "[mcp_servers.zavri.env]\n"
               "ZAVRI_HTTP_PORT = \"9999\"\n"
               "EXTRA = \"1\"\n"
               "\n"
               "[mcp_servers.github]\n"
               "command = \"gh-mcp\"\n"
               "\n"
               "[profiles.fast]\n"
               "model = \"o4-mini\"\n");
    fs::path file = Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
    // A table reaches from its header to the next header, including the blank line before that
    // one, so both own tables and EXTRA disappear and a single blank line is left between model
    // and github. The new block goes to the end of the file, not to the old position.
    EXPECT_EQ(readFile(file),
              "model = \"o3\"\n"
              "\n"
              "[mcp_servers.github]\n"
              "command = \"gh-mcp\"\n"
              "\n"
              "[profiles.fast]\n"
              "model = \"o4-mini\"\n"
              "\n" +
                  codexBlock() + "\n");
}

// The server's tables in every spelling TOML allows are found and replaced; tables of
// other names that merely look alike are kept.
TEST(MCPConfigInstallTOML, HeaderSpellings) {
    struct Row {
        std::string header;
        bool dropped;
    };
    const Row rows[] = {
        {"[mcp_servers.zavri]", true},
        {"  [mcp_servers.zavri]\t", true},
        {"[ mcp_servers.zavri ]", true},
        {"[mcp_servers . zavri]", true},
        {"[\"mcp_servers\".zavri]", true},
        {"['mcp_servers'.\"zavri\"]", true},
        {"[mcp_servers.\"z\\u0061vri\"]", true},
        {"[mcp_servers.zavri] # the memory server", true},
        {"[mcp_servers.zavri.env]", true},
        {"[ mcp_servers.zavri.env ]", true},
        {"[mcp_servers.zavri.\"env\"]#c", true},
        {"[[mcp_servers.zavri]]", true},
        {"[mcp_servers.zavrix]", false},
        {"[mcp_servers.other.zavri]", false},
        {"[\"mcp_servers.zavri\"]", false},
        {"[mcp_servers]", false},
        {"[zavri]", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.header);
        TempDir home;
        // The header with one key and the blank line after it, which is the part that must vanish
        // as a whole or stay as a whole.
        std::string ownStretch = row.header + "\nold = \"x\"\n\n";
        home.write(".codex/config.toml", "a = 1\n\n" + ownStretch + "[keep]\nb = 2\n");
        fs::path file = Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
        std::string expected = row.dropped ? "a = 1\n\n[keep]\nb = 2\n\n" + codexBlock() + "\n"
                                           : "a = 1\n\n" + ownStretch + "[keep]\nb = 2\n\n" + codexBlock() + "\n";
        EXPECT_EQ(readFile(file), expected);
    }
}

TEST(MCPConfigInstallTOML, HeaderLookalikesInsideValuesAreNotHeaders) {
    TempDir home;
    // Lines that look like this server's headers but sit inside a basic or literal multi-line
    // string, an array, a comment or a plain string. A search line by line would cut these values
    // apart, so the scan has to know where each value ends.
    const std::string kept =
        "[notes]\n"
        "text = \"\"\"\n"
        "[mcp_servers.zavri]\n"
        "[other]\n"
        "\"\"\"\n"
        "raw = '''\n"
        "[mcp_servers.zavri.env]\n"
        "'''\n"
        "matrix = [\n"
        "  [1, 2],\n"
        "[3]\n"
        "]  # [mcp_servers.zavri]\n"
        "label = \"[mcp_servers.zavri]\"\n";
    // The mirror case: inside the table to be dropped, ["x"] and the first [later] are parts of
    // values and must not end it early. The table ends at the second [later]; stopping at the
    // first would leave a stray closing \"\"\" in the file.
    home.write(".codex/config.toml", kept +
                                         "[mcp_servers.zavri]\n"
                                         "command = \"old\"\n"
                                         "args = [\n"
                                         "[\"x\"]\n"
                                         "]\n"
                                         "text = \"\"\"\n"
                                         "[later]\n"
                                         "\"\"\"\n"
                                         "[later]\n"
                                         "c = 3\n");
    fs::path file = Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
    EXPECT_EQ(readFile(file), kept + "[later]\nc = 3\n\n" + codexBlock() + "\n");
}

TEST(MCPConfigInstallTOML, LineEndingsAndSeparatorsOfKeptLinesAreUntouched) {
    TempDir home;
    // CR LF lines, and LINE SEPARATOR / NEXT LINE characters inside a string value.
    home.write(".codex/config.toml",
               "name = \"a\u2028b\u0085c\"\r\n[mcp_servers.zavri]\r\ncommand = \"old\"\r\n[z]\r\nb = 2\r\n");
    fs::path file = Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
    // The kept CR LF pairs stay, and the two separator characters do not split the string's line.
    // The last CR LF falls to the trimming, and the block with its blank line is added with LF, so
    // the result may mix line endings.
    EXPECT_EQ(readFile(file), "name = \"a\u2028b\u0085c\"\r\n[z]\r\nb = 2\n\n" + codexBlock() + "\n");
}

TEST(MCPConfigInstallTOML, ByteOrderMarkIsKept) {
    TempDir home;
    home.write(".codex/config.toml", "\xEF\xBB\xBF[mcp_servers.zavri]\ncommand = \"old\"\n[z]\nb = 2\n");
    fs::path file = Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
    // The mark must not hide the header right behind it, and it must stay as the first three bytes
    // even though the table that followed it is gone.
    EXPECT_EQ(readFile(file), "\xEF\xBB\xBF[z]\nb = 2\n\n" + codexBlock() + "\n");
}

TEST(MCPConfigInstallTOML, DefinitionsItCannotReplaceSafelyAreRefused) {
    // Appending the block to any of these would define the server twice, add a table under
    // something that is not one, or build on text whose structure is unclear. The fifth text shows
    // that one replaceable table is not enough: the dotted key under [mcp_servers] would remain
    // and clash.
    const char* texts[] = {
        // The server as an inline table or through dotted keys.
        "[mcp_servers]\nzavri = { command = \"x\", args = [] }\n",
        "[mcp_servers]\nzavri.command = \"x\"\n",
        "[mcp_servers]\n\"zavri\".env.ZAVRI_HTTP_PORT = \"1\"\n",
        "mcp_servers.zavri.command = \"x\"\n",
        "[mcp_servers.zavri]\ncommand = \"x\"\n[mcp_servers]\nzavri.args = []\n",
        // mcp_servers itself set to a value: no table can be added under it.
        "mcp_servers = { zavri = { command = \"x\" } }\n",
        "mcp_servers = {}\n",
        // Text that cannot be read as TOML, so the server's tables cannot be found.
        "a = \"\"\"never closed\n[mcp_servers.zavri]\n",
        "this is not toml\n",
        "[mcp_servers.zavri\ncommand = \"x\"\n",
        "a = \"unterminated\n",
        "a = [1, 2\n",
        "a = \"\\q\"\n",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        TempDir home;
        fs::path file = home.write(".codex/config.toml", text);
        std::string message = configInstallFailure(
            [&] { Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path()); });
        // Checks the common beginning only; the wording for each kind of problem is pinned by the
        // next test.
        EXPECT_EQ(message.rfind("Failed to install MCP config: Existing config at " + file.string() + " ", 0), 0u)
            << message;
        EXPECT_EQ(readFile(file), text);
        EXPECT_EQ(entriesOf(home / ".codex"), std::vector<std::string>{"config.toml"});
    }
}

TEST(MCPConfigInstallTOML, RefusalMessagesNameTheProblemAndLine) {
    struct Row {
        std::string text;
        std::string tail;
    };
    const Row rows[] = {
        {"a = 1\n[mcp_servers]\nzavri = {}\n",
         "defines the zavri server outside a [mcp_servers.zavri] table (line 3); remove that "
         "definition and install again"},
        {"mcp_servers = []\n",
         "sets mcp_servers to a value (line 1), so the [mcp_servers.zavri] table cannot be added to it"},
        {"ok = 1\nbroken\n",
         "could not be read as TOML (line 2: expected = after a key); fix it so the zavri tables "
         "can be found"},
        {"a = \"\xc3\x28\"\n", "is not valid UTF-8 text"},
        {std::string("a = \"x\"\n\xff\xfe", 10), "is not valid UTF-8 text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TempDir home;
        fs::path file = home.write(".codex/config.toml", row.text);
        EXPECT_EQ(
            configInstallFailure([&] { Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path()); }),
            "Failed to install MCP config: Existing config at " + file.string() + " " + row.tail);
        EXPECT_EQ(readFile(file), row.text);
    }
}

// Values and keys made of characters that count as white space when the file is
// trimmed, but belong to the statement: installing again must accept the result and
// give the same file.
TEST(MCPConfigInstallTOML, WhiteSpaceInsideStatementsSurvivesAndASecondInstallAgrees) {
    // Between tokens TOML allows just tab and space, so a character from this list next to a value
    // is not plain padding. Trimming it away as if it were could change or empty the statement it
    // belongs to.
    const std::string spaces[] = {
        "\v",     "\f",     "\u0085", "\u00A0", "\u1680",   "\u2000",
        "\u2028", "\u2029", "\u202F", "\u3000", "\v\u0085", "\u0085 \v",
    };
    for (const std::string& space : spaces) {
        const std::string files[] = {
            "x = " + space,                                      // the value is only that, at the end
            "x = " + space + "\n",                               // the same with a line break
            "x = " + space + "\n\n" + codexBlock("/old") + "\n", // followed by this server's tables
            "x = 1" + space,                                     // the value ends with it
            space + "x = 1\n",                                   // a key begins with it
            "[t]\ny = " + space + "\r\n",
        };
        for (const std::string& existing : files) {
            // Printed with escapes, because most of these characters would be invisible or break
            // the line in a report.
            SCOPED_TRACE(::testing::PrintToString(existing));
            TempDir home;
            fs::path file = home.write(".codex/config.toml", existing);
            std::string once;
            // Both outcomes are allowed, but each has a duty: a refusal must leave the file byte
            // for byte as it was, and an accepted file must still contain the character and
            // survive a second install.
            try {
                Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path());
                once = readFile(file);
            } catch (const ZodezAzuzu&) {
                // Refusing is fine; what the first install accepts, the next must too.
                EXPECT_EQ(readFile(file), existing);
                continue;
            }
            EXPECT_NE(once.find(space), std::string::npos);
            EXPECT_NO_THROW(Installer::installConfig(AgentClient::codex, kBinary, 7370, home.path()));
            EXPECT_EQ(readFile(file), once);
        }
    }
}

// Installing twice equals installing once for every file the first install accepts:
// tried on every text of up to three pieces that make statements, tables, comments,
// line breaks and white space of every kind.
TEST(MCPConfigInstallTOML, MergingTwiceEqualsMergingOnceForEveryAcceptedText) {
    const std::string block = codexBlock();
    const std::vector<std::string> pieces = {
        "x = ",   "1",      "\"s\"", "\v",  "\u0085",
        "\u00A0", "\u2028", " ",     "\t",  "\n",
        "\r\n",   "\r",     "# c",   "[t]", "[mcp_servers.zavri]\n",
        "k",      "=",
    };
    size_t accepted = 0;
    // Starts from the empty text, which serves only as the seed. Each round appends every piece to
    // every text of the round before: 17 + 289 + 4913 = 5219 texts from the 17 pieces.
    std::vector<std::string> texts{""};
    for (int length = 1; length <= 3; ++length) {
        std::vector<std::string> longer;
        for (const auto& text : texts)
            for (const auto& piece : pieces) longer.push_back(text + piece);
        for (const auto& text : longer) {
            std::string once;
            try {
                // merge is called directly, without files, which keeps thousands of cases quick.
                // Only MergeRefused counts as a refusal; another exception would end the test as a
                // failure.
                once = zavri::CodexTOML::merge(text, block);
            } catch (const zavri::CodexTOML::MergeRefused&) {
                continue;
            }
            ++accepted;
            std::string twice;
            // ASSERT stops at the first text that breaks the rule. As the texts grow from round to
            // round, that is also one with the fewest pieces.
            ASSERT_NO_THROW(twice = zavri::CodexTOML::merge(once, block)) << ::testing::PrintToString(text);
            ASSERT_EQ(twice, once) << ::testing::PrintToString(text);
        }
        texts = std::move(longer);
    }
    // Without this the loop would prove nothing if merge refused everything, since each refusal
    // just moves on to the next text.
    EXPECT_GT(accepted, 1000u);
}

TEST(MCPConfigInstallTOML, PathsWithQuotesBackslashesAndControlCharacters) {
    struct Row {
        std::string path;
        std::string written;
    };
    const Row rows[] = {
        {R"(/Apps/My "Best"\zavri-mcp)", R"(/Apps/My \"Best\"\\zavri-mcp)"},
        {"/Users/Zoë/zavri-mcp", "/Users/Zoë/zavri-mcp"},
        {"/tab\tok", "/tab\tok"},
        // A line break or other control character would make the file unreadable, so
        // the file holds its escape.
        {"/odd/new\nline\x7f", "/odd/new\\u000Aline\\u007F"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        TempDir home;
        fs::path file = Installer::installConfig(AgentClient::codex, row.path, 80, home.path());
        EXPECT_EQ(readFile(file), "[mcp_servers.zavri]\ncommand = \"" + row.written +
                                      "\"\nargs = []\n[mcp_servers.zavri.env]\nZAVRI_HTTP_PORT = \"80\"\n");
        // Installing again recognises and replaces the entry it wrote.
        Installer::installConfig(AgentClient::codex, row.path, 81, home.path());
        // The port changes from 80 to 81 between the installs, so an old entry left behind would
        // show up as "80". The block must also start at byte 0 again, which fails if any remnant
        // of the first entry stays in front of it.
        std::string again = readFile(file);
        EXPECT_EQ(again.find("\"80\""), std::string::npos);
        EXPECT_EQ(again.rfind("[mcp_servers.zavri]\n", 0), 0u);
    }
}

TEST(MCPConfigInstallTOML, InvalidUTF8PathIsRefusedAndLeavesTheFile) {
    // Tried without and with an earlier file, because the refusal must neither create a
    // configuration nor change the one that is there.
    for (std::optional<std::string> existing :
         {std::optional<std::string>(), std::optional<std::string>("model = \"o3\"\n")}) {
        TempDir home;
        if (existing) home.write(".codex/config.toml", *existing);
        EXPECT_EQ(configInstallFailure(
                      [&] { Installer::installConfig(AgentClient::codex, "/bad/\xff/zavri-mcp", 7370, home.path()); }),
                  "Failed to install MCP config: the path of zavri-mcp is not valid UTF-8 text");
        if (existing) EXPECT_EQ(readFile(home / ".codex/config.toml"), *existing);
        else EXPECT_FALSE(fs::exists(home / ".codex/config.toml"));
    }
}
