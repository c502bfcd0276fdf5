// The HTTP API's route table, over real loopback sockets against a server on a free
// port that serves the starter workspace in a temporary store.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/LocalHTTPServer.hpp"
#include "LocalHTTPServer/JSONReply.hpp"
#include "LocalHTTPServerTestClient.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

using zavri::ActivityEvent;
using zavri::LocalHTTPServer;
using zavri::VirerIruzorav;
namespace HTTP = zavri::Testing::HTTP;
using nlohmann::json;

namespace {

// Sends real HTTP requests to a running server and checks the status, reason, body and activity
// events that come back. SetUp builds the chain afresh for each fixture test: a database file in a
// temporary directory, a seeded store, then a server on that store whose callback collects events.
// A request goes out through get, post or a raw round trip, and the test then looks at the reply,
// at the shared store directly, and at takeEvents for what the callback received. Exact counts
// such as 15 nodes and 18 edges rest on the seeded workspace, so a change to the starter data
// changes many expectations here.
class RoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The order matters: the store is seeded before the server exists, so the first request
        // already sees the starter nodes, and the port can be read only after start() has bound
        // one.
        store = std::make_shared<VirerIruzorav>((dir / "memory.sqlite").string());
        store->seedDefaultMemoriesIfEmpty();
        // Port 0 asks the system for a free port, so the real number has to come from
        // listeningPort(). The callback locks because it may run on another thread than the test
        // that reads the list.
        server = std::make_unique<LocalHTTPServer>(store, 0, [this](const ActivityEvent& event) {
            std::lock_guard<std::mutex> guard(eventsLock);
            events.push_back(event);
        });
        server->start();
        port = server->listeningPort();
    }

    // Hands over the collected events and leaves the list empty, so each call returns only what
    // arrived since the previous one. Tests use this to tie an event to the request just made.
    std::vector<ActivityEvent> takeEvents() {
        std::lock_guard<std::mutex> guard(eventsLock);
        return std::exchange(events, {});
    }

    HTTP::Reply get(const std::string& target) { return HTTP::get(port, target); }
    HTTP::Reply post(const std::string& target, const std::string& body) { return HTTP::post(port, target, body); }

    // Declared before the store and the server, so it is destroyed after them and the directory
    // outlasts the members that use the database in it.
    zavri::Testing::TempDir dir;
    std::shared_ptr<VirerIruzorav> store;
    std::unique_ptr<LocalHTTPServer> server;
    uint16_t port = 0;
    std::mutex eventsLock;
    std::vector<ActivityEvent> events;
};

// Keeps the order of the array. at() throws when a node has no id, so a malformed answer fails the
// test and does not slip through as an empty string.
std::vector<std::string> ids(const json& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.at("id").get<std::string>());
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// The whole object is compared, so an added or missing key fails too. A health check must also
// leave no activity event behind.
TEST_F(RoutesTest, HealthReportsTheBoundPort) {
    auto reply = get("/api/health");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.reason, "OK");
    EXPECT_EQ(reply.json(), (json{{"ok", true}, {"service", "zavri-mac"}, {"version", "1.0.0"}, {"port", port}}));
    EXPECT_TRUE(takeEvents().empty());
}

// Matching is exact on method and path: a trailing slash, other letter case, the wrong method or a
// percent-encoded letter all miss. %68 is an encoded h, yet the path is neither decoded for
// matching nor in the error text, while the query string is cut off, so /api/remember?x=1 is
// reported as /api/remember.
TEST_F(RoutesTest, UnknownRoutesAre404WithMethodAndPath) {
    struct Case {
        std::string method, target, text;
    };
    std::vector<Case> cases = {
        {"GET", "/api/health/", "Unknown route: GET /api/health/"},
        {"POST", "/api/health", "Unknown route: POST /api/health"},
        {"GET", "/API/HEALTH", "Unknown route: GET /API/HEALTH"},
        {"GET", "/api/query", "Unknown route: GET /api/query"},
        {"PUT", "/api/remember?x=1", "Unknown route: PUT /api/remember"},
        {"GET", "/api/%68ealth", "Unknown route: GET /api/%68ealth"},
    };
    for (const auto& c : cases) {
        // Goes through roundTrip because the cases include PUT, which the get and post helpers
        // cannot send.
        auto reply = HTTP::roundTrip(port, HTTP::request(c.method, c.target));
        EXPECT_EQ(reply.status, 404) << c.target;
        EXPECT_EQ(reply.reason, "Not Found");
        EXPECT_EQ(reply.error(), c.text);
    }
}

