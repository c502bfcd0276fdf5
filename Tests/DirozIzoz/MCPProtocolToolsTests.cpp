// The five MCP tools against a real store in a temporary folder: argument rules,
// result texts, failure results and the "mcp" activity event.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <sqlite3.h>

#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/MCPProtocol.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {
namespace {

using nlohmann::json;

class MCPToolsTest : public ::testing::Test {
protected:
    // Declaration order matters here: the store opens a file inside dir, and the handler takes the
    // store and a callback that writes to delivered. Members are destroyed in reverse, so the
    // handler goes first and the folder object last.
    Testing::TempDir dir;
    std::shared_ptr<VirerIruzorav> store = std::make_shared<VirerIruzorav>((dir / "memory.sqlite").string());
    std::vector<ActivityEvent> delivered;
    // The callback collects the events the handler hands out, separately from the log kept in the
    // store. Setup calls land here too, so a test that counts deliveries clears the list first.
    MCPHandler handler{store, 7370, "stdio-mcp", [this](const ActivityEvent& e) { delivered.push_back(e); }};
    int64_t nextId = 1;

    // The whole reply of one tools/call.
    json call(const std::string& name, const json& arguments) {
        json message = {{"jsonrpc", "2.0"},
                        {"id", nextId++},
                        {"method", "tools/call"},
                        {"params", {{"name", name}, {"arguments", arguments}}}};
        auto reply = handler.handleData(message.dump());
        EXPECT_TRUE(reply);
        // Functions that return a value cannot use ASSERT macros, so a missing reply is recorded
        // as a failure and a null JSON value is returned in place of a parse.
        return reply ? json::parse(*reply) : json();
    }

    // The result text of a successful call, parsed.
    json callOK(const std::string& name, const json& arguments) {
        const json reply = call(name, arguments);
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
        // reply is const, and nlohmann's operator[] on a const object requires the key to exist.
        // Returning early avoids that lookup when the call ended in a protocol error.
        if (!reply.contains("result")) return json();
        EXPECT_EQ(reply["result"]["isError"], false) << reply.dump();
        EXPECT_EQ(reply["result"]["content"].size(), 1u);
        EXPECT_EQ(reply["result"]["content"][0]["type"], "text");
        // The tool's output is JSON packed into a string inside the JSON reply, hence the second
        // parse.
        return json::parse(reply["result"]["content"][0]["text"].get<std::string>());
    }

    // The text of a failed call (isError true).
    std::string callFailing(const std::string& name, const json& arguments) {
        // Covers tools that ran and failed, which still answer with a result. Refused arguments
        // come back under "error" instead, so tests for those use call directly.
        const json reply = call(name, arguments);
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
        if (!reply.contains("result")) return "";
        EXPECT_EQ(reply["result"]["isError"], true) << reply.dump();
        return reply["result"]["content"][0]["text"].get<std::string>();
    }

    json remember(json extra = json::object()) {
        json arguments = {{"label", "Cache layer"}, {"summary", "LRU cache"}, {"content", "The cache evicts by LRU."}};
        // update overwrites the defaults with members of the same name and adds the others, so a
        // test names only what it cares about.
        arguments.update(extra);
        return callOK("zavri_remember", arguments);
    }

