// What an agent waits for from zavri-mcp, timed in the client as round trips of the
// JSON-RPC requests over stdio (and, beside it, the query's own time as the reply
// reports it), on copies of a given store:
//
//   warm        one long-lived process: the query median and 99th percentile after a
//               warm-up, then 100 rounds of a remember and a query right after it, then
//               questions naming snake_case identifiers beside the same with spaces (each
//               the median of three round trips; the ratio per pair), and 200 questions of
//               which one in ten names one (their median and 99th percentile);
//   sessions    fresh processes as agent sessions start them: the handshake, then 40
//               queries (one in ten naming a snake_case identifier) with a remember
//               before every fifth; per session the first, the
//               second, the slowest and the mean query, the time to exit, and the
//               process's memory at the end (RSS, PSS, private anonymous);
//   concurrent  eight processes on one store, each asking its questions with 100
//               remembers among them, and again with queries only.
//
// Each part starts on a fresh copy of the store (the remembers of one part never reach
// another) and first runs one whole session on it, unmeasured but for the sessions
// part, so that whatever a session leaves beside the store is there, as after any
// earlier session. Files that appear or change beside the store are reported with the
// request during which they did. Given two programs, every part runs them in turn,
// request by request or session by session, so that a change in the machine's load
// falls on both; each has its own copies.
//
//   McpSessionBenchmark STORE [ZAVRI_MCP [ZAVRI_MCP_2]] [--sessions N] [--questions N] [--pin]
//
// STORE is a store file (QueryBenchmark writes one of 30 or 60 repositories with
// ZAVRI_BENCH_STORE_COPY); ZAVRI_MCP defaults to this build's zavri-mcp. --sessions sets
// the number of measured sessions (5), --questions each concurrent process's questions
// (2,000), and --pin keeps each concurrent process on a processor of its own among those
// this program may use (run it under taskset on a quiet machine).
//
// A program of its own rather than a Google Benchmark: its figures are per session and
// per process, of processes run in turn, not of a loop repeated until the time is stable.

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <latch>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Support/McpChild.hpp"
#include "Support/ScratchDir.hpp"
#include "Support/VariedQueries.hpp"

using namespace zavri::Bench;
using json = nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// One agent session: queries, and a remember before every fifth of them.
constexpr int kSessionQueries = 40;
constexpr int kRememberEvery = 5;
// The long-lived process: queries before the warm figures are taken, the queries timed,
// and the rounds of a remember and a query.
constexpr int kWarmUpQueries = 40;
constexpr int kWarmQueries = 200;
constexpr int kWarmBlocks = 5;
constexpr int kWriteRounds = 100;
// Questions naming snake_case identifiers, each asked beside the same with spaces, and
// the round trips each is asked; the questions of the mix.
constexpr int kSnakeCasePairs = 24;
constexpr int kPairAsked = 3;
constexpr int kMixedQueries = 200;
// Concurrent agents on one store, and the notes each remembers among its questions.
constexpr int kConcurrentProcesses = 8;
constexpr int kConcurrentRemembers = 100;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- options

struct Options {
    fs::path store;
    std::vector<std::string> programs;
    int sessions = 5;
    int questions = 2000;
    bool pin = false;
};

[[noreturn]] void fail(const std::string& problem) {
    std::fprintf(stderr, "McpSessionBenchmark: %s\n", problem.c_str());
    std::fprintf(stderr,
                 "usage: McpSessionBenchmark STORE [ZAVRI_MCP [ZAVRI_MCP_2]] [--sessions N] [--questions N] [--pin]\n");
    std::exit(2);
}

int positiveNumber(const std::string& flag, const char* text) {
    char* end = nullptr;
    errno = 0;
    const long value = text ? std::strtol(text, &end, 10) : 0;
    if (!text || *text == '\0' || *end != '\0' || errno != 0 || value < 1 || value > 1000000)
        fail(flag + " needs a whole number from 1 to 1000000");
    return int(value);
}

Options parseOptions(int argc, char** argv) {
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--sessions") options.sessions = positiveNumber(argument, i + 1 < argc ? argv[++i] : nullptr);
        else if (argument == "--questions")
            options.questions = positiveNumber(argument, i + 1 < argc ? argv[++i] : nullptr);
        else if (argument == "--pin") options.pin = true;
        else if (argument.rfind("--", 0) == 0) fail("unknown option " + argument);
        else positional.push_back(argument);
    }
    if (positional.empty()) fail("no store given");
    if (positional.size() > 3) fail("at most two zavri-mcp programs can be compared");
    options.store = positional[0];
    options.programs.assign(positional.begin() + 1, positional.end());
    if (options.programs.empty()) options.programs.push_back(ZAVRI_MCP_BINARY);
    for (const std::string& program : options.programs)
        if (::access(program.c_str(), X_OK) != 0) fail(program + " is not an executable program");
    return options;
}