TEST_F(RoutesTest, StatsCountTheStarterWorkspaceAndReportThePort) {
    auto reply = get("/api/stats");
    ASSERT_EQ(reply.status, 200);
    auto stats = reply.json();
    EXPECT_EQ(stats["nodeCount"], 15);
    EXPECT_EQ(stats["edgeCount"], 18);
    EXPECT_EQ(stats["repoCount"], 1);
    // The port in the answer is the one the server bound, not the 0 it was constructed with.
    EXPECT_EQ(stats["serverPort"], port);
    EXPECT_EQ(stats["dbPath"], store->databasePath());
}

TEST_F(RoutesTest, GraphHoldsNodesEdgesAndRepositories) {
    auto all = get("/api/graph").json();
    EXPECT_EQ(all["nodes"].size(), 15u);
    EXPECT_EQ(all["edges"].size(), 18u);
    ASSERT_EQ(all["repos"].size(), 1u);
    EXPECT_EQ(all["repos"][0]["id"], "zavri-platform");

    auto current = get("/api/graph?include_superseded=false").json();
    // One of the 15 starter nodes is superseded, dec-001-storage-v1, which leaves 14 when the flag
    // is false.
    EXPECT_EQ(current["nodes"].size(), 14u);
    EXPECT_FALSE(contains(ids(current["nodes"]), "dec-001-storage-v1"));

    // An unknown repository is not an error: the reply is a normal graph with empty node and edge
    // lists.
    auto other = get("/api/graph?repoId=elsewhere").json();
    EXPECT_TRUE(other["nodes"].empty());
    EXPECT_TRUE(other["edges"].empty());
    EXPECT_EQ(other["repos"].size(), 1u); // repositories are never filtered

    // repo_id wins over repoId; an empty value is passed on as it is.
    EXPECT_EQ(get("/api/graph?repoId=elsewhere&repo_id=zavri-platform").json()["nodes"].size(), 15u);
    // An empty repo_id does not mean "no filter". It is compared like any other value, matches no
    // node and gives an empty list.
    EXPECT_TRUE(get("/api/graph?repo_id=").json()["nodes"].empty());
}