    // The store returns the newest event first, so front() is the latest one; the limit of 500 is
    // far above what a test here produces.
    std::vector<ActivityEvent> activity() { return store->recentActivity(500); }
};

TEST_F(MCPToolsTest, RememberStoresTheMemoryAndLogsTheMcpEventLast) {
    const json body = remember({{"agent", "claude"}, {"path", "src/cache.cpp"}});
    ASSERT_TRUE(body.contains("node"));
    ASSERT_TRUE(body.contains("secret_scan"));
    EXPECT_EQ(body.size(), 2u);
    const auto node = body["node"].get<MemoryNode>();
    EXPECT_EQ(node.label, "Cache layer");
    // Neither layer, kind, repo nor status was passed, so these are the defaults: L4, decision,
    // workspace and recorded.
    EXPECT_EQ(node.layer, MemoryLayer::l4);
    EXPECT_EQ(node.kind, "decision");
    EXPECT_EQ(node.repoId, "workspace");
    EXPECT_EQ(node.path, "src/cache.cpp");
    EXPECT_EQ(node.status, MemoryStatus::recorded);
    // The node is read back from the store, because the reply alone would not prove that it was
    // saved.
    ASSERT_TRUE(store->node(node.id));
    EXPECT_EQ(store->node(node.id)->content, "The cache evicts by LRU.");
    EXPECT_EQ(body["secret_scan"]["clean"], true);

    const auto events = activity();
    ASSERT_EQ(events.size(), 2u);
    // The store logs its own "remember" event first and the handler adds the "mcp" event after it,
    // so with newest first the "mcp" event is at index 0.
    EXPECT_EQ(events[1].action, "remember");
    const ActivityEvent& mcp = events[0];
    EXPECT_EQ(mcp.action, "mcp");
    EXPECT_EQ(mcp.agent, "claude");
    EXPECT_EQ(mcp.detail, "tools/call zavri_remember");
    EXPECT_EQ(mcp.tokensUsed, node.tokensFull());
    EXPECT_EQ(mcp.targetNodeIds, std::vector<std::string>{node.id});
    // Even a call too quick to measure is reported as at least 0.01 ms, never as zero.
    EXPECT_GE(mcp.elapsedMs, 0.01);
    // Rounding again must change nothing: 1.23 stays 1.23, while an unrounded 1.234 would become
    // 1.23 and fail.
    EXPECT_DOUBLE_EQ(std::round(mcp.elapsedMs * 100) / 100, mcp.elapsedMs); // two decimals
    EXPECT_EQ(mcp.id.size(), 36u);
    // The id must already be upper case. The cast to unsigned char is needed because toupper is
    // undefined for negative char values.
    EXPECT_EQ(mcp.id, [&] {
        std::string upper = mcp.id;
        for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());
    // In the 36-character UUID form, 8 digits, a hyphen, 4 digits and a hyphen come first, which
    // puts the version digit at index 14.
    EXPECT_EQ(mcp.id[14], '4');

    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], mcp);
}

