/*
 * Defines the tools offered over MCP and carries out "tools/call". A table ties each tool's name
 * to the function that builds its schema and the one that runs it; toolDefinitions walks it for
 * listing and handleToolCall searches it for a call. A run function reads its input through
 * Arguments, works on the handler's database and returns an outcome, an argument fault or a
 * failure. handleToolCall turns that reply, or an exception, into the response, and only an
 * outcome is logged and announced as an activity event.
 */
#include "DirozIzoz/MCPProtocol.hpp"

#include <cmath>
#include <variant>

#include "DirozIzoz/JSONCoding.hpp"
#include "Common/Clock.hpp"
#include "Common/RandomUUID.hpp"
#include "DirozIzoz/Common/TextForms.hpp"
#include "MCPProtocol/RequestRules.hpp"
#include "MCPProtocol/WriteRequests.hpp"
#include "DirozIzoz/TextMeasure.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {

namespace {

using Object = JSONValue::Object;

// ---- definitions

JSONValue property(const char* type, const char* description) {
    return Object{{"type", type}, {"description", description}};
}

JSONValue stringListProperty(const char* description) {
    Object schema{{"type", "array"}, {"items", Object{{"type", "string"}}}};
    if (description) schema.emplace("description", description);
    return schema;
}

// With required set to std::nullopt the schema has no "required" member, as for zavri_stats; an
// empty list would write an empty array instead.
JSONValue tool(const char* name, const char* description, Object properties,
               std::optional<std::vector<const char*>> required) {
    Object schema{{"type", "object"}, {"properties", std::move(properties)}};
    if (required) {
        JSONValue::Array names;
        for (const char* r : *required) names.emplace_back(r);
        schema.emplace("required", std::move(names));
    }
    return Object{{"name", name}, {"description", description}, {"inputSchema", std::move(schema)}};
}

// ---- arguments: a wrong JSON type counts as absent

class Arguments final : public WriteRequests::Members {
public:
    // Keeps a borrowed pointer, so the object must outlive this reader. A null pointer stands for
    // a call without arguments: each lookup then finds nothing.
    explicit Arguments(const Object* members) : members_(members) {}