TEST_F(RoutesTest, LargeAnswersKeptWhileTheGraphStaysShowEveryChange) {
    // What a second request gets is what the store holds then, byte for byte as a
    // server that never answered before writes it: after writes of this process, of a
    // plain connection (a node, an edge), of the repositories alone, and after none.
    const std::vector<std::string> targets = {"/api/graph", "/api/graph?include_superseded=false", "/api/memories",
                                              "/api/memories?repo_id=zavri-platform"};
    // Starts a second server on the same store for a single request. Having answered nothing
    // before, it can hold no earlier answer, so its body is the reference for what the
    // long-running server must send.
    const auto freshly = [&](const std::string& target) {
        LocalHTTPServer other(store, 0);
        other.start();
        return HTTP::get(other.listeningPort(), target).body;
    };
    // A separate connection to the same database file, so its writes go past the store's own
    // methods. An answer kept on the assumption that changes come only through the store would be
    // stale after them.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "memory.sqlite").c_str(), &raw), SQLITE_OK);
    // The first entry changes nothing and checks that a repeated answer equals a fresh one. The
    // later entries run in order on the same database, so each starts from what the earlier ones
    // left.
    const std::vector<std::function<void()>> writes = {
        [] {},
        [&] {
            store->remember({"Kept answers",
                             zavri::MemoryLayer::l4,
                             "decision",
                             "zavri-platform",
                             "",
                             "s",
                             "c",
                             zavri::MemoryStatus::accepted,
                             {},
                             "test"});
        },
        [&] {
            // Changes a label without adding or removing a row, so a check that looked only at row
            // counts would miss it.
            sqlite3_exec(raw, "UPDATE nodes SET label = 'Changed by hand' WHERE id = (SELECT MIN(id) FROM nodes);",
                         nullptr, nullptr, nullptr);
        },
        [&] {
            sqlite3_exec(raw, "DELETE FROM edges WHERE rowid = (SELECT MIN(rowid) FROM edges);", nullptr, nullptr,
                         nullptr);
        },
        [&] {
            // Touches no node or edge. Of the four targets, /api/graph is the one shown to carry
            // repositories, so its answer has to change even though the memories stay the same.
            store->upsertRepo({"another", "another", "/tmp/another", 1, 0, 1.8e9});
        },
    };
    for (size_t w = 0; w < writes.size(); ++w) {
        // Asking for all the targets before the write gives the server the chance to keep each
        // answer. Without this pass the comparison below could succeed without a kept answer ever
        // being involved.
        for (const std::string& target : targets) get(target); // kept
        writes[w]();
        // Whole bodies are compared as text, so key order and number formatting must match as well
        // as the values. The write index and target in the message show which step went stale.
        for (const std::string& target : targets) EXPECT_EQ(get(target).body, freshly(target)) << w << " " << target;
    }
    sqlite3_close(raw);
}

// Only the word false, in any of the tested letter cases, hides superseded nodes. 0, no and an
// empty value leave the flag at its default, so all 15 nodes come back.
TEST_F(RoutesTest, MemoriesFollowTheSupersededFlag) {
    struct Case {
        std::string query;
        size_t count;
    };
    std::vector<Case> cases = {
        {"", 15},
        {"?include_superseded=FALSE", 14},
        {"?include_superseded=false", 14},
        {"?include_superseded=0", 15},
        {"?include_superseded=no", 15},
        {"?include_superseded=", 15},
        {"?includeSuperseded=false", 15},                          // only the snake_case item is read
        {"?include_superseded=false&include_superseded=true", 15}, // the later item wins
        {"?include_superseded=true&include_superseded=false", 14},
        {"?repo_id=zavri-platform&include_superseded=false", 14},
        {"?repo_id=nowhere", 0},
    };
    for (const auto& c : cases) {
        auto reply = get("/api/memories" + c.query);
        ASSERT_EQ(reply.status, 200) << c.query;
        EXPECT_EQ(reply.json().size(), c.count) << c.query;
    }
    // Nodes come in layer order with the node JSON form.
    auto first = get("/api/memories").json()[0];
    // Absent optional values are left out of the node JSON: the top node has no parentId key at
    // all, not one set to null.
    EXPECT_EQ(first["id"], "arch-zavri-system");
    EXPECT_FALSE(first.contains("parentId"));
    EXPECT_TRUE(first.contains("tokensFull"));
}

TEST_F(RoutesTest, ActivityLimitIsReadAsADecimalWithDefault60) {
    // Dates lie 1000 seconds ahead so that the inserted events sort as newer than those already in
    // the store. With i running from 0 to 69, evt-69 is the newest.
    const double base = zavri::currentDate() + 1000;
    for (int i = 0; i < 70; ++i)
        store->logActivity(ActivityEvent{"evt-" + std::to_string(i), base + i, "test", "query", "d", 1, 1, {}});
    struct Case {
        std::string query;
        size_t count;
    };
    // A limit that is not wholly a decimal number, such as 5x or an empty value, falls back to 60,
    // while 0 and -3 are numbers and are raised to 1. A limit of 1000 returns 73: the 70 inserted
    // here and 3 that were there before. The count also shows that these GET requests log nothing
    // themselves.
    std::vector<Case> cases = {
        {"", 60},        {"?limit=abc", 60}, {"?limit=5", 5},     {"?limit=+5", 5},  {"?limit=-3", 1},
        {"?limit=0", 1}, {"?limit=70", 70},  {"?limit=1000", 73}, {"?limit=5x", 60}, {"?limit=", 60},
    };
    for (const auto& c : cases) {
        auto reply = get("/api/activity" + c.query);
        ASSERT_EQ(reply.status, 200) << c.query;
        EXPECT_EQ(reply.json().size(), c.count) << c.query;
    }
    auto newest = get("/api/activity?limit=1").json()[0];
    EXPECT_EQ(newest["id"], "evt-69");
    EXPECT_EQ(newest["timestamp"], zavri::RidovUVOZ::formatDate(base + 69));
}

