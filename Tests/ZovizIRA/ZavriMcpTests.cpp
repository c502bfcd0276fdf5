// End to end: the built zavri-mcp runs as a child process with pipes on its three
// standard streams, a temporary store and temporary HOME / XDG_DATA_HOME folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kTimeoutMs = 20000;

// Writing to a child that has ended must fail with EPIPE, not end this test program.
const bool kIgnoreBrokenPipes = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// One running zavri-mcp. The destructor kills the child (by its own pid) if it is
// still running, so a failing test never leaves it behind.
class McpProcess {
public:
    McpProcess(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
               const std::filesystem::path& workingFolder, std::optional<std::string> programName = std::nullopt) {
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());

        std::vector<std::string> argvText{programName.value_or(ZAVRI_MCP_BINARY)};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : argvText) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText;
        for (const auto& [key, value] : environment) envText.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);

        const int rc = ::posix_spawn(&pid_, ZAVRI_MCP_BINARY, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        if (rc != 0) throw std::runtime_error(std::string("posix_spawn failed: ") + std::strerror(rc));
    }

    ~McpProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {stdin_, stdout_, stderr_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    McpProcess(const McpProcess&) = delete;
    McpProcess& operator=(const McpProcess&) = delete;

    pid_t pid() const { return pid_; }

    // False once the child no longer reads its input (it has ended).
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }
    bool send(std::string_view line) { return write(std::string(line) + "\n"); }
    bool sendMessage(const json& message) { return send(message.dump()); }

    std::optional<std::string> readLine(int ms = kTimeoutMs) { return readLineFrom(stdout_, outBuffer_, ms); }
    std::optional<std::string> readErrorLine(int ms = kTimeoutMs) { return readLineFrom(stderr_, errBuffer_, ms); }

    // The next reply, parsed; a test failure when none comes.
    json reply() {
        auto line = readLine();
        EXPECT_TRUE(line) << "no reply line";
        if (!line) return json();
        EXPECT_TRUE(json::accept(*line)) << *line;
        return json::accept(*line) ? json::parse(*line) : json(*line);
    }

    // Sends a request and returns its reply.
    json request(const json& message) {
        sendMessage(message);
        return reply();
    }

    // SIGKILL, as a crash or a client that gives up would; waits for the child to end.
    void kill() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            exited_ = true;
        }
    }

    void closeStdin() {
        ::close(stdin_);
        stdin_ = -1;
    }
    void closeStdout() {
        ::close(stdout_);
        stdout_ = -1;
    }

    // The wait status once the child has ended, or none after the timeout.
    std::optional<int> waitForExit(int ms = kTimeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < deadline) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return std::nullopt;
    }

    // Closes the input and expects a clean exit with status 0.
    void finish() {
        closeStdin();
        const auto status = waitForExit();
        ASSERT_TRUE(status) << "zavri-mcp did not end after its input closed";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }

    // Everything left on a stream after the child has ended.
    std::string restOfStdout() { return drain(stdout_, outBuffer_); }
    std::string restOfStderr() { return drain(stderr_, errBuffer_); }

private:
    static std::optional<std::string> readLineFrom(int fd, std::string& buffer, int ms) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (auto nl = buffer.find('\n'); nl != std::string::npos) {
                std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return std::nullopt;
            pollfd p{fd, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt; // end of stream without a full line
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }

    static std::string drain(int fd, std::string& buffer) {
        std::string all = std::move(buffer);
        buffer.clear();
        char chunk[65536];
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, kTimeoutMs) <= 0) break;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            all.append(chunk, static_cast<size_t>(n));
        }
        return all;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    int stdin_ = -1, stdout_ = -1, stderr_ = -1;
    std::string outBuffer_, errBuffer_;
};

json call(int64_t id, const std::string& tool, const json& arguments) {
    return {{"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", {{"name", tool}, {"arguments", arguments}}}};
}

json method(const json& id, const std::string& name) { return {{"jsonrpc", "2.0"}, {"id", id}, {"method", name}}; }

// The parsed result text of a successful tool reply.
json resultBody(const json& reply) {
    EXPECT_TRUE(reply.contains("result")) << reply.dump();
    if (!reply.contains("result")) return json();
    EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
    return json::parse(reply["result"]["content"][0]["text"].get<std::string>());
}

std::string errorText(const json& reply) {
    EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
    return reply["result"]["content"][0]["text"].get<std::string>();
}

void expectParseError(const json& reply) {
    EXPECT_EQ(reply["id"], nullptr) << reply.dump();
    EXPECT_EQ(reply["error"]["code"], -32700) << reply.dump();
    EXPECT_TRUE(reply["error"]["message"].get<std::string>().starts_with("Parse error: ")) << reply.dump();
}