// ---- the store and its copies

// The number of nodes of a store file, or an error naming what is wrong with it.
int64_t countNodes(const fs::path& store) {
    if (!fs::is_regular_file(store)) throw std::runtime_error(store.string() + " is not a file");
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    int64_t nodes = -1;
    if (sqlite3_open_v2(store.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM nodes;", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        nodes = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (nodes < 0) throw std::runtime_error(store.string() + " is not a Zavri store (it has no readable nodes table)");
    return nodes;
}

// A copy of the store in a folder of its own: what a part's remembers and its program's
// files beside the store land in. SQLite's backup copies what the store's write-ahead log
// holds too.
struct StoreCopy {
    fs::path folder;
    fs::path store;
    fs::path errorLog;

    StoreCopy(const fs::path& source, const fs::path& into) : folder(into) {
        fs::create_directories(folder);
        store = folder / "memory.sqlite";
        errorLog = folder / "zavri-mcp.stderr";
        sqlite3* from = nullptr;
        sqlite3* to = nullptr;
        int rc = sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READONLY, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_open_v2(store.c_str(), &to, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
            rc = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(to);
            if (backup) sqlite3_backup_finish(backup);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        const std::string message = to ? sqlite3_errmsg(to) : "";
        sqlite3_close(from);
        sqlite3_close(to);
        if (rc != SQLITE_OK) throw std::runtime_error("cannot copy the store into " + folder.string() + ": " + message);
    }

    // The tail of what the programs run on this copy wrote to standard error.
    std::string errorTail() const {
        std::ifstream in(errorLog);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
    }
};

// The files beside the store other than SQLite's own and the error log: what a program
// keeps next to the store, noticed when they appear or change.
class FilesBeside {
public:
    explicit FilesBeside(const StoreCopy& copy) : copy_(copy) { seen_ = list(); }

    // The names of the files that appeared or changed since the last look.
    std::vector<std::string> changed() {
        std::map<std::string, Stamp> now = list();
        std::vector<std::string> names;
        for (const auto& [name, stamp] : now) {
            auto before = seen_.find(name);
            if (before == seen_.end() || !(before->second == stamp)) names.push_back(name);
        }
        seen_ = std::move(now);
        return names;
    }

    // Each file with its size in bytes.
    std::vector<std::pair<std::string, uintmax_t>> sizes() const {
        std::vector<std::pair<std::string, uintmax_t>> all;
        for (const auto& [name, stamp] : list()) all.emplace_back(name, stamp.size);
        return all;
    }

private:
    struct Stamp {
        uintmax_t size;
        int64_t modifiedNs;
        ino_t inode;
        bool operator==(const Stamp&) const = default;
    };

    std::map<std::string, Stamp> list() const {
        std::map<std::string, Stamp> files;
        const std::string storeName = copy_.store.filename().string();
        for (const auto& entry : fs::directory_iterator(copy_.folder)) {
            const std::string name = entry.path().filename().string();
            if (name == copy_.errorLog.filename().string() || name == storeName || name == storeName + "-wal" ||
                name == storeName + "-shm" || name == storeName + "-journal")
                continue;
            struct stat info {};
            if (::stat(entry.path().c_str(), &info) != 0) continue;
            files[name] = {uintmax_t(info.st_size), int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                           info.st_ino};
        }
        return files;
    }

    const StoreCopy& copy_;
    std::map<std::string, Stamp> seen_;
};

// ---- memory of a process

struct Memory {
    double rss = kNone, pss = kNone, privateAnonymous = kNone; // MiB
};

// From /proc/PID/smaps_rollup. Its anonymous pages are private to the process: zavri-mcp
// is started afresh, not forked from a process it would share them with, so they are
// Private_Clean + Private_Dirty of its anonymous memory, without the mapped files.
Memory memoryOf(pid_t pid) {
    Memory memory;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    double kib = 0;
    std::string unit;
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        if (!(fields >> key >> kib)) continue;
        if (key == "Rss:") memory.rss = kib / 1024.0;
        else if (key == "Pss:") memory.pss = kib / 1024.0;
        else if (key == "Anonymous:") memory.privateAnonymous = kib / 1024.0;
    }
    return memory;
}

// ---- one client of zavri-mcp

struct QueryTime {
    double client = kNone; // the round trip, ms
    double server = kNone; // the elapsedMs the reply reports, when it does
};

// The words of remembered notes: decisions of the kind an agent records while it works.
json rememberArguments(uint32_t seed) {
    Generator g(seed);
    const std::string subject = g.identifier();
    return {
        {"label", "Decision: " + subject + " retries the " + g.word()},
        {"summary", "The " + g.word() + " " + g.word() + " retries the " + g.word() + " connection before it fails"},
        {"content", "We keep " + subject + " retrying the " + g.word() + " " + g.word() + " three times with a " +
                        g.word() + " timeout, because the " + g.word() + " " + g.word() +
                        " drops connections under load."},
        {"repo_id", "repo-bench" + std::to_string(seed % 10)},
        {"agent", "session-bench"}};
}

// One zavri-mcp process after the MCP handshake, asked as an agent asks it.
class Client {
public:
    Client(const std::string& program, const StoreCopy& copy)
        : copy_(copy),
          started_(Clock::now()),
          child_(program, copy.store.string(), copy.folder.string(), copy.errorLog.string()) {
        call(json{{"jsonrpc", "2.0"},
                  {"id", ++id_},
                  {"method", "initialize"},
                  {"params",
                   {{"protocolVersion", "2024-11-05"},
                    {"capabilities", json::object()},
                    {"clientInfo", {{"name", "session-bench"}, {"version", "1"}}}}}},
             "initialize");
        child_.send(json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump());
        handshakeMs = millisecondsSince(started_);
    }

    QueryTime query(const std::string& text) {
        const std::string line = toolCall("zavri_query", {{"query", text}, {"max_tokens", 1200}});
        const auto start = Clock::now();
        const std::string& reply = roundTrip(line);
        QueryTime time;
        time.client = millisecondsSince(start);
        const json result = resultOf(reply, "zavri_query");
        const json answer = json::parse(result["content"][0].value("text", ""), nullptr, false);
        if (answer.is_object() && answer.contains("elapsedMs") && answer["elapsedMs"].is_number())
            time.server = answer["elapsedMs"].get<double>();
        return time;
    }

    double remember(uint32_t seed) {
        const std::string line = toolCall("zavri_remember", rememberArguments(seed));
        const auto start = Clock::now();
        const std::string& reply = roundTrip(line);
        const double ms = millisecondsSince(start);
        resultOf(reply, "zavri_remember");
        return ms;
    }

    pid_t pid() const { return child_.pid(); }
    void pin(int cpu) { child_.pin(cpu); }

    // Closes the session and returns how long the process took to end.
    double finish() {
        const auto start = Clock::now();
        const int status = child_.finish();
        const double ms = millisecondsSince(start);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            throw std::runtime_error("zavri-mcp ended with status " + std::to_string(status) + "\n" +
                                     copy_.errorTail());
        return ms;
    }

    double handshakeMs = 0;

private:
    std::string toolCall(const char* tool, json arguments) {
        return json{{"jsonrpc", "2.0"},
                    {"id", ++id_},
                    {"method", "tools/call"},
                    {"params", {{"name", tool}, {"arguments", std::move(arguments)}}}}
            .dump();
    }

    const std::string& roundTrip(const std::string& line) {
        try {
            return child_.roundTrip(line);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + "\n" + copy_.errorTail());
        }
    }

    void call(const json& request, const char* what) { resultOf(roundTrip(request.dump()), what); }

    static json resultOf(const std::string& reply, const char* what) {
        json message = json::parse(reply, nullptr, false);
        if (!message.is_object()) throw std::runtime_error(std::string(what) + ": unreadable reply: " + reply);
        if (message.contains("error"))
            throw std::runtime_error(std::string(what) + " failed: " + message["error"].dump());
        json result = message.value("result", json::object());
        if (result.value("isError", false)) throw std::runtime_error(std::string(what) + " failed: " + result.dump());
        return result;
    }

    const StoreCopy& copy_;
    Clock::time_point started_;
    McpChild child_;
    int64_t id_ = 0;
};

// ---- figures

double percentile(std::vector<double> values, double fraction) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    if (values.empty()) return kNone;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(fraction * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// The middle value, or the mean of the two middle values of an even count.
double median(std::vector<double> values) {
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }), values.end());
    if (values.empty()) return kNone;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? kNone : sum / double(values.size());
}