TEST_F(RoutesTest, NodeByIdDecodesItsPathSegment) {
    auto node = get("/api/node/arch-zavri-system");
    ASSERT_EQ(node.status, 200);
    EXPECT_EQ(node.json()["label"], "Zavri Local-First Memory Architecture");

    // Storing a copy under a new id adds a second node and leaves the original. The slash in the
    // id is the point: it must be reachable both as %2F and as a plain slash.
    auto slashed = store->node("arch-zavri-system").value();
    slashed.id = "team/notes";
    store->upsertNode(slashed);
    auto decoded = get("/api/node/team%2Fnotes");
    ASSERT_EQ(decoded.status, 200);
    EXPECT_EQ(decoded.json()["id"], "team/notes");
    EXPECT_EQ(get("/api/node/team/notes").status, 200); // further slashes belong to the id

    auto missing = get("/api/node/team%2Fnothing");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.error(), "Memory node not found: team/nothing");

    // zz is not a pair of hex digits, so decoding fails. The raw segment then serves as the id and
    // ends in an ordinary 404, not a 400.
    auto broken = get("/api/node/50%zz");
    EXPECT_EQ(broken.status, 404);
    EXPECT_EQ(broken.error(), "Memory node not found: 50%zz"); // undecodable: used as it is

    // The path still belongs to the node route although nothing follows the last slash, so the
    // answer is 400 for a missing id and not the 404 of an unknown route.
    auto empty = get("/api/node/");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.reason, "Bad Request");
    EXPECT_EQ(empty.error(), "Missing node id");
}

TEST_F(RoutesTest, QueryDecodesItsBodyAndPassesOneEvent) {
    auto reply = post("/api/query", R"({"query":"sqlite storage","max_tokens":300,"maxTokens":900,"agent":"cli"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto response = reply.json();
    EXPECT_EQ(response["query"], "sqlite storage");
    EXPECT_EQ(response["maxTokens"], 300); // snake_case wins
    EXPECT_FALSE(response["hits"].empty());

    // The event was passed before the response was written: it is already here.
    auto passed = takeEvents();
    ASSERT_EQ(passed.size(), 1u);
    // The callback receives the same event that the store logged, field for field, so a listener
    // and a later read of the activity agree.
    EXPECT_EQ(passed[0], store->recentActivity(1).at(0));
    EXPECT_EQ(passed[0].action, "query");
    EXPECT_EQ(passed[0].agent, "cli");
}

// An empty query string is valid as long as the key is present, unknown keys such as extra are
// ignored, and a missing agent becomes http.
TEST_F(RoutesTest, QueryDefaults) {
    auto reply = post("/api/query", R"({"query":"","maxTokens":700,"extra":[1,2]})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["query"], "");
    EXPECT_EQ(reply.json()["maxTokens"], 700);
    auto passed = takeEvents();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].agent, "http");

    // null counts as absent for an optional key, so the budget falls back to 1200 and is not
    // rejected as a wrong type.
    auto defaults = post("/api/query", R"({"query":"retrieval","max_tokens":null})");
    ASSERT_EQ(defaults.status, 200);
    EXPECT_EQ(defaults.json()["maxTokens"], 1200);
    // Superseded nodes stay out by default and come in on request.
    auto hitIds = [](const json& response) {
        std::vector<std::string> out;
        for (const auto& h : response["hits"]) out.push_back(h["node"]["id"].get<std::string>());
        return out;
    };
    // The same text is searched twice, so the flag alone decides whether the superseded node
    // appears among the hits.
    EXPECT_FALSE(contains(hitIds(post("/api/query", R"({"query":"JSON flat-file"})").json()), "dec-001-storage-v1"));
    EXPECT_TRUE(contains(hitIds(post("/api/query", R"({"query":"JSON flat-file","includeSuperseded":true})").json()),
                         "dec-001-storage-v1"));
}