class ZavriMcpTest : public ::testing::Test {
protected:
    Testing::TempDir dir;
    std::string storePath = (dir / "store" / "memory.sqlite").string();
    std::string defaultStorePath = (dir / "xdg" / "Zavri" / "memory.sqlite").string();
    // The children's working folder, where relative store paths land.
    std::filesystem::path work = [this] {
        std::filesystem::create_directories(dir / "work");
        return dir / "work";
    }();

    std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) const {
        std::map<std::string, std::string> env{
            {"HOME", (dir / "home").string()},
            {"XDG_DATA_HOME", (dir / "xdg").string()},
            {"PATH", "/usr/bin:/bin"},
        };
        for (auto& [k, v] : extra) env[k] = v;
        return env;
    }

    std::unique_ptr<McpProcess> start(std::vector<std::string> arguments,
                                      std::map<std::string, std::string> extra = {}) {
        return std::make_unique<McpProcess>(arguments, environment(std::move(extra)), work);
    }

    static std::string readyLine(const std::string& path) { return "[zavri-mcp] Ready on stdio (db: " + path + ")"; }

    static int64_t nodeCount(McpProcess& process) {
        return resultBody(process.request(call(900, "zavri_stats", json::object())))["nodeCount"].get<int64_t>();
    }
};

TEST_F(ZavriMcpTest, ServesAWholeSessionInRequestOrder) {
    auto mcp = start({"--db", storePath});
    EXPECT_EQ(mcp->readErrorLine(), readyLine(storePath));

    const json init = mcp->request(method(1, "initialize"));
    EXPECT_EQ(init["result"]["serverInfo"]["name"], "zavri-mac");
    EXPECT_EQ(init["result"]["protocolVersion"], "2024-11-05");
    // The notification gets no line: the next line is the ping's reply.
    mcp->sendMessage(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    EXPECT_EQ(mcp->request(method("p", "ping")), json::parse(R"({"jsonrpc":"2.0","id":"p","result":{}})"));

    const json tools = mcp->request(method(2, "tools/list"))["result"]["tools"];
    std::vector<std::string> names;
    for (const auto& t : tools) names.push_back(t["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"zavri_query", "zavri_remember", "zavri_supersede", "zavri_node",
                                               "zavri_stats"}));

    const json remembered = resultBody(
        mcp->request(call(3, "zavri_remember",
                          {{"label", "Queue retries"},
                           {"summary", "Retry with backoff"},
                           {"content", "Jobs retry three times with\nexponential backoff."},
                           {"layer", "l2"},
                           {"citations", {"docs/queue.md"}},
                           {"agent", "claude-code"}})));
    const std::string id = remembered["node"]["id"];
    EXPECT_EQ(remembered["node"]["layer"], "L2");
    EXPECT_EQ(remembered["node"]["kind"], "module");

    const json node = resultBody(mcp->request(call(4, "zavri_node", {{"id", id}})));
    EXPECT_EQ(node["content"], "Jobs retry three times with\nexponential backoff.");
    EXPECT_EQ(node["citations"], json::array({"docs/queue.md"}));

    const json next = resultBody(mcp->request(call(5, "zavri_supersede",
                                                   {{"old_id", id},
                                                    {"label", "Queue retries v2"},
                                                    {"summary", "Retry five times"},
                                                    {"content", "Jobs retry five times."}})));
    EXPECT_EQ(next["revision"], 2);
    EXPECT_EQ(next["citations"], json::array({"docs/queue.md"}));

    const json answer = resultBody(
        mcp->request(call(6, "zavri_query", {{"query", "queue retry backoff"}, {"max_tokens", 500}})));
    EXPECT_EQ(answer["maxTokens"], 500);
    ASSERT_FALSE(answer["hits"].empty());
    EXPECT_EQ(answer["hits"][0]["node"]["id"], next["id"]);
    EXPECT_NE(answer["assembledContext"].get<std::string>().find("Queue retries v2"), std::string::npos);

    const json stats = resultBody(mcp->request(call(7, "zavri_stats", json::object())));
    EXPECT_EQ(stats["nodeCount"], 2);
    EXPECT_EQ(stats["totalQueries"], 1);
    EXPECT_EQ(stats["serverPort"], 7370);
    EXPECT_EQ(stats["dbPath"], storePath);

    mcp->finish();
    EXPECT_EQ(mcp->restOfStdout(), "");
    // Nothing is logged per request: the ready line was the only diagnostic.
    EXPECT_EQ(mcp->restOfStderr(), "");

    // The "mcp" events of this program are in the store, under the calling agent
    // or the transport name.
    VirerIruzorav store(storePath);
    std::multiset<std::string> agents;
    for (const auto& e : store.recentActivity(500)) {
        if (e.action == "mcp") agents.insert(e.agent + " " + e.detail);
    }
    EXPECT_EQ(agents,
              (std::multiset<std::string>{"claude-code tools/call zavri_remember", "stdio-mcp tools/call zavri_node",
                                          "stdio-mcp tools/call zavri_supersede", "stdio-mcp tools/call zavri_query",
                                          "stdio-mcp tools/call zavri_stats"}));
}