TEST_F(MCPToolsTest, RememberCoercesLayerKindStatusAndCitations) {
    struct Case {
        json arguments;
        MemoryLayer layer;
        std::string kind;
        MemoryStatus status;
        std::vector<std::string> citations;
    };
    // Bad values fall back instead of failing. Layers ignore case but are not trimmed, so "l2"
    // works while " L2", "L7" and the number 2 become L4. Without a usable kind the layer supplies
    // one: L1 subsystem, L2 module, L3 symbol, L4 decision; a given kind such as "Adr" keeps its
    // spelling. Unknown statuses become recorded. Citations keep only the strings of an array, and
    // a lone string counts as none.
    const Case cases[] = {
        {{{"layer", "l2"}}, MemoryLayer::l2, "module", MemoryStatus::recorded, {}},
        {{{"layer", "L1"}}, MemoryLayer::l1, "subsystem", MemoryStatus::recorded, {}},
        {{{"layer", "L0"}, {"kind", "Adr"}}, MemoryLayer::l0, "Adr", MemoryStatus::recorded, {}},
        {{{"layer", "L7"}}, MemoryLayer::l4, "decision", MemoryStatus::recorded, {}},
        {{{"layer", 2}}, MemoryLayer::l4, "decision", MemoryStatus::recorded, {}},
        {{{"layer", " L2"}}, MemoryLayer::l4, "decision", MemoryStatus::recorded, {}},
        {{{"kind", 5}, {"layer", "l3"}}, MemoryLayer::l3, "symbol", MemoryStatus::recorded, {}},
        {{{"status", "ACCEPTED"}}, MemoryLayer::l4, "decision", MemoryStatus::accepted, {}},
        {{{"status", "Superseded"}}, MemoryLayer::l4, "decision", MemoryStatus::superseded, {}},
        {{{"status", "done"}}, MemoryLayer::l4, "decision", MemoryStatus::recorded, {}},
        {{{"status", true}}, MemoryLayer::l4, "decision", MemoryStatus::recorded, {}},
        {{{"citations", json::array({"a.md", 3, "https://x.org/b"})}},
         MemoryLayer::l4,
         "decision",
         MemoryStatus::recorded,
         {"a.md", "https://x.org/b"}},
        {{{"citations", "a.md"}}, MemoryLayer::l4, "decision", MemoryStatus::recorded, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const auto node = remember(c.arguments)["node"].get<MemoryNode>();
        const auto stored = store->node(node.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->layer, c.layer);
        EXPECT_EQ(stored->kind, c.kind);
        EXPECT_EQ(stored->status, c.status);
        EXPECT_EQ(stored->citations, c.citations);
    }
}

TEST_F(MCPToolsTest, RememberTakesRepoIdBeforeRepoIdCamelCaseAndAllowsEmptyTexts) {
    EXPECT_EQ(remember({{"repo_id", "r1"}, {"repoId", "r2"}})["node"]["repoId"], "r1");
    // A repo_id of the wrong type counts as absent, so the camelCase key gets its turn.
    EXPECT_EQ(remember({{"repo_id", 7}, {"repoId", "r2"}})["node"]["repoId"], "r2");
    // The three texts only have to be present and be strings; empty ones are stored. The query
    // tool is stricter and refuses blank text.
    const auto node = callOK("zavri_remember", {{"label", ""}, {"summary", ""}, {"content", ""}})["node"];
    EXPECT_EQ(node["label"], "");
    EXPECT_EQ(store->node(node["id"].get<std::string>())->label, "");
}

TEST_F(MCPToolsTest, ArgumentFaultsWriteNothing) {
    const json reply = call("zavri_remember", {{"label", "x"}, {"summary", "y"}});
    EXPECT_EQ(reply["error"]["code"], -32602);
    // The refusal must leave no trace in any of three places: stored nodes, the activity log and
    // the callback.
    EXPECT_EQ(store->stats(0).nodeCount, 0);
    EXPECT_TRUE(activity().empty());
    EXPECT_TRUE(delivered.empty());
}

TEST_F(MCPToolsTest, SupersedePublishesTheNextRevision) {
    const auto old = remember({{"citations", {"old.md"}}})["node"].get<MemoryNode>();
    // Drops the event of the setup call, so the count at the end covers the supersede alone. The
    // store's log keeps both, which is why front() is used there.
    delivered.clear();
    // Uses the camelCase oldId, which is accepted alongside the old_id named in the tool's
    // definition.
    const auto next = callOK("zavri_supersede", {{"oldId", old.id},
                                                 {"label", "Cache layer v2"},
                                                 {"summary", "ARC cache"},
                                                 {"content", "The cache now uses ARC."},
                                                 {"citations", json::array({1, "new.md"})}})
                          .get<MemoryNode>();
    EXPECT_EQ(next.revision, 2);
    // The new revision is accepted although the old node was merely recorded; the status is not
    // inherited.
    EXPECT_EQ(next.status, MemoryStatus::accepted);
    // Citations are replaced, not merged: old.md is gone, and the number 1 is dropped as a
    // non-string.
    EXPECT_EQ(next.citations, std::vector<std::string>{"new.md"});
    EXPECT_EQ(store->node(old.id)->status, MemoryStatus::superseded);

    const ActivityEvent mcp = activity().front();
    EXPECT_EQ(mcp.detail, "tools/call zavri_supersede");
    EXPECT_EQ(mcp.agent, "stdio-mcp");
    // The new node's id comes first, then the one it replaced.
    EXPECT_EQ(mcp.targetNodeIds, (std::vector<std::string>{next.id, old.id}));
    EXPECT_EQ(mcp.tokensUsed, next.tokensFull());
    ASSERT_EQ(delivered.size(), 1u);
}

TEST_F(MCPToolsTest, SupersedeOfAMissingNodeIsAToolErrorWithoutEvent) {
    // The arguments are valid, so the tool runs and the failure surfaces from there: an isError
    // result with the "Error: " prefix and no "mcp" event.
    EXPECT_EQ(
        callFailing("zavri_supersede", {{"old_id", "mem-missing"}, {"label", "l"}, {"summary", "s"}, {"content", "c"}}),
        "Error: Memory node not found: mem-missing");
    EXPECT_TRUE(activity().empty());
    EXPECT_TRUE(delivered.empty());
}

TEST_F(MCPToolsTest, NodeReadsOneMemoryAndLogsUnderTheGivenAgent) {
    const auto stored = remember()["node"].get<MemoryNode>();
    delivered.clear();
    // The definition of zavri_node lists only id, yet an agent argument is still honoured in the
    // log.
    const auto read = callOK("zavri_node", {{"id", stored.id}, {"agent", "cursor"}});
    EXPECT_EQ(read.get<MemoryNode>(), stored);
    // The reply also carries the token count that the node's method computes.
    EXPECT_EQ(read["tokensFull"], stored.tokensFull());
    const ActivityEvent mcp = activity().front();
    EXPECT_EQ(mcp.agent, "cursor");
    EXPECT_EQ(mcp.detail, "tools/call zavri_node");
    EXPECT_EQ(mcp.targetNodeIds, std::vector<std::string>{stored.id});
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(MCPToolsTest, NodeNotFoundIsAToolErrorWithoutEvent) {
    // This text has no "Error: " prefix, unlike the supersede failure for a missing node.
    EXPECT_EQ(callFailing("zavri_node", {{"id", "mem-nothing"}}), "Node not found: mem-nothing");
    EXPECT_TRUE(activity().empty());
    EXPECT_TRUE(delivered.empty());
}

TEST_F(MCPToolsTest, StatsReportsTheGivenPortOnlyWhenItFits) {
    struct Case {
        json arguments;
        int expected;
    };
    // Accepted ports run from 0 to 65535, both ends included, after the fraction is cut: 8080.7
    // gives 8080. Values outside that range, strings and numbers too large for an integer such as
    // 1e30 fall back to the handler's own port, 7370.
    const Case cases[] = {
        {{{"port", 8080}}, 8080},   {{{"port", 0}}, 0},        {{{"port", 65535}}, 65535},
        {{{"port", 8080.7}}, 8080}, {{{"port", 70000}}, 7370}, {{{"port", -1}}, 7370},
        {{{"port", "8080"}}, 7370}, {json::object(), 7370},    {{{"port", 1e30}}, 7370},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        const json stats = callOK("zavri_stats", c.arguments);
        EXPECT_EQ(stats["serverPort"], c.expected);
        EXPECT_EQ(stats["dbPath"], store->databasePath());
    }
    const ActivityEvent mcp = activity().front();
    EXPECT_EQ(mcp.detail, "tools/call zavri_stats");
    EXPECT_EQ(mcp.tokensUsed, 0);
    EXPECT_TRUE(mcp.targetNodeIds.empty());
}

TEST_F(MCPToolsTest, ToolsCallWithoutArgumentsRunsStats) {
    // Absent, null and array arguments all count as an empty set, which is enough for a tool with
    // no required member.
    for (const char* params : {R"({"name":"zavri_stats"})", R"({"name":"zavri_stats","arguments":null})",
                               R"({"name":"zavri_stats","arguments":[1]})"}) {
        const auto reply = handler.handleData(
            std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)") + params + "}");
        ASSERT_TRUE(reply);
        const json parsed = json::parse(*reply);
        EXPECT_EQ(parsed["result"]["isError"], false) << params;
    }
    // One event per call: stats adds none of its own beside the "mcp" event.
    EXPECT_EQ(activity().size(), 3u);
}

TEST_F(MCPToolsTest, ToolsCallWithoutIdRunsNothing) {
    // The arguments would be valid, so the missing id is the only thing that stops this write.
    EXPECT_FALSE(handler.handleData(
        R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"zavri_remember","arguments":{"label":"a","summary":"b","content":"c"}}})"));
    EXPECT_EQ(store->stats(0).nodeCount, 0);
    EXPECT_TRUE(activity().empty());
}