// A required key that is missing or null, a value of the wrong type, or a body that is no JSON
// object stops the request before it reaches the store. Values are not converted: "9" is no
// number, 2.5 is no whole token count and "yes" is no boolean.
TEST_F(RoutesTest, UndecodableBodiesAre400WithTheDecoderText) {
    struct Case {
        std::string path, body;
    };
    std::vector<Case> cases = {
        {"/api/query", "{}"},
        {"/api/query", ""},
        {"/api/query", "not json"},
        {"/api/query", "[1]"},
        {"/api/query", R"({"query":null})"},
        {"/api/query", R"({"query":5})"},
        {"/api/query", R"({"query":"x","max_tokens":"9"})"},
        {"/api/query", R"({"query":"x","max_tokens":2.5})"},
        {"/api/query", R"({"query":"x","include_superseded":"yes"})"},
        {"/api/remember", R"({"label":"l","summary":"s"})"},
        {"/api/remember", R"({"label":"l","summary":"s","content":"c","citations":["a",1]})"},
        {"/api/remember", R"({"label":"l","summary":"s","content":"c","layer":2})"},
        {"/api/supersede", R"({"old_id":"arch-zavri-system","label":"l","summary":"s"})"},
        {"/api/supersede", R"({"old_id":7,"label":"l","summary":"s","content":"c"})"},
    };
    auto before = store->stats(0);
    for (const auto& c : cases) {
        auto reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, 400) << c.path << " " << c.body;
        // rfind with position 0 can match only at the start, which makes this a prefix check. The
        // size check below then requires some decoder text after the prefix, without fixing its
        // wording.
        EXPECT_EQ(reply.error().rfind("Invalid JSON payload: ", 0), 0u) << reply.error();
        EXPECT_GT(reply.error().size(), std::string("Invalid JSON payload: ").size());
    }
    // The counts taken before and after the loop must agree: a rejected body neither adds a node
    // nor counts as a query.
    auto after = store->stats(0);
    EXPECT_EQ(after.nodeCount, before.nodeCount);
    EXPECT_EQ(after.totalQueries, before.totalQueries);
    EXPECT_TRUE(takeEvents().empty());
}

// Label, summary and content are enough; the remaining fields take the defaults checked below. The
// node is also read back from the store by its returned id, so the reply is shown to describe
// something actually saved.
TEST_F(RoutesTest, RememberAppliesItsDefaultsAndPassesOneEvent) {
    auto reply = post("/api/remember", R"({"label":"Use WAL","summary":"s","content":"c"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto body = reply.json();
    ASSERT_TRUE(body.contains("secret_scan"));
    EXPECT_EQ(body["secret_scan"]["clean"], true);
    auto node = body["node"];
    EXPECT_EQ(node["layer"], "L4");
    EXPECT_EQ(node["kind"], "decision");
    EXPECT_EQ(node["repoId"], "workspace");
    EXPECT_EQ(node["path"], "");
    EXPECT_EQ(node["status"], "recorded");
    EXPECT_EQ(node["citations"], json::array());
    EXPECT_EQ(store->node(node["id"].get<std::string>())->label, "Use WAL");

    auto passed = takeEvents();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].action, "remember");
    EXPECT_EQ(passed[0].agent, "http");
    EXPECT_EQ(passed[0].targetNodeIds, std::vector<std::string>{node["id"].get<std::string>()});
}