TEST_F(ZavriMcpTest, ToolAndProtocolErrorsKeepTheServerRunning) {
    auto mcp = start({"--db", storePath});
    EXPECT_EQ(errorText(mcp->request(call(1, "zavri_node", {{"id", "mem-none"}}))), "Node not found: mem-none");
    EXPECT_EQ(errorText(mcp->request(call(
                  2, "zavri_supersede", {{"old_id", "mem-none"}, {"label", "a"}, {"summary", "b"}, {"content", "c"}}))),
              "Error: Memory node not found: mem-none");
    const json missing = mcp->request(call(3, "zavri_remember", {{"label", "a"}}));
    EXPECT_EQ(missing["error"]["code"], -32602);
    EXPECT_EQ(missing["error"]["message"], "zavri_remember requires 'label', 'summary', and 'content'");
    const json unknownTool = mcp->request(call(4, "zavri_delete", json::object()));
    EXPECT_EQ(unknownTool["error"]["message"], "Unknown MCP tool: zavri_delete");
    const json unknownMethod = mcp->request(method(5, "resources/list"));
    EXPECT_EQ(unknownMethod["error"]["code"], -32601);
    EXPECT_EQ(unknownMethod["error"]["message"], "Method not found: resources/list");
    EXPECT_EQ(nodeCount(*mcp), 0);
    mcp->finish();
}

TEST_F(ZavriMcpTest, FramingOfInputLines) {
    auto mcp = start({"--db", storePath});
    // Lines that get no reply at all, each followed by a ping whose reply must be next.
    const std::string silent[] = {
        "",
        "   \t  ",
        "\r",
        R"({"jsonrpc":"2.0","method":"ping"})",
        R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":3,"method":"notifications/progress"})",
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"zavri_remember","arguments":{"label":"a","summary":"b","content":"c"}}})",
    };
    int64_t id = 100;
    for (const auto& line : silent) {
        SCOPED_TRACE(line);
        mcp->send(line);
        EXPECT_EQ(mcp->request(method(++id, "ping"))["id"], id);
    }

    // Spaces around a message and a CR LF ending are served like the bare message.
    mcp->write("  \t{\"jsonrpc\":\"2.0\",\"id\":\"s\",\"method\":\"ping\"}   \n");
    EXPECT_EQ(mcp->reply()["id"], "s");
    mcp->write("{\"jsonrpc\":\"2.0\",\"id\":\"crlf\",\"method\":\"ping\"}\r\n");
    EXPECT_EQ(mcp->reply(), json::parse(R"({"jsonrpc":"2.0","id":"crlf","result":{}})"));

    // Lines that are not a readable request: one -32700 reply each, serving goes on.
    const std::string garbage[] = {
        "not json",
        R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
        R"({"jsonrpc":"2.0","id":1,"method":5})",
        "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\xff\"}",
        "\xc3\x28\xa0\xa1",
        std::string("{\"id\":1,\0\"method\":\"ping\"}", 25),
        // Arguments nested far too deeply to be read safely.
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"zavri_stats","arguments":{"port":)" +
            std::string(100000, '[') + std::string(100000, ']') + "}}}",
    };
    for (const auto& line : garbage) {
        SCOPED_TRACE(line);
        mcp->send(line);
        expectParseError(mcp->reply());
    }
    // A request spread over two lines: each fragment is refused on its own.
    mcp->write("{\"jsonrpc\":\"2.0\",\"id\":9,\n\"method\":\"ping\"}\n");
    expectParseError(mcp->reply());
    expectParseError(mcp->reply());

    // The remember without an id above ran no tool.
    EXPECT_EQ(nodeCount(*mcp), 0);

    // A reply is one line even when the tool's text holds line feeds, and a long line
    // is read whole.
    const std::string longContent(1 << 20, 'x');
    const json big = resultBody(
        mcp->request(call(7, "zavri_remember", {{"label", "big\nlabel"}, {"summary", "s"}, {"content", longContent}})));
    EXPECT_EQ(big["node"]["content"].get<std::string>().size(), longContent.size());

    // A last line without a line feed is still served before the exit.
    mcp->write(R"({"jsonrpc":"2.0","id":"last","method":"ping"})");
    mcp->closeStdin();
    EXPECT_EQ(mcp->reply()["id"], "last");
    const auto status = mcp->waitForExit();
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