    const JSONValue* find(std::string_view key) const {
        if (!members_) return nullptr;
        auto it = members_->find(key);
        return it == members_->end() ? nullptr : &it->second;
    }
    std::optional<std::string> text(std::string_view key) const override {
        const JSONValue* v = find(key);
        return v ? v->stringValue() : std::nullopt;
    }
    // Falls back to the camelCase key also when the snake_case one holds another type: {"repo_id":
    // 5, "repoId": "x"} gives "x".
    std::optional<std::string> text(std::string_view snake, std::string_view camel) const {
        if (auto v = text(snake)) return v;
        return text(camel);
    }
    // Goes through intValue, so a fractional 1200.7 is accepted and read as 1200.
    std::optional<int64_t> number(std::string_view key) const {
        const JSONValue* v = find(key);
        return v ? v->intValue() : std::nullopt;
    }
    std::optional<int64_t> number(std::string_view snake, std::string_view camel) const {
        if (auto v = number(snake)) return v;
        return number(camel);
    }
    std::optional<bool> flag(std::string_view snake, std::string_view camel) const {
        for (auto key : {snake, camel}) {
            const JSONValue* v = find(key);
            // Tests whether a boolean was found, not its value, so an explicit false under the
            // first key ends the search.
            if (auto b = v ? v->boolValue() : std::nullopt) return b;
        }
        return std::nullopt;
    }
    std::optional<std::vector<std::string>> textList(std::string_view key) const override {
        const JSONValue* v = find(key);
        return v ? v->stringArrayValue() : std::nullopt;
    }

private:
    const Object* members_;
};

// Wraps the text as a single MCP text content item. Tool failures also travel this way, as a
// JSON-RPC result with isError set, so the client receives the words as a tool's answer.
JSONValue toolResult(std::string text, bool isError) {
    return Object{
        {"content", JSONValue::Array{Object{{"type", "text"}, {"text", std::move(text)}}}},
        {"isError", isError},
    };
}

// ---- the tools: each row's definition is written beside the code that serves it

// What a successful tool hands back: its result text and the "mcp" event's figures.
struct ToolOutcome {
    // The tool's payload, already encoded as JSON; it is sent as text inside the result.
    std::string text;
    int64_t tokensUsed = 0;
    std::vector<std::string> targetNodeIds;
};
// Arguments the tool cannot run with: a -32602 reply, nothing stored.
struct ArgumentFault {
    // Points to a string literal in the run functions, so it needs no owner.
    const char* message;
};
// A failure inside the tool: a result marked isError, no event.
struct ToolFailure {
    std::string text;
};
using ToolReply = std::variant<ToolOutcome, ArgumentFault, ToolFailure>;

// One call as a tool sees it.
struct ToolCall {
    // These references point to the handler and to locals of handleToolCall, so a tool must not
    // keep them after it returns.
    const MCPHandler& handler;
    const Arguments& args;
    const std::string& agent; // the agent argument, else the transport's name
};

// name is what findTool compares, while clients learn the name written inside definition, so the
// two have to be the same text. Plain function pointers let the table be constexpr.
struct ToolRow {
    const char* name;
    JSONValue (*definition)();
    ToolReply (*run)(const ToolCall& call);
};

JSONValue queryDefinition() {
    return tool("zavri_query",
                "Run hybrid retrieval (FTS5 BM25 + character-trigram vectors + Personalized PageRank + RRF) over "
                "persistent repository and decision memory within a strict token budget.",
                Object{
                    {"query", property("string", "Natural-language or symbol query")},
                    {"max_tokens", property("integer", "Strict maximum token budget (default 1200)")},
                    {"include_superseded", property("boolean", "Include superseded decisions (default false)")},
                    {"repo_id", property("string", "Optional repository ID filter")},
                    {"agent", property("string", "Calling agent identifier")},
                },
                std::vector<const char*>{"query"});
}

// A missing, non-string or whitespace-only query is refused before the database is touched. The
// trim serves only that test; the query is passed on as it was given.
ToolReply runQuery(const ToolCall& call) {
    auto query = call.args.text("query");
    if (!query || Text::trimWhitespaceAndNewlines(*query).empty())
        return ArgumentFault{"zavri_query requires non-empty 'query' string"};
    const int64_t maxTokens = call.args.number("max_tokens", "maxTokens").value_or(RequestRules::kDefaultTokenBudget);
    const bool includeSuperseded = call.args.flag("include_superseded", "includeSuperseded").value_or(false);
    const auto repoId = call.args.text("repo_id", "repoId");
    const QueryResponse response = call.handler.database()->query(*query, maxTokens, includeSuperseded, repoId,
                                                                  call.agent);
    ToolOutcome outcome{MCPHandler::encodeJSONString(response), response.tokensUsed, {}};
    for (const auto& hit : response.hits) outcome.targetNodeIds.push_back(hit.node.id);
    return outcome;
}

JSONValue rememberDefinition() {
    return tool("zavri_remember",
                "Persist a new memory or architectural decision with automatic SecretGuard scanning and redaction.",
                Object{
                    {"label", property("string", "Short title or symbol label")},
                    {"summary", property("string", "Concise summary for low-budget tiers")},
                    {"content", property("string", "Full detailed memory content")},
                    {"layer", property("string", "Memory layer: L0, L1, L2, L3, or L4 (default L4)")},
                    {"kind", property("string", "Node kind: architecture, subsystem, module, symbol, or decision")},
                    {"repo_id", property("string", "Repository ID (default workspace)")},
                    {"path", property("string", "Associated file or doc path")},
                    {"status", property("string", "Status: accepted, proposed, recorded, or superseded")},
                    {"citations", stringListProperty("Supporting file or URL citations")},
                    {"agent", property("string", "Calling agent identifier")},
                },
                std::vector<const char*>{"label", "summary", "content"});
}

ToolReply runRemember(const ToolCall& call) {
    const std::optional<RememberRequest> request = WriteRequests::remember(call.args, call.agent);
    if (!request) return ArgumentFault{"zavri_remember requires 'label', 'summary', and 'content'"};
    RememberResult stored = call.handler.database()->remember(*request);
    // Taken, like the id, before the node is moved into the payload; reading them from stored
    // afterwards would see a moved-from node.
    const int64_t tokens = stored.node.tokensFull();
    std::string id = stored.node.id;
    return ToolOutcome{
        MCPHandler::encodeJSONString(RememberPayload{std::move(stored.node), std::move(stored.secretScan)}),
        tokens,
        {std::move(id)}};
}

JSONValue supersedeDefinition() {
    return tool("zavri_supersede",
                "Supersede an existing memory node monotonically: marks old node superseded, increments revision, "
                "and records a supersedes edge.",
                Object{
                    {"old_id", property("string", "ID of the node being superseded")},
                    {"label", property("string", "Title for the new revision")},
                    {"summary", property("string", "Concise summary for the new revision")},
                    {"content", property("string", "Full content for the new revision")},
                    {"citations", stringListProperty(nullptr)},
                    {"agent", Object{{"type", "string"}}},
                },
                std::vector<const char*>{"old_id", "label", "summary", "content"});
}

ToolReply runSupersede(const ToolCall& call) {
    const std::optional<SupersedeRequest> request = WriteRequests::supersede(call.args, call.agent);
    if (!request) return ArgumentFault{"zavri_supersede requires 'old_id', 'label', 'summary', and 'content'"};
    const MemoryNode next = call.handler.database()->supersede(*request);
    // Both nodes are targets, the new revision first and the replaced one second; only the new
    // one's tokens are counted.
    return ToolOutcome{MCPHandler::encodeJSONString(next), next.tokensFull(), {next.id, request->oldId}};
}

JSONValue nodeDefinition() {
    return tool("zavri_node", "Retrieve a specific memory node by ID.",
                Object{{"id", property("string", "Memory node ID")}}, std::vector<const char*>{"id"});
}

ToolReply runNode(const ToolCall& call) {
    auto nodeId = call.args.text("id");
    if (!nodeId) return ArgumentFault{"zavri_node requires 'id'"};
    const auto found = call.handler.database()->node(*nodeId);
    // An unknown id is a failed lookup rather than a malformed call, so it comes back as an
    // isError result, not as a -32602 reply.
    if (!found) return ToolFailure{"Node not found: " + *nodeId};
    return ToolOutcome{MCPHandler::encodeJSONString(*found), found->tokensFull(), {found->id}};
}

JSONValue statsDefinition() {
    return tool("zavri_stats",
                "Return current Zavri memory statistics (nodes, edges, decisions, repos, queries, latency, "
                "tokens saved, secrets blocked).",
                Object{{"port", property("integer", "Optional HTTP server port")}}, std::nullopt);
}

ToolReply runStats(const ToolCall& call) {
    uint16_t port = call.handler.defaultPort();
    // The range check comes before the narrowing cast, since 70000 would wrap to 4464. A port
    // outside 0 to 65535 is ignored and the handler's default stays.
    if (auto asked = call.args.number("port"); asked && *asked >= 0 && *asked <= 65535)
        port = static_cast<uint16_t>(*asked);
    return ToolOutcome{MCPHandler::encodeJSONString(call.handler.database()->stats(port)), 0, {}};
}

// The tools in the order "tools/list" gives them.
constexpr ToolRow kToolRows[] = {
    {"zavri_query", queryDefinition, runQuery},
    {"zavri_remember", rememberDefinition, runRemember},
    {"zavri_supersede", supersedeDefinition, runSupersede},
    {"zavri_node", nodeDefinition, runNode},
    {"zavri_stats", statsDefinition, runStats},
};

// Compares the whole name, with case counting; nullptr means that the table has no such tool. The
// pointer refers to the static table.
const ToolRow* findTool(const std::string& name) {
    for (const ToolRow& row : kToolRows)
        if (name == row.name) return &row;
    return nullptr;
}

MCPResponse invalidParams(const JSONValue& id, const char* message) {
    return MCPResponse(id, MCPErrorPayload(MCPHandler::kInvalidParamsCode, message));
}

} // namespace