TEST_F(RoutesTest, RememberReadsLayerKindStatusAndKeys) {
    struct Case {
        std::string extra;
        std::string layer, kind, status, repoId;
    };
    // Without a kind, the layer supplies it: L2 gives module and L4 gives decision, while an
    // explicit overview is kept. An unknown or empty layer falls back to L4 and an unknown status
    // to recorded, without an error. Letter case does not matter for either. For the repository,
    // repo_id beats repoId unless it is null, which counts as absent.
    std::vector<Case> cases = {
        {R"("layer":"l2")", "L2", "module", "recorded", "workspace"},
        {R"("layer":"L0","kind":"overview")", "L0", "overview", "recorded", "workspace"},
        {R"("layer":"L9")", "L4", "decision", "recorded", "workspace"},
        {R"("layer":"")", "L4", "decision", "recorded", "workspace"},
        {R"("status":"Accepted")", "L4", "decision", "accepted", "workspace"},
        {R"("status":"PROPOSED")", "L4", "decision", "proposed", "workspace"},
        {R"("status":"done")", "L4", "decision", "recorded", "workspace"},
        {R"("repoId":"r-camel")", "L4", "decision", "recorded", "r-camel"},
        {R"("repoId":"r-camel","repo_id":"r-snake")", "L4", "decision", "recorded", "r-snake"},
        {R"("repo_id":null,"repoId":"r-camel")", "L4", "decision", "recorded", "r-camel"},
    };
    for (const auto& c : cases) {
        auto reply = post("/api/remember", R"({"label":"l","summary":"s","content":"c",)" + c.extra + "}");
        ASSERT_EQ(reply.status, 200) << c.extra << reply.body;
        auto node = reply.json()["node"];
        EXPECT_EQ(node["layer"], c.layer) << c.extra;
        EXPECT_EQ(node["kind"], c.kind) << c.extra;
        EXPECT_EQ(node["status"], c.status) << c.extra;
        EXPECT_EQ(node["repoId"], c.repoId) << c.extra;
    }
    // Required keys may hold empty strings; only their absence is refused.
    auto full = post("/api/remember", R"({"label":"","summary":"","content":"","path":"docs/a.md",
        "citations":["x","y"],"agent":"cursor"})");
    ASSERT_EQ(full.status, 200);
    EXPECT_EQ(full.json()["node"]["path"], "docs/a.md");
    EXPECT_EQ(full.json()["node"]["citations"], (json{"x", "y"}));
    // The events of the loop above have piled up unread, so the last one belongs to this request.
    EXPECT_EQ(takeEvents().back().agent, "cursor");
}

// The two doors into the memory read a remembered memory alike: the same arguments
// through POST /api/remember and through the MCP tool store the same node.
TEST_F(RoutesTest, RememberReadsItsArgumentsLikeTheMCPTool) {
    const json argumentSets[] = {
        json::object(),
        {{"layer", "l2"}},
        {{"layer", "L0"}, {"kind", "Adr"}, {"status", "ACCEPTED"}},
        {{"layer", "L7"}, {"status", "done"}},
        {{"layer", "ℓ1"}, {"status", "\u212Aept"}},
        {{"status", "Superseded"}, {"repo_id", "r1"}},
        {{"repoId", "r2"}, {"path", "src/a.cpp"}, {"citations", {"a", "b"}}},
    };
    for (const json& extra : argumentSets) {
        SCOPED_TRACE(extra.dump());
        json arguments = {{"label", "l"}, {"summary", "s"}, {"content", "c"}};
        // Adds the extra keys to the three required ones. The empty first set therefore compares
        // the defaults of both doors.
        arguments.update(extra);
        auto viaRoute = post("/api/remember", arguments.dump());
        ASSERT_EQ(viaRoute.status, 200);
        json call = {{"jsonrpc", "2.0"},
                     {"id", 1},
                     {"method", "tools/call"},
                     {"params", {{"name", "zavri_remember"}, {"arguments", arguments}}}};
        auto viaTool = post("/api/mcp", call.dump());
        ASSERT_EQ(viaTool.status, 200);
        // The tool's result is JSON written into a text field, so it has to be parsed a second
        // time before its node can be compared with the route's.
        json toolNode = json::parse(viaTool.json()["result"]["content"][0]["text"].get<std::string>())["node"];
        json routeNode = viaRoute.json()["node"];
        // Compares the fields that come from the arguments or their defaults. The id is left out,
        // since the two calls are separate writes.
        for (const char* key :
             {"layer", "kind", "status", "repoId", "path", "citations", "label", "summary", "content"})
            EXPECT_EQ(routeNode[key], toolNode[key]) << key;
    }
}