// The most memory the child has held, from its status file (VmHWM, in KiB).
int64_t peakResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
    return -1;
}

// A line longer than a message may be is refused with one error, without being held in memory,
// and the session goes on; a line of exactly the limit is served.
TEST_F(ZavriMcpTest, ALineLongerThanAMessageIsRefusedWithoutHoldingIt) {
    constexpr size_t kLimit = 4'259'840;
    auto mcp = start({"--db", storePath});
    auto expectTooLong = [](const json& reply) {
        EXPECT_EQ(reply["id"], nullptr);
        EXPECT_EQ(reply["error"]["code"], -32600);
        EXPECT_EQ(reply["error"]["message"], "Invalid Request: message longer than 4259840 bytes");
    };

    const std::string ping = R"({"jsonrpc":"2.0","id":"edge","method":"ping"})";
    mcp->send(ping + std::string(kLimit - ping.size(), ' ')); // trailing spaces are trimmed
    EXPECT_EQ(mcp->reply()["id"], "edge");
    mcp->send(ping + std::string(kLimit - ping.size() + 1, ' '));
    expectTooLong(mcp->reply());
    EXPECT_EQ(mcp->request(method(1, "ping"))["id"], 1);

    // A query of 100 MB: refused as it streams past, stored nowhere.
    const int64_t before = peakResidentKiB(mcp->pid());
    const std::string head =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"zavri_query","arguments":{"query":")";
    mcp->write(head);
    const std::string block(1 << 20, 'q');
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(mcp->write(block));
    mcp->write("\"}}}\n");
    expectTooLong(mcp->reply());
    const int64_t after = peakResidentKiB(mcp->pid());
    ASSERT_GT(before, 0);
    EXPECT_LT(after - before, 16 * 1024) << "peak resident grew from " << before << " KiB to " << after << " KiB";
    EXPECT_EQ(resultBody(mcp->request(call(3, "zavri_stats", json::object())))["totalQueries"], 0);
    mcp->finish();
}

TEST_F(ZavriMcpTest, StorePathFromArgumentsAndEnvironment) {
    const std::string envPath = (dir / "env" / "memory.sqlite").string();
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> env;
        std::string expectedPath;
        int64_t expectedNodes; // 15: the starter workspace was written
    };
    const Case cases[] = {
        {"--db path", {"--db", storePath}, {}, storePath, 0},
        {"--db wins over the environment", {"--db", storePath}, {{"ZAVRI_DB_PATH", envPath}}, storePath, 0},
        {"--db as the last argument is ignored", {"--verbose", "--db"}, {{"ZAVRI_DB_PATH", envPath}}, envPath, 0},
        {"other arguments are ignored", {"--port", "1", "serve"}, {{"ZAVRI_DB_PATH", envPath}}, envPath, 0},
        {"the first --db counts and takes any text", {"--db", "--db", storePath}, {}, "--db", 0},
        {"--db :memory:", {"--db", ":memory:"}, {}, ":memory:", 0},
        {"environment path", {}, {{"ZAVRI_DB_PATH", envPath}}, envPath, 0},
        {"empty environment path counts as unset", {}, {{"ZAVRI_DB_PATH", ""}}, defaultStorePath, 15},
        {"default location", {}, {}, defaultStorePath, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mcp = start(c.arguments, c.env);
        EXPECT_EQ(mcp->readErrorLine(), readyLine(c.expectedPath));
        EXPECT_EQ(nodeCount(*mcp), c.expectedNodes);
        mcp->finish();
    }
    // The relative path "--db" was opened in the working folder.
    EXPECT_TRUE(std::filesystem::exists(work / "--db"));
}

// "--db" followed by an empty argument opens the empty path (SQLite's private
// temporary database): no fallback to the environment, no seeding. Its activity is kept
// in that database too, where the statistics count it, and the ready line stays the only
// thing said.
TEST_F(ZavriMcpTest, EmptyDbArgumentIsUsedAsThePath) {
    auto mcp = start({"--db", ""}, {{"ZAVRI_DB_PATH", (dir / "env" / "memory.sqlite").string()}});
    EXPECT_EQ(mcp->readErrorLine(), readyLine(""));
    EXPECT_EQ(nodeCount(*mcp), 0);
    resultBody(mcp->request(call(2, "zavri_query", {{"query", "how are retries configured"}})));
    resultBody(mcp->request(call(3, "zavri_query", {{"query", "where is the budget"}})));
    EXPECT_EQ(resultBody(mcp->request(call(4, "zavri_stats", json::object())))["totalQueries"], 2);
    mcp->finish();
    EXPECT_EQ(mcp->restOfStderr(), "");
}

TEST_F(ZavriMcpTest, ProgramNameIsSearchedForDbToo) {
    McpProcess mcp({storePath}, environment(), work, std::string("--db"));
    EXPECT_EQ(mcp.readErrorLine(), readyLine(storePath));
    mcp.finish();
}

TEST_F(ZavriMcpTest, DefaultStoreIsSeededOnlyOnce) {
    {
        auto mcp = start({});
        EXPECT_EQ(nodeCount(*mcp), 15);
        resultBody(mcp->request(call(1, "zavri_remember", {{"label", "a"}, {"summary", "b"}, {"content", "c"}})));
        mcp->finish();
    }
    auto again = start({});
    EXPECT_EQ(nodeCount(*again), 16);
    again->finish();
}

TEST_F(ZavriMcpTest, AStarterWorkspaceThatCannotBeWrittenIsReportedAndServingGoesOn) {
    // The default store exists, empty, and refuses every new node.
    { VirerIruzorav created(defaultStorePath); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(defaultStorePath.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_nodes BEFORE INSERT ON nodes "
                           "BEGIN SELECT RAISE(ABORT, 'nodes are refused here'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto mcp = start({});
    const auto diagnostic = mcp->readErrorLine();
    ASSERT_TRUE(diagnostic);
    EXPECT_TRUE(diagnostic->starts_with("[zavri-mcp] Could not write the starter workspace: ")) << *diagnostic;
    EXPECT_NE(diagnostic->find("nodes are refused here"), std::string::npos) << *diagnostic;
    EXPECT_EQ(mcp->readErrorLine(), readyLine(defaultStorePath));
    EXPECT_EQ(nodeCount(*mcp), 0);
    mcp->finish();
    EXPECT_EQ(mcp->restOfStderr(), "");
}

TEST_F(ZavriMcpTest, ReportedPortFromEnvironment) {
    struct Case {
        std::optional<std::string> value;
        int expected;
    };
    const Case cases[] = {
        {"8080", 8080},       {"+8080", 8080}, {"-0", 0},    {"0", 0},      {"65535", 65535},
        {"007", 7},           {"65536", 7370}, {"-1", 7370}, {"80a", 7370}, {" 8080", 7370},
        {"80 ", 7370},        {"", 7370},      {"+", 7370},  {"+-1", 7370}, {"99999999999999999999", 7370},
        {std::nullopt, 7370},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        std::map<std::string, std::string> env;
        if (c.value) env["ZAVRI_HTTP_PORT"] = *c.value;
        auto mcp = start({"--db", ":memory:"}, env);
        // The ready line comes first, whatever the value: one not taken is not told.
        EXPECT_EQ(mcp->readErrorLine(), readyLine(":memory:"));
        const json stats = resultBody(mcp->request(call(1, "zavri_stats", json::object())));
        EXPECT_EQ(stats["serverPort"], c.expected);
        // A port given by the caller still wins.
        EXPECT_EQ(resultBody(mcp->request(call(2, "zavri_stats", {{"port", 9}})))["serverPort"], 9);
        mcp->finish();
        EXPECT_EQ(mcp->restOfStderr(), "");
    }
}

TEST_F(ZavriMcpTest, StoreThatCannotBeOpenedEndsWithStatusOne) {
    const auto blocker = dir.write("blocker", "a file, not a folder");
    struct Case {
        std::string path;
        std::string messageStart;
    };
    const Case cases[] = {
        // The folder cannot be created below a regular file.
        {(blocker / "memory.sqlite").string(), "[zavri-mcp] Fatal error: "},
        // A folder is no database.
        {dir.path().string(), "[zavri-mcp] Fatal error: Failed to open Zavri database: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto mcp = start({"--db", c.path});
        mcp->send(method(1, "ping").dump());
        const auto status = mcp->waitForExit();
        ASSERT_TRUE(status);
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        EXPECT_EQ(mcp->restOfStdout(), "");
        const std::string diagnostics = mcp->restOfStderr();
        EXPECT_TRUE(diagnostics.starts_with(c.messageStart)) << diagnostics;
        EXPECT_EQ(diagnostics.find("Ready"), std::string::npos);
        EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1) << diagnostics;
    }
}

TEST_F(ZavriMcpTest, ClosedOutputEndsTheProgramWithoutHangingOrCrashing) {
    auto mcp = start({"--db", storePath});
    EXPECT_TRUE(mcp->readErrorLine());
    EXPECT_EQ(mcp->request(method(1, "ping"))["id"], 1);
    mcp->closeStdout();
    // Input stays open: only the failed write can end the program.
    for (int i = 0; i < 3; ++i) mcp->send(method(i + 2, "ping").dump());
    const auto status = mcp->waitForExit();
    ASSERT_TRUE(status) << "zavri-mcp hung after its output was closed";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(mcp->restOfStderr(), "");
}

TEST_F(ZavriMcpTest, TwoProcessesWritingToOneStoreLoseNothing) {
    constexpr int kPerProcess = 150;
    // The second starts once the first has created the store (see below for both
    // starting at once on a new file).
    auto first = start({"--db", storePath});
    ASSERT_EQ(first->readErrorLine(), readyLine(storePath));
    auto second = start({"--db", storePath});
    ASSERT_EQ(second->readErrorLine(), readyLine(storePath));

    auto drive = [](McpProcess* mcp, const std::string& agent, std::vector<std::string>* ids, int* failures) {
        for (int i = 0; i < kPerProcess; ++i) {
            const json reply = mcp->request(call(i, "zavri_remember",
                                                 {{"label", agent + " memory " + std::to_string(i)},
                                                  {"summary", "s"},
                                                  {"content", "written by " + agent},
                                                  {"agent", agent}}));
            if (!reply.contains("result") || reply["result"]["isError"] != false || reply["id"] != i) {
                ++*failures;
                continue;
            }
            ids->push_back(json::parse(reply["result"]["content"][0]["text"].get<std::string>())["node"]["id"]);
        }
    };
    std::vector<std::string> firstIds, secondIds;
    int firstFailures = 0, secondFailures = 0;
    std::thread a(drive, first.get(), "agent-a", &firstIds, &firstFailures);
    std::thread b(drive, second.get(), "agent-b", &secondIds, &secondFailures);
    a.join();
    b.join();
    EXPECT_EQ(firstFailures, 0);
    EXPECT_EQ(secondFailures, 0);
    first->finish();
    second->finish();

    VirerIruzorav store(storePath);
    const auto nodes = store.allNodes(std::nullopt, true);
    EXPECT_EQ(nodes.size(), 2u * kPerProcess);
    std::set<std::string> stored;
    for (const auto& n : nodes) stored.insert(n.id);
    for (const auto& ids : {firstIds, secondIds}) {
        for (const auto& id : ids) EXPECT_TRUE(stored.contains(id)) << id;
    }
    EXPECT_EQ(store.stats(0).nodeCount, 2 * kPerProcess);

    // Every activity row of both processes is there too.
    std::map<std::string, int> actions;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT action || '/' || agent, COUNT(*) FROM activity GROUP BY 1;", -1,
                                 &statement, nullptr),
              SQLITE_OK);
    while (sqlite3_step(statement) == SQLITE_ROW) {
        actions[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] = sqlite3_column_int(statement, 1);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    EXPECT_EQ(actions, (std::map<std::string, int>{{"mcp/agent-a", kPerProcess},
                                                   {"mcp/agent-b", kPerProcess},
                                                   {"remember/agent-a", kPerProcess},
                                                   {"remember/agent-b", kPerProcess}}));
}

// Two clients starting zavri-mcp at the same moment on a store file that does not
// exist yet must both come up: the store's opening waits for the other process while
// it switches the new file to write-ahead logging.
TEST_F(ZavriMcpTest, TwoProcessesCreatingOneStoreAtOnceBothStart) {
    for (int round = 0; round < 20; ++round) {
        const std::string path = (dir / ("fresh-" + std::to_string(round)) / "memory.sqlite").string();
        auto first = start({"--db", path});
        auto second = start({"--db", path});
        EXPECT_EQ(first->readErrorLine(), readyLine(path));
        EXPECT_EQ(second->readErrorLine(), readyLine(path));
    }
}

// A process killed at any moment leaves every remembered node with its "remember" event, and
// every remember it acknowledged stored.
TEST_F(ZavriMcpTest, KilledWriterLeavesEveryWriteWholeOrAbsent) {
    constexpr int kRequests = 150;
    std::set<std::string> acknowledged;
    for (int round = 0; round < 30; ++round) {
        auto mcp = start({"--db", storePath});
        ASSERT_EQ(mcp->readErrorLine(), readyLine(storePath));
        // Replies are read as they come, so the program never waits for its output to be
        // read and is killed in the middle of its work.
        std::vector<std::string> replies;
        std::thread reader([&] {
            while (auto line = mcp->readLine()) replies.push_back(*line);
        });
        std::string batch;
        for (int i = 0; i < kRequests; ++i)
            batch += call(i, "zavri_remember",
                          {{"label", "round " + std::to_string(round) + " note " + std::to_string(i)},
                           {"summary", "s"},
                           {"content", "c"},
                           {"agent", "killer"}})
                         .dump() +
                     "\n";
        mcp->write(batch);
        // A different moment each round; whatever the moment, the store must be consistent.
        std::this_thread::sleep_for(std::chrono::microseconds(500 * round));
        mcp->kill();
        reader.join();
        for (const auto& line : replies)
            acknowledged.insert(resultBody(json::parse(line))["node"]["id"].get<std::string>());
    }

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(storePath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto scalar = [db](const char* sql) {
        sqlite3_stmt* statement = nullptr;
        int64_t value = -1;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
        return value;
    };
    // A "remember" event names its node as its only target.
    const char* rememberOf =
        "SELECT COUNT(*) FROM activity a WHERE a.action = 'remember' AND "
        "a.target_node_ids_json = '[\"' || n.id || '\"]'";
    EXPECT_EQ(scalar((std::string("SELECT COUNT(*) FROM nodes n WHERE (") + rememberOf + ") != 1;").c_str()), 0)
        << "nodes without exactly one remember event";
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM activity WHERE action = 'remember';"),
              scalar("SELECT COUNT(*) FROM nodes;"));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM nodes;"), scalar("SELECT COUNT(*) FROM nodes_fts;"));
    sqlite3_close(db);

    VirerIruzorav store(storePath);
    for (const auto& id : acknowledged) EXPECT_TRUE(store.node(id)) << id;
}

// ---------------------------------------------------------------------------
// Credentials never reach the disk

// One credential of every form the scanner knows, each carrying `tag` (three upper-case
// letters or digits) so that a leak shows which field it came from. `secret` is a piece of
// the credential without slashes, so it is found even inside JSON text that escapes them.
struct PlantedCredential {
    std::string type;
    std::string text;
    std::string secret;
};

std::vector<PlantedCredential> credentialsTagged(const std::string& tag) {
    return {
        {"PEM_PRIVATE_KEY",
         "-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCpemBody" + tag + "\n-----END PRIVATE KEY-----",
         "pemBody" + tag},
        {"ANTHROPIC_KEY", "sk-ant-api03-anthropicBody" + tag + "_x-y", "anthropicBody" + tag},
        {"STRIPE_KEY", "sk_live_stripeBody" + tag + "0000", "stripeBody" + tag},
        {"OPENAI_KEY", "sk-proj-openaiBody" + tag + "abcdefghij", "openaiBody" + tag},
        {"GITHUB_TOKEN", "ghp_githubBody" + tag + "0123456789", "githubBody" + tag},
        {"AWS_ACCESS_KEY", "AKIAPLANTED" + tag + "ZZZZZZ", "PLANTED" + tag + "ZZZZZZ"},
        {"DATABASE_URL", "postgres://dbUser" + tag + ":dbPassword" + tag + "@db.internal:5432/prod",
         "dbPassword" + tag},
        {"JWT_TOKEN", "eyJhbGciOiJIUzI1NiJ9.eyJqwtClaims" + tag + ".jwtSignature" + tag + "abc", "jwtSignature" + tag},
    };
}

// Every credential form at once, separated by spaces, as an agent might paste them.
std::string plantedText(const std::string& tag) {
    std::string text = "pasted:";
    for (const auto& credential : credentialsTagged(tag)) text += " " + credential.text;
    return text + " end";
}

std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The credentials of `tags` found in `bytes`, as "type/tag" texts.
std::vector<std::string> leakedCredentials(const std::string& bytes, const std::vector<std::string>& tags) {
    std::vector<std::string> leaks;
    for (const auto& tag : tags) {
        for (const auto& credential : credentialsTagged(tag)) {
            if (bytes.find(credential.text) != std::string::npos || bytes.find(credential.secret) != std::string::npos)
                leaks.push_back(credential.type + "/" + tag);
        }
    }
    return leaks;
}

// Every text value of every table of a store, one after another.
std::string allStoredText(const std::string& path) {
    sqlite3* db = nullptr;
    std::string all;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return all;
    }
    std::vector<std::string> tables;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table';", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    for (const auto& table : tables) {
        if (sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\";").c_str(), -1, &statement, nullptr) != SQLITE_OK)
            continue; // the full-text table's own view of itself needs no second reading
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                if (const auto* text = sqlite3_column_blob(statement, column))
                    all.append(static_cast<const char*>(text),
                               static_cast<size_t>(sqlite3_column_bytes(statement, column)));
                all.push_back('\n');
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return all;
}