TEST_F(MCPToolsTest, QueryPassesTheUntrimmedTextAndLogsQueryThenMcp) {
    store->seedDefaultMemoriesIfEmpty();
    // Counted after seeding, so the check below holds whatever the seeding itself logs.
    const size_t before = activity().size();
    const json response = callOK("zavri_query", {{"query", "  sqlite storage  "}, {"agent", "codex"}});
    // Trimming serves only to test for blank text; the query goes on with its outer spaces intact.
    EXPECT_EQ(response["query"], "  sqlite storage  ");
    EXPECT_EQ(response["maxTokens"], 1200);
    ASSERT_FALSE(response["hits"].empty());

    const auto events = activity();
    ASSERT_EQ(events.size(), before + 2);
    EXPECT_EQ(events[1].action, "query");
    EXPECT_EQ(events[1].detail, "  sqlite storage  ");
    EXPECT_EQ(events[1].agent, "codex");
    const ActivityEvent& mcp = events[0];
    EXPECT_EQ(mcp.action, "mcp");
    EXPECT_EQ(mcp.agent, "codex");
    EXPECT_EQ(mcp.detail, "tools/call zavri_query");
    EXPECT_EQ(mcp.tokensUsed, response["tokensUsed"].get<int64_t>());
    std::vector<std::string> hitIds;
    for (const auto& hit : response["hits"]) hitIds.push_back(hit["node"]["id"].get<std::string>());
    // The ids must match in order as well, so the event lists the nodes as the hits were ranked in
    // the reply.
    EXPECT_EQ(mcp.targetNodeIds, hitIds);
}