// Built once, on the first call; the language makes other threads wait until a local static is
// initialised. Later calls share the same list.
const std::vector<JSONValue>& MCPHandler::toolDefinitions() {
    static const std::vector<JSONValue> definitions = [] {
        std::vector<JSONValue> all;
        for (const ToolRow& row : kToolRows) all.push_back(row.definition());
        return all;
    }();
    return definitions;
}

// An encoding failure yields "{}" instead of an exception, so a tool whose work is already stored
// is not reported as failed. The conversion to nlohmann::json happens at the caller, outside this
// try, so an exception from it still reaches handleToolCall.
std::string MCPHandler::encodeJSONString(const nlohmann::json& value) {
    // The JSON writer either puts out valid UTF-8 (ill-formed input bytes are
    // replaced) or fails, so the text needs no second validation pass.
    try {
        return RidovUVOZ::makeEncoder(false).encode(value);
    } catch (...) {
        return "{}";
    }
}

// Three kinds of answer leave here. A missing tool name, an unknown tool or unusable arguments
// give a JSON-RPC error; a failure while the tool runs gives a result with isError set; success
// gives a plain result, after the event has been offered to the log and the callback.
MCPResponse MCPHandler::handleToolCall(const JSONValue& id, const std::optional<JSONValue>& params) const {
    // The tool name and its arguments.
    const Object* paramMembers = params ? params->objectPointer() : nullptr;
    const std::string* name = nullptr;
    if (paramMembers && !paramMembers->empty()) {
        if (auto it = paramMembers->find("name"); it != paramMembers->end()) name = it->second.stringPointer();
    }
    if (!name) return invalidParams(id, "Missing tool name in tools/call params");
    const Object* argumentMembers = nullptr;
    // paramMembers is not null here, because name could only be set through it. Arguments that are
    // missing or not an object leave a null pointer, which reads as no arguments.
    if (auto it = paramMembers->find("arguments"); it != paramMembers->end()) {
        argumentMembers = it->second.objectPointer();
    }
    const Arguments args(argumentMembers);

    // The measured duration starts only now: it covers the tool's work and the
    // encoding of its result, not the reading of the params.
    const double start = absoluteSeconds();
    const ToolRow* row = findTool(*name);
    if (!row) return MCPResponse(id, MCPErrorPayload(kMethodNotFoundCode, "Unknown MCP tool: " + *name));
    // Calls without a string "agent" are credited to the transport. Tools receive this value and
    // the event carries it too.
    const std::string agent = args.text("agent").value_or(transportName_);

    ToolReply reply;
    try {
        // An exception becomes an isError result; if it escaped to handleData, the reply would be
        // dropped and the client left without an answer.
        reply = row->run(ToolCall{*this, args, agent});
    } catch (const ZodezAzuzu& e) {
        return MCPResponse(id, toolResult("Error: " + e.errorDescription(), true));
    } catch (const std::exception& e) {
        return MCPResponse(id, toolResult(std::string("Error: ") + e.what(), true));
    } catch (...) {
        return MCPResponse(id, toolResult("Error: unknown failure", true));
    }
    if (const auto* fault = std::get_if<ArgumentFault>(&reply)) return invalidParams(id, fault->message);
    if (auto* failure = std::get_if<ToolFailure>(&reply))
        return MCPResponse(id, toolResult(std::move(failure->text), true));
    ToolOutcome& outcome = std::get<ToolOutcome>(reply);

    // Milliseconds with two decimals, never below 0.01.
    const double elapsedMs = std::max(std::round((absoluteSeconds() - start) * 1000.0 * 100.0) / 100.0, 0.01);
    ActivityEvent event;
    event.id = randomUUID();
    event.timestamp = currentDate();
    event.agent = agent;
    event.action = "mcp";
    event.detail = "tools/call " + *name;
    // 1.2344 ms is recorded as 1.23, and 0.003 ms, which rounds to 0, as 0.01.
    event.elapsedMs = elapsedMs;
    event.tokensUsed = outcome.tokensUsed;
    // Moves only the ids; outcome.text is still needed for the reply at the end.
    event.targetNodeIds = std::move(outcome.targetNodeIds);
    try {
        // The row is written before the callback runs, and the callback runs even when the writing
        // failed.
        database_->logActivity(event);
    } catch (...) {
        // The call has succeeded; a lost telemetry row does not change that.
    }
    if (onEvent_) {
        try {
            onEvent_(event);
        } catch (...) {
            // The owner's failure does not undo the call; an owner that wants it
            // known reports it itself.
        }
    }
    return MCPResponse(id, toolResult(std::move(outcome.text), false));
}

} // namespace zavri