TEST_F(ZavriMcpTest, CredentialsInAnyStoredFieldNeverReachTheStoreFiles) {
    // Each stored field gets every credential form, tagged with the field's own code.
    const std::map<std::string, std::string> fields{
        {"RLA", "remember label"},    {"RSU", "remember summary"},  {"RCO", "remember content"},
        {"RKI", "remember kind"},     {"RPA", "remember path"},     {"RRE", "remember repository"},
        {"RCI", "remember citation"}, {"RAG", "remember agent"},    {"SLA", "supersede label"},
        {"SSU", "supersede summary"}, {"SCO", "supersede content"}, {"SCI", "supersede citation"},
        {"SAG", "supersede agent"},   {"QTX", "query text"},        {"QAG", "query agent"},
        {"NAG", "node agent"},        {"TAG", "stats agent"},
    };
    std::vector<std::string> tags;
    for (const auto& [tag, name] : fields) tags.push_back(tag);
    auto planted = [](const std::string& tag) { return plantedText(tag); };

    auto mcp = start({"--db", storePath});
    ASSERT_EQ(mcp->readErrorLine(), readyLine(storePath));

    const json remembered = resultBody(mcp->request(call(1, "zavri_remember",
                                                         {{"label", planted("RLA")},
                                                          {"summary", planted("RSU")},
                                                          {"content", planted("RCO")},
                                                          {"kind", planted("RKI")},
                                                          {"path", planted("RPA")},
                                                          {"repo_id", planted("RRE")},
                                                          {"citations", json::array({"docs/plain.md", planted("RCI")})},
                                                          {"agent", planted("RAG")}})));
    EXPECT_EQ(remembered["secret_scan"]["clean"], false);
    EXPECT_EQ(remembered["secret_scan"]["findings"].size(), 8u * 8u);
    const std::string id = remembered["node"]["id"];

    resultBody(mcp->request(call(2, "zavri_supersede",
                                 {{"old_id", id},
                                  {"label", planted("SLA")},
                                  {"summary", planted("SSU")},
                                  {"content", planted("SCO")},
                                  {"citations", json::array({planted("SCI")})},
                                  {"agent", planted("SAG")}})));
    resultBody(mcp->request(
        call(3, "zavri_query", {{"query", "why did " + planted("QTX") + " fail"}, {"agent", planted("QAG")}})));
    resultBody(mcp->request(call(4, "zavri_node", {{"id", id}, {"agent", planted("NAG")}})));
    resultBody(mcp->request(call(5, "zavri_stats", {{"agent", planted("TAG")}})));
    // One notice per write that redacted anything: remember, supersede and query, and the
    // "mcp" event of each of the five calls.
    EXPECT_EQ(resultBody(mcp->request(call(6, "zavri_stats", json::object())))["secretsBlocked"], 3 + 5);

    // While the program runs, the write-ahead log holds the writes as they were made.
    const std::filesystem::path wal = storePath + "-wal", shm = storePath + "-shm";
    ASSERT_TRUE(std::filesystem::exists(wal));
    EXPECT_GT(std::filesystem::file_size(wal), 0u);
    EXPECT_EQ(leakedCredentials(fileBytes(wal), tags), std::vector<std::string>{}) << "in the running -wal file";
    EXPECT_EQ(leakedCredentials(fileBytes(shm), tags), std::vector<std::string>{}) << "in the running -shm file";
    EXPECT_EQ(leakedCredentials(fileBytes(storePath), tags), std::vector<std::string>{}) << "in the running store";

    // Closing moves the log into the store file, and waits for the prepared index the query
    // asked for: made of the stored rows, it holds their texts as redacted.
    mcp->finish();
    const std::filesystem::path prepared = storePath + "-prepared";
    EXPECT_TRUE(std::filesystem::exists(prepared));
    for (const auto& path : {std::filesystem::path(storePath), wal, shm, prepared}) {
        if (std::filesystem::exists(path)) {
            EXPECT_EQ(leakedCredentials(fileBytes(path), tags), std::vector<std::string>{}) << "in " << path;
        }
    }
    const std::string stored = allStoredText(storePath);
    EXPECT_EQ(leakedCredentials(stored, tags), std::vector<std::string>{}) << "in the stored rows";
    // The texts are there, redacted: every form's marker shows in what was stored.
    for (const auto& credential : credentialsTagged("XXX"))
        EXPECT_NE(stored.find("[REDACTED:" + credential.type + "]"), std::string::npos) << credential.type;
}

} // namespace
} // namespace zavri