// The reply is the new node itself, not wrapped under a node key as in the remember route. The old
// node stays in the store and only its status turns to superseded.
TEST_F(RoutesTest, SupersedeReplacesANodeAndPassesOneEvent) {
    auto reply = post("/api/supersede", R"({"oldId":"dec-002-loopback-http","label":"ADR-002 v2","summary":"s",
        "content":"c","agent":"claude"})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto node = reply.json();
    EXPECT_EQ(node["revision"], 2);
    EXPECT_EQ(node["status"], "accepted");
    EXPECT_EQ(store->node("dec-002-loopback-http")->status, zavri::MemoryStatus::superseded);

    auto passed = takeEvents();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].action, "supersede");
    EXPECT_EQ(passed[0].agent, "claude");
    EXPECT_EQ(passed[0], store->recentActivity(1).at(0));
}

// Presence of old_id decides, not its content: an empty old_id hides a valid oldId and gives 400,
// and an unknown old_id gives 404 even when oldId names a real node. Each ids text brings its own
// trailing comma because it is pasted in front of the other keys.
TEST_F(RoutesTest, SupersedeNeedsAnExistingOldId) {
    struct Case {
        std::string ids;
        int status;
        std::string text;
    };
    std::vector<Case> cases = {
        {"", 400, "Missing old_id"},
        {R"("old_id":"",)", 400, "Missing old_id"},
        {R"("old_id":"","oldId":"dec-002-loopback-http",)", 400, "Missing old_id"},
        {R"("oldId":"",)", 400, "Missing old_id"},
        {R"("old_id":"mem-nothing",)", 404, "Node not found: mem-nothing"},
        {R"("old_id":"mem-nothing","oldId":"dec-002-loopback-http",)", 404, "Node not found: mem-nothing"},
    };
    for (const auto& c : cases) {
        auto reply = post("/api/supersede", "{" + c.ids + R"("label":"l","summary":"s","content":"c"})");
        EXPECT_EQ(reply.status, c.status) << c.ids;
        EXPECT_EQ(reply.error(), c.text) << c.ids;
    }
    // Two of the cases name this node in oldId, so its unchanged status shows that the ignored key
    // had no effect.
    EXPECT_EQ(store->node("dec-002-loopback-http")->status, zavri::MemoryStatus::accepted);
    EXPECT_TRUE(takeEvents().empty());
}

// HTTP errors and JSON-RPC errors are kept apart. An empty body is refused with 400, but text that
// does not parse gets status 200 with a JSON-RPC error inside: code -32700, the standard parse
// error, and a null id because none could be read. A message without an id is a notification and
// gets 204 with no body or content type.
TEST_F(RoutesTest, McpCarriesOneJsonRpcMessage) {
    auto empty = post("/api/mcp", "");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.error(), "Empty JSON-RPC body");

    auto notification = post("/api/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    EXPECT_EQ(notification.status, 204);
    EXPECT_TRUE(notification.body.empty());
    EXPECT_FALSE(notification.header("Content-Type").has_value());

    auto garbage = post("/api/mcp", "not json");
    ASSERT_EQ(garbage.status, 200);
    EXPECT_EQ(garbage.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(garbage.json()["error"]["code"], -32700);
    EXPECT_TRUE(garbage.json()["id"].is_null());

    auto list = post("/api/mcp", R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})");
    ASSERT_EQ(list.status, 200);
    // The id comes back with its type kept, here a string, while the tool call test uses a number.
    EXPECT_EQ(list.json()["id"], "a");
    EXPECT_EQ(list.json()["result"]["tools"].size(), 5u);
    EXPECT_TRUE(takeEvents().empty());
}