struct Spread {
    double median = kNone, low = kNone, high = kNone;
};

Spread spreadOf(const std::vector<double>& values) {
    return {median(values), percentile(values, 0.0), percentile(values, 1.0)};
}

std::string milliseconds(double ms) {
    char text[32];
    if (std::isnan(ms)) return "-";
    if (ms < 10) std::snprintf(text, sizeof text, "%.2f", ms);
    else if (ms < 100) std::snprintf(text, sizeof text, "%.1f", ms);
    else std::snprintf(text, sizeof text, "%.0f", ms);
    return text;
}

// "median [lowest-highest]", and its multiple of the warm median when one is given.
std::string cell(const Spread& s, double warm = kNone) {
    std::string text = milliseconds(s.median);
    if (!std::isnan(s.low)) text += " [" + milliseconds(s.low) + "-" + milliseconds(s.high) + "]";
    if (!std::isnan(warm) && !std::isnan(s.median) && warm > 0) {
        char times[24];
        std::snprintf(times, sizeof times, " %.1fx", s.median / warm);
        text += times;
    }
    return text;
}

class Table {
public:
    explicit Table(size_t columns) : columns_(columns) {}
    void heading(const std::string& text) { rows_.push_back({text, {}}); }
    void row(const std::string& label, std::vector<std::string> cells) { rows_.push_back({label, std::move(cells)}); }
    // Prints the rows added since the last call.
    void print() {
        for (; printed_ < rows_.size(); ++printed_) {
            const auto& [label, cells] = rows_[printed_];
            if (cells.empty()) {
                std::printf("%s\n", label.c_str());
                continue;
            }
            std::printf("  %-30s", label.c_str());
            for (size_t c = 0; c < columns_; ++c) std::printf(" %-34s", c < cells.size() ? cells[c].c_str() : "");
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    size_t columns_;
    size_t printed_ = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> rows_;
};

// ---- the parts

struct Run {
    Options options;
    ScratchDir scratch{"zavri-session-bench"};
    int copies = 0;

    StoreCopy freshCopy(size_t program, const std::string& part) {
        return StoreCopy(options.store,
                         scratch.path() / (part + "-" + std::to_string(program) + "-" + std::to_string(++copies)));
    }
};

// One agent session on a copy: handshake, 40 queries with a remember before every fifth,
// memory at the end, exit.
struct SessionFigures {
    double handshake = kNone, exit = kNone;
    std::vector<QueryTime> queries;
    std::vector<double> remembers;
    Memory memory;
    // Each file beside the store that appeared or changed, with where and the time of
    // that request: "prepared.bin@q1(820)".
    std::vector<std::string> fileWrites;

    double clientOf(size_t i) const { return i < queries.size() ? queries[i].client : kNone; }
    std::vector<double> client() const {
        std::vector<double> all;
        for (const QueryTime& q : queries) all.push_back(q.client);
        return all;
    }
    std::vector<double> server() const {
        std::vector<double> all;
        for (const QueryTime& q : queries) all.push_back(q.server);
        return all;
    }
    size_t slowestAt() const {
        const auto all = client();
        return size_t(std::max_element(all.begin(), all.end()) - all.begin());
    }
};

SessionFigures runSession(const std::string& program, const StoreCopy& copy, uint32_t seed) {
    FilesBeside beside(copy);
    SessionFigures figures;
    // `when` is "start", "exit", or a request: "q7" the seventh query, "r10" the remember before the tenth.
    const auto noteWrites = [&](const char* when, int request, double ms) {
        char place[48];
        if (request > 0) std::snprintf(place, sizeof place, "@%s%d(%s)", when, request, milliseconds(ms).c_str());
        else std::snprintf(place, sizeof place, "@%s(%s)", when, milliseconds(ms).c_str());
        for (const std::string& name : beside.changed()) figures.fileWrites.push_back(name + place);
    };
    Client client(program, copy);
    figures.handshake = client.handshakeMs;
    noteWrites("start", 0, figures.handshake);
    const std::vector<std::string> questions = mixedQueries(seed, kSessionQueries);
    for (int i = 0; i < kSessionQueries; ++i) {
        if ((i + 1) % kRememberEvery == 0) {
            figures.remembers.push_back(client.remember(seed * 100 + uint32_t(i)));
            noteWrites("r", i + 1, figures.remembers.back());
        }
        figures.queries.push_back(client.query(questions[size_t(i)]));
        noteWrites("q", i + 1, figures.queries.back().client);
    }
    figures.memory = memoryOf(client.pid());
    figures.exit = client.finish();
    noteWrites("exit", 0, figures.exit);
    return figures;
}

// Sessions in turn over the programs, each on the copy of its program.
struct SessionsPart {
    std::vector<SessionFigures> first;                 // per program: the session on a copy without its files
    std::vector<std::vector<SessionFigures>> sessions; // per program
    std::vector<std::vector<std::pair<std::string, uintmax_t>>> filesAfter;
    std::vector<int64_t> nodesAfter;
};

SessionsPart runSessions(Run& run) {
    const size_t programs = run.options.programs.size();
    SessionsPart part;
    part.sessions.resize(programs);
    std::vector<StoreCopy> copies;
    for (size_t p = 0; p < programs; ++p) copies.push_back(run.freshCopy(p, "sessions"));
    for (size_t p = 0; p < programs; ++p) part.first.push_back(runSession(run.options.programs[p], copies[p], 1));
    for (int s = 0; s < run.options.sessions; ++s)
        for (size_t p = 0; p < programs; ++p)
            part.sessions[p].push_back(runSession(run.options.programs[p], copies[p], uint32_t(2 + s)));
    for (size_t p = 0; p < programs; ++p) {
        part.filesAfter.push_back(FilesBeside(copies[p]).sizes());
        part.nodesAfter.push_back(countNodes(copies[p].store));
    }
    return part;
}

// One long-lived process per program, asked in turn.
struct WarmPart {
    std::vector<std::vector<QueryTime>> warm;       // per program
    std::vector<std::vector<QueryTime>> afterWrite; // per program
    std::vector<std::vector<double>> remembers;     // per program
    // Per program, per pair: the median round trip of the snake_case question and of the
    // same with spaces; and the mixed questions.
    std::vector<std::vector<double>> snakeCase, spaced;
    std::vector<std::vector<QueryTime>> mixed;
};

WarmPart runWarm(Run& run) {
    const size_t programs = run.options.programs.size();
    std::vector<std::unique_ptr<StoreCopy>> copies;
    std::vector<std::unique_ptr<Client>> clients;
    for (size_t p = 0; p < programs; ++p) {
        copies.push_back(std::make_unique<StoreCopy>(run.freshCopy(p, "warm")));
        runSession(run.options.programs[p], *copies[p], 1);
        clients.push_back(std::make_unique<Client>(run.options.programs[p], *copies[p]));
    }
    const std::vector<std::string> questions = variedQueries(7, kWarmUpQueries + kWarmQueries + kWriteRounds);
    WarmPart part;
    part.warm.resize(programs);
    part.afterWrite.resize(programs);
    part.remembers.resize(programs);
    for (int i = 0; i < kWarmUpQueries; ++i)
        for (auto& client : clients) client->query(questions[size_t(i)]);
    for (int i = 0; i < kWarmQueries; ++i)
        for (size_t p = 0; p < programs; ++p)
            part.warm[p].push_back(clients[p]->query(questions[size_t(kWarmUpQueries + i)]));
    for (int i = 0; i < kWriteRounds; ++i)
        for (size_t p = 0; p < programs; ++p) {
            part.remembers[p].push_back(clients[p]->remember(9000 + uint32_t(i)));
            part.afterWrite[p].push_back(clients[p]->query(questions[size_t(kWarmUpQueries + kWarmQueries + i)]));
        }
    part.snakeCase.resize(programs);
    part.spaced.resize(programs);
    Generator g(4242);
    for (int i = 0; i < kSnakeCasePairs; ++i) {
        const std::string snake = snakeCaseQuestion(g);
        const std::string spaced = withSpaces(snake);
        for (size_t p = 0; p < programs; ++p) {
            std::vector<double> snakeTimes, spacedTimes;
            for (int k = 0; k < kPairAsked; ++k) {
                snakeTimes.push_back(clients[p]->query(snake).client);
                spacedTimes.push_back(clients[p]->query(spaced).client);
            }
            part.snakeCase[p].push_back(median(snakeTimes));
            part.spaced[p].push_back(median(spacedTimes));
        }
    }
    part.mixed.resize(programs);
    const std::vector<std::string> mixed = mixedQueries(31, kMixedQueries);
    for (const std::string& question : mixed)
        for (size_t p = 0; p < programs; ++p) part.mixed[p].push_back(clients[p]->query(question));
    for (auto& client : clients) client->finish();
    return part;
}

// Eight processes on one store, started together: every query's round trip of each.
struct ProcessTimes {
    std::vector<double> queries;
    std::vector<double> server;
    std::vector<double> remembers;
};

std::vector<ProcessTimes> runConcurrent(Run& run, size_t program, bool remembers, const std::vector<int>& cpus) {
    StoreCopy copy = run.freshCopy(program, remembers ? "concurrent" : "queries-only");
    runSession(run.options.programs[program], copy, 1);
    std::vector<std::unique_ptr<Client>> clients;
    for (int k = 0; k < kConcurrentProcesses; ++k) {
        clients.push_back(std::make_unique<Client>(run.options.programs[program], copy));
        if (!cpus.empty()) clients.back()->pin(cpus[size_t(k) % cpus.size()]);
    }
    const int questions = run.options.questions;
    const int rememberEvery = std::max(1, questions / kConcurrentRemembers);
    std::vector<ProcessTimes> times(kConcurrentProcesses);
    std::vector<std::string> problems(kConcurrentProcesses);
    std::latch go(1);
    std::vector<std::thread> threads;
    for (int k = 0; k < kConcurrentProcesses; ++k) {
        threads.emplace_back([&, k] {
            try {
                const std::vector<std::string> asked = variedQueries(uint32_t(100 + k), size_t(questions));
                go.wait();
                int remembered = 0;
                for (int i = 0; i < questions; ++i) {
                    if (remembers && remembered < kConcurrentRemembers && i % rememberEvery == rememberEvery - 1) {
                        times[size_t(k)].remembers.push_back(
                            clients[size_t(k)]->remember(uint32_t(20000 + k * 1000 + remembered)));
                        ++remembered;
                    }
                    const QueryTime t = clients[size_t(k)]->query(asked[size_t(i)]);
                    times[size_t(k)].queries.push_back(t.client);
                    times[size_t(k)].server.push_back(t.server);
                }
            } catch (const std::exception& e) {
                problems[size_t(k)] = e.what();
            }
        });
    }
    go.count_down();
    for (auto& thread : threads) thread.join();
    for (const std::string& problem : problems)
        if (!problem.empty()) throw std::runtime_error(problem);
    for (auto& client : clients) client->finish();
    return times;
}

// The processors this program may run on, in order.
std::vector<int> allowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::vector<double> clientTimes(const std::vector<QueryTime>& times) {
    std::vector<double> all;
    for (const QueryTime& t : times) all.push_back(t.client);
    return all;
}

std::vector<double> serverTimes(const std::vector<QueryTime>& times) {
    std::vector<double> all;
    for (const QueryTime& t : times) all.push_back(t.server);
    return all;
}

// The median of each block of the warm queries: the spread of the warm median.
Spread warmSpread(const std::vector<double>& times) {
    std::vector<double> blocks;
    const size_t size = times.size() / kWarmBlocks;
    for (size_t b = 0; b < kWarmBlocks && size > 0; ++b)
        blocks.push_back(
            median(std::vector<double>(times.begin() + long(b * size), times.begin() + long((b + 1) * size))));
    Spread s = spreadOf(blocks);
    s.median = median(times);
    return s;
}

int report(Run& run) {
    const Options& options = run.options;
    const size_t programs = options.programs.size();
    const int64_t nodes = countNodes(options.store);
    std::printf("store %s: %lld nodes, %.1f MiB; %u processors, load %s\n", options.store.c_str(),
                static_cast<long long>(nodes), double(fs::file_size(options.store)) / 1048576.0,
                std::thread::hardware_concurrency(), loadAverage().c_str());
    for (size_t p = 0; p < programs; ++p)
        std::printf("%c: %s\n", char('A' + p), fs::absolute(options.programs[p]).string().c_str());
    std::printf(
        "times in ms, round trips in the client; median [lowest-highest], and its multiple of the warm median\n\n");
    std::fflush(stdout);

    Table table(programs);
    const auto cells = [&](auto each) {
        std::vector<std::string> all;
        for (size_t p = 0; p < programs; ++p) all.push_back(each(p));
        return all;
    };

    // Warm, and queries right after a remember.
    const WarmPart warm = runWarm(run);
    std::vector<double> warmMedian(programs);
    for (size_t p = 0; p < programs; ++p) warmMedian[p] = median(clientTimes(warm.warm[p]));
    table.heading("long-lived process (" + std::to_string(kWarmQueries) + " queries after " +
                  std::to_string(kWarmUpQueries) + "; spread: medians of " + std::to_string(kWarmBlocks) + " blocks)");
    table.row("warm query median", cells([&](size_t p) { return cell(warmSpread(clientTimes(warm.warm[p]))); }));
    table.row("  server's own", cells([&](size_t p) { return cell(warmSpread(serverTimes(warm.warm[p]))); }));
    table.row("warm query p99", cells([&](size_t p) {
                  return cell({percentile(clientTimes(warm.warm[p]), 0.99), kNone, kNone}, warmMedian[p]);
              }));
    table.row("query after a remember p50", cells([&](size_t p) {
                  return cell({median(clientTimes(warm.afterWrite[p])), kNone, kNone}, warmMedian[p]);
              }));
    table.row("query after a remember max", cells([&](size_t p) {
                  return cell({percentile(clientTimes(warm.afterWrite[p]), 1.0), kNone, kNone}, warmMedian[p]);
              }));
    table.row("remember p50 (p99)", cells([&](size_t p) {
                  return milliseconds(median(warm.remembers[p])) + " (" +
                         milliseconds(percentile(warm.remembers[p], 0.99)) + ")";
              }));
    table.row("snake_case question (" + std::to_string(kSnakeCasePairs) + ")",
              cells([&](size_t p) { return cell(spreadOf(warm.snakeCase[p]), warmMedian[p]); }));
    table.row("  the same with spaces", cells([&](size_t p) { return cell(spreadOf(warm.spaced[p]), warmMedian[p]); }));
    table.row("  snake_case / spaces per pair", cells([&](size_t p) {
                  std::vector<double> ratios;
                  for (size_t i = 0; i < warm.snakeCase[p].size(); ++i)
                      ratios.push_back(warm.snakeCase[p][i] / warm.spaced[p][i]);
                  const Spread s = spreadOf(ratios);
                  char text[64];
                  std::snprintf(text, sizeof text, "%.2fx [%.2f-%.2f]", s.median, s.low, s.high);
                  return std::string(text);
              }));
    table.row("mix, 1 in 10 snake_case: p50", cells([&](size_t p) {
                  return cell({median(clientTimes(warm.mixed[p])), kNone, kNone});
              }));
    table.row("  p99 (multiple of the mix's p50)", cells([&](size_t p) {
                  return cell({percentile(clientTimes(warm.mixed[p]), 0.99), kNone, kNone},
                              median(clientTimes(warm.mixed[p])));
              }));
    table.print();

    // Agent sessions.
    const SessionsPart sessions = runSessions(run);
    const auto across = [&](size_t p, auto figure) {
        std::vector<double> values;
        for (const SessionFigures& s : sessions.sessions[p]) values.push_back(figure(s));
        return spreadOf(values);
    };
    const auto sessionRow = [&](const std::string& label, auto figure, bool relative = true) {
        table.row(label, cells([&](size_t p) { return cell(across(p, figure), relative ? warmMedian[p] : kNone); }));
    };
    table.heading("agent sessions (" + std::to_string(options.sessions) + " fresh processes, " +
                  std::to_string(kSessionQueries) + " queries, a remember before every " +
                  std::to_string(kRememberEvery) + "th)");
    sessionRow(
        "handshake", [](const SessionFigures& s) { return s.handshake; }, false);
    sessionRow("first query", [](const SessionFigures& s) { return s.clientOf(0); });
    sessionRow("  server's own", [](const SessionFigures& s) { return s.queries[0].server; });
    sessionRow("second query", [](const SessionFigures& s) { return s.clientOf(1); });
    sessionRow("slowest query", [](const SessionFigures& s) { return percentile(s.client(), 1.0); });
    sessionRow("mean query", [](const SessionFigures& s) { return mean(s.client()); });
    sessionRow("  server's own", [](const SessionFigures& s) { return mean(s.server()); });
    sessionRow(
        "remember p50", [](const SessionFigures& s) { return median(s.remembers); }, false);
    sessionRow(
        "exit", [](const SessionFigures& s) { return s.exit; }, false);
    const auto memoryRow = [&](const std::string& label, double Memory::*field) {
        table.row(label, cells([&](size_t p) {
                      std::vector<double> values;
                      for (const SessionFigures& s : sessions.sessions[p]) values.push_back(s.memory.*field);
                      return cell(spreadOf(values)) + " MiB";
                  }));
    };
    memoryRow("RSS at the end", &Memory::rss);
    memoryRow("PSS at the end", &Memory::pss);
    memoryRow("private anonymous at the end", &Memory::privateAnonymous);
    table.heading("the first session on a fresh copy (nothing beside the store yet)");
    table.row("first / slowest / mean query", cells([&](size_t p) {
                  const SessionFigures& s = sessions.first[p];
                  return milliseconds(s.clientOf(0)) + " / " + milliseconds(percentile(s.client(), 1.0)) + " / " +
                         milliseconds(mean(s.client()));
              }));
    table.row("exit", cells([&](size_t p) { return milliseconds(sessions.first[p].exit); }));
    table.heading("files beside the store after the sessions (bytes per node)");
    table.row("files", cells([&](size_t p) {
                  std::string text;
                  for (const auto& [name, size] : sessions.filesAfter[p]) {
                      char line[160];
                      std::snprintf(line, sizeof line, "%s%s %.1f MiB (%.0f)", text.empty() ? "" : ", ", name.c_str(),
                                    double(size) / 1048576.0,
                                    double(size) / double(std::max<int64_t>(1, sessions.nodesAfter[p])));
                      text += line;
                  }
                  return text.empty() ? std::string("none") : text;
              }));
    table.row("written in the first session",
              cells([&](size_t p) { return std::to_string(sessions.first[p].fileWrites.size()) + " times"; }));
    table.row("written in the sessions", cells([&](size_t p) {
                  size_t writes = 0, sessionsWriting = 0;
                  for (const SessionFigures& s : sessions.sessions[p]) {
                      writes += s.fileWrites.size();
                      sessionsWriting += s.fileWrites.empty() ? 0 : 1;
                  }
                  return std::to_string(writes) + " times, in " + std::to_string(sessionsWriting) + " of " +
                         std::to_string(sessions.sessions[p].size());
              }));
    table.print();

    // Concurrent agents on one store.
    std::vector<int> cpus;
    if (options.pin) cpus = allowedProcessors();
    for (const bool remembers : {true, false}) {
        std::vector<std::vector<ProcessTimes>> all;
        for (size_t p = 0; p < programs; ++p) all.push_back(runConcurrent(run, p, remembers, cpus));
        table.heading(std::to_string(kConcurrentProcesses) + " processes on one store, " +
                      std::to_string(options.questions) + " queries each" +
                      (remembers ? " and " + std::to_string(kConcurrentRemembers) + " remembers" : " only") +
                      (cpus.empty() ? "" : ", each on its own processor") + " (spread: over the processes)");
        const auto processRow = [&](const std::string& label, auto figure, bool relative = true) {
            table.row(label, cells([&](size_t p) {
                          std::vector<double> values;
                          for (const ProcessTimes& t : all[p]) values.push_back(figure(t));
                          return cell(spreadOf(values), relative ? warmMedian[p] : kNone);
                      }));
        };
        processRow("first query (its warm-up)", [](const ProcessTimes& t) { return t.queries.front(); });
        processRow("query p50", [](const ProcessTimes& t) { return median(t.queries); });
        processRow("query p99", [](const ProcessTimes& t) { return percentile(t.queries, 0.99); });
        processRow("  server's own", [](const ProcessTimes& t) { return percentile(t.server, 0.99); });
        processRow("slowest query", [](const ProcessTimes& t) { return percentile(t.queries, 1.0); });
        if (remembers)
            processRow(
                "remember p50", [](const ProcessTimes& t) { return median(t.remembers); }, false);
        table.print();
    }
    std::printf("load at the end %s\n", loadAverage().c_str());

    // Each session on one line, for where its time went.
    std::printf("\nsessions, query times in ms (the slowest's number), and where the files beside the store changed\n");
    for (size_t p = 0; p < programs; ++p) {
        const auto line = [&](const std::string& name, const SessionFigures& s) {
            std::string writes;
            for (const std::string& w : s.fileWrites) writes += " " + w;
            std::printf(
                "%c %-6s handshake %s  first %s  second %s  slowest %s (#%zu)  mean %s  exit %s  "
                "rss/pss/anon %.0f/%.0f/%.0f MiB  writes:%s\n",
                char('A' + p), name.c_str(), milliseconds(s.handshake).c_str(), milliseconds(s.clientOf(0)).c_str(),
                milliseconds(s.clientOf(1)).c_str(), milliseconds(percentile(s.client(), 1.0)).c_str(),
                s.slowestAt() + 1, milliseconds(mean(s.client())).c_str(), milliseconds(s.exit).c_str(), s.memory.rss,
                s.memory.pss, s.memory.privateAnonymous, writes.empty() ? " none" : writes.c_str());
        };
        line("fresh", sessions.first[p]);
        for (size_t s = 0; s < sessions.sessions[p].size(); ++s)
            line("s" + std::to_string(s + 1), sessions.sessions[p][s]);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Run run{parseOptions(argc, argv)};
        return report(run);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "McpSessionBenchmark: %s\n", e.what());
        return 1;
    }
}