TEST_F(MCPToolsTest, QueryBudgetAndFilterArguments) {
    store->seedDefaultMemoriesIfEmpty();
    struct Case {
        json arguments;
        int64_t maxTokens;
    };
    // The number is cut to an integer, so 800.9 gives 800. max_tokens wins over maxTokens when
    // both are usable, but a string such as "800" counts as absent and lets maxTokens decide, or
    // else the default of 1200. 1e30 has no integer value and ends at the default too.
    const Case cases[] = {
        {{{"max_tokens", 800.9}}, 800},
        {{{"max_tokens", "800"}}, 1200},
        {{{"max_tokens", "800"}, {"maxTokens", 500}}, 500},
        {{{"max_tokens", 300}, {"maxTokens", 500}}, 300},
        {{{"max_tokens", 1e30}}, 1200},
        {{{"max_tokens", 0}}, 1}, // the store raises the budget to at least 1
    };
    for (const auto& c : cases) {
        json arguments = c.arguments;
        arguments["query"] = "retrieval";
        SCOPED_TRACE(arguments.dump());
        EXPECT_EQ(callOK("zavri_query", arguments)["maxTokens"], c.maxTokens);
    }

    // Runs a query and collects the distinct statuses among its hits, so a test can ask whether
    // superseded nodes appear at all.
    auto hitStatuses = [&](const json& arguments) {
        std::set<std::string> statuses;
        const json response = callOK("zavri_query", arguments);
        for (const auto& hit : response["hits"]) statuses.insert(hit["node"]["status"].get<std::string>());
        return statuses;
    };
    // The large budget keeps hits from being cut for space, so a missing superseded node points to
    // the filter. The second query below shows that the seeded data does contain one.
    const json storage = {{"query", "ADR-001 storage"}, {"max_tokens", 100000}};
    EXPECT_FALSE(hitStatuses(storage).contains("superseded"));
    json withSuperseded = storage;
    withSuperseded["includeSuperseded"] = true;
    EXPECT_TRUE(hitStatuses(withSuperseded).contains("superseded"));
    withSuperseded["include_superseded"] = "yes"; // wrong type: falls through to the camelCase key
    EXPECT_TRUE(hitStatuses(withSuperseded).contains("superseded"));

    json otherRepo = storage;
    otherRepo["repoId"] = "no-such-repo";
    // An unknown repository is no error; the filter simply matches nothing.
    EXPECT_TRUE(callOK("zavri_query", otherRepo)["hits"].empty());
}

TEST_F(MCPToolsTest, StoreFailuresBecomeToolErrorsWithoutEvent) {
    // A second connection removes the nodes table behind the store's back.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store->databasePath().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "DROP TABLE nodes;", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the handler is used again, so the second connection holds no lock that could
    // change the error under test.
    sqlite3_close(other);

    const std::string text = callFailing("zavri_node", {{"id", "x"}});
    // Code 1 is SQLITE_ERROR, SQLite's general error, which a statement naming a missing table
    // yields. The exception becomes a tool result and does not escape from the handler.
    EXPECT_TRUE(text.starts_with("Error: SQLite error (1): ")) << text;
    EXPECT_NE(text.find("nodes"), std::string::npos) << text;
    EXPECT_TRUE(callFailing("zavri_stats", json::object()).starts_with("Error: SQLite error ("));
    // Only the nodes table was dropped, so the activity log can still be read and shows that
    // failed calls add no event.
    EXPECT_TRUE(activity().empty());
    EXPECT_TRUE(delivered.empty());
}

} // namespace
} // namespace zavri