// A query made through the tool yields exactly one event, marked mcp and http-mcp, and not a
// second one with the query action that /api/query produces.
TEST_F(RoutesTest, McpToolCallsPassTheHandlersOwnEvent) {
    auto reply = post("/api/mcp", R"({"jsonrpc":"2.0","id":3,"method":"tools/call",
        "params":{"name":"zavri_query","arguments":{"query":"hybrid retrieval","max_tokens":400}}})");
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.json()["id"], 3);
    auto passed = takeEvents();
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].action, "mcp");
    EXPECT_EQ(passed[0].agent, "http-mcp");

    // The stats tool reports the requested port (0 here) when the caller gives none.
    auto stats = post("/api/mcp", R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"zavri_stats"}})");
    ASSERT_EQ(stats.status, 200);
    auto text = stats.json()["result"]["content"][0]["text"].get<std::string>();
    EXPECT_EQ(json::parse(text)["serverPort"], 0);
}

// Dropping the table makes activity reads and writes fail while the rest of the database keeps
// working, so the failure can be seen in a read route and in a write route.
TEST_F(RoutesTest, StoreFailuresAre500WithTheErrorMessageAndPassNoEvent) {
    // Another connection drops the activity table under the running server.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store->databasePath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE activity;", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);

    auto activity = get("/api/activity");
    EXPECT_EQ(activity.status, 500);
    EXPECT_EQ(activity.reason, "Internal Server Error");
    // The 1 in the message is SQLite's general error code, SQLITE_ERROR, followed by the library's
    // own text.
    EXPECT_EQ(activity.error(), "SQLite error (1): no such table: activity");

    // The node is written before the activity write fails: an error reply, no event.
    auto remember = post("/api/remember", R"({"label":"l","summary":"s","content":"c"})");
    EXPECT_EQ(remember.status, 500);
    EXPECT_EQ(remember.error().rfind("SQLite error (1): ", 0), 0u) << remember.error();
    EXPECT_TRUE(takeEvents().empty());
    // A failed request must not take the server down: a route that does not need the table still
    // answers.
    EXPECT_EQ(get("/api/health").status, 200);
}

// Calls the routing step without a socket. The path and query items are filled in separately here,
// as route() expects them already split, and the result matches the 14 nodes seen over HTTP.
TEST_F(RoutesTest, RouteCanBeCalledDirectly) {
    LocalHTTPServer::HTTPRequest request;
    request.method = "GET";
    request.path = "/api/memories";
    request.queryItems["include_superseded"] = "false";
    auto response = server->route(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, "application/json; charset=utf-8");
    EXPECT_EQ(json::parse(response.content()).size(), 14u);
}

TEST(LocalHTTPServerResponse, JsonFallsBackToEmptyObjectWhenUnencodable) {
    auto ok = LocalHTTPServer::HTTPResponse::json(json{{"path", "a/b"}}, 201, "Created");
    EXPECT_EQ(ok.status, 201);
    EXPECT_EQ(ok.reason, "Created");
    EXPECT_EQ(ok.body, R"({"path":"a/b"})"); // slashes are not escaped
    // JSON has no form for infinity. The builder answers with an empty object, so the body is
    // still valid JSON and no exception reaches the caller.
    auto bad = LocalHTTPServer::HTTPResponse::json(json{{"x", std::numeric_limits<double>::infinity()}});
    EXPECT_EQ(bad.body, "{}");
    // The message contains quotes to show that it is escaped as a JSON string and not pasted into
    // the body.
    auto error = LocalHTTPServer::HTTPResponse::error(404, "Not Found", "gone \"x\"");
    EXPECT_EQ(error.body, R"({"error":"gone \"x\""})");
    EXPECT_EQ(error.contentType, "application/json; charset=utf-8");
}
