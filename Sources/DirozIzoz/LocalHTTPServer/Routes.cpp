// The JSON route table of the loopback HTTP API.

#include <cmath>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/LocalHTTPServer/ServerCore.hpp"
#include "DirozIzoz/MCPProtocol.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {

namespace {

using json = nlohmann::json;
using Core = LocalHTTPServer::Core;
using HTTPRequest = LocalHTTPServer::HTTPRequest;
using HTTPResponse = LocalHTTPServer::HTTPResponse;
using RidovUVOZ::DecodingError;

// Turns one HTTP request into one response by matching method and path in turn, calling the store
// and encoding the result as JSON. POST bodies other than MCP ones pass through BodyReader, which
// checks each declared key, into a plain body struct; decodeBody turns a failure there into
// InvalidPayload. Core::route then applies the defaults and picks between the two key spellings,
// and its catch clauses map failures to 400, 404 or 500. Query, remember and supersede call
// passLatestEvent once the store call has returned and before the reply is encoded. makeMCPHandler
// has to run before a body reaches /api/mcp, because route dereferences the handler it builds.
constexpr std::string_view nodePrefix = "/api/node/";

// ---- reply records

struct HealthPayload {
    bool ok = true;
    std::string service;
    std::string version;
    uint16_t port = 0;
};
// nlohmann::json finds this through argument-dependent lookup, so it must stay in the same
// namespace as HealthPayload; the same goes for the other reply records.
void to_json(json& j, const HealthPayload& v) {
    j = json{{"ok", v.ok}, {"service", v.service}, {"version", v.version}, {"port", v.port}};
}

// The three lists come from three separate store calls in route; repos covers all repositories
// even when nodes and edges are narrowed to one.
struct GraphPayload {
    std::vector<MemoryNode> nodes;
    std::vector<MemoryEdge> edges;
    std::vector<WatchedRepository> repos;
};
void to_json(json& j, const GraphPayload& v) { j = json{{"nodes", v.nodes}, {"edges", v.edges}, {"repos", v.repos}}; }

struct RememberResponse {
    MemoryNode node;
    SecretScanResult secretScan;
};
// Clients see secret_scan while the field is secretScan: renaming the field is harmless, changing
// the string breaks the wire format.
void to_json(json& j, const RememberResponse& v) { j = json{{"node", v.node}, {"secret_scan", v.secretScan}}; }

// ---- request bodies: declared keys only, other keys ignored; an optional key that is
// absent or null counts as absent; a required one that is absent or null, or any key
// of the wrong JSON type, makes the body undecodable.

class BodyReader {
public:
    // The parentheses matter: with braces, nlohmann::json may wrap the parsed value in a
    // one-element array. Malformed text throws from the parser.
    explicit BodyReader(const std::string& body) : object_(RidovUVOZ::makeDecoder().parse(body)) {
        // Valid JSON such as [1] stops here; otherwise find would see no keys in it and the error
        // would wrongly speak of a missing key.
        if (!object_.is_object()) throw DecodingError("Expected an object");
    }

    // Only absence and null count as missing, so {"query": ""} passes and yields an empty string.
    std::string requiredString(const char* key) const {
        auto value = optionalString(key);
        if (!value) throw DecodingError(std::string("Missing key \"") + key + "\"");
        return *value;
    }

    std::optional<std::string> optionalString(const char* key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) fail(key, "expected a string");
        return v->get<std::string>();
    }

    std::optional<int64_t> optionalInteger(const char* key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        // nlohmann::json keeps a non-negative literal as unsigned, and is_number_integer holds for
        // both kinds. 9223372036854775808 is one above INT64_MAX and would turn negative in get,
        // so it is left to reach fail below.
        if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX))
            return v->get<int64_t>();
        if (v->is_number_float()) {
            double d = v->get<double>();
            // Whole numbers written as floats are accepted: 1200.0 gives 1200, while 2.5 and 1e19
            // go on to fail. The bound lies just under 2^63 (about 9.223e18), past which the cast
            // would be undefined.
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
        }
        fail(key, "expected an integer");
    }

    std::optional<bool> optionalBool(const char* key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_boolean()) fail(key, "expected a boolean");
        return v->get<bool>();
    }

    // An absent key gives nullopt and [] gives an empty vector. One element that is not a string,
    // null included, rejects the whole body.
    std::optional<std::vector<std::string>> optionalStrings(const char* key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_array()) fail(key, "expected an array of strings");
        std::vector<std::string> out;
        out.reserve(v->size());
        for (const auto& item : *v) {
            if (!item.is_string()) fail(key, "expected an array of strings");
            out.push_back(item.get<std::string>());
        }
        return out;
    }

private:
    // The pointer leads into object_ and lives only as long as the reader, so the callers copy the
    // value out. Returning nullptr for null as well is what makes null count as absent everywhere.
    const json* find(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    // Being noreturn lets optionalInteger end in this call without a return value, and lets the
    // other readers use the value right after their type check.
    [[noreturn]] static void fail(const char* key, const char* what) {
        throw DecodingError(std::string("Invalid value for key \"") + key + "\": " + what);
    }

    json object_;
};

// Snake_case key first; the camelCase one only when the snake_case one is absent.
template <class T>
std::optional<T> either(std::optional<T> snake, std::optional<T> camel) {
    // Presence decides, not content: an empty snake_case string still wins over a filled camelCase
    // one.
    return snake ? std::move(snake) : std::move(camel);
}

// Both spellings are read and type-checked, so a maxTokens of the wrong type rejects the body even
// beside a good max_tokens. Defaults are left to route.
struct QueryBody {
    std::string query;
    std::optional<int64_t> max_tokens, maxTokens;
    std::optional<bool> include_superseded, includeSuperseded;
    std::optional<std::string> repo_id, repoId, agent;

    explicit QueryBody(const BodyReader& r)
        : query(r.requiredString("query")),
          max_tokens(r.optionalInteger("max_tokens")),
          maxTokens(r.optionalInteger("maxTokens")),
          include_superseded(r.optionalBool("include_superseded")),
          includeSuperseded(r.optionalBool("includeSuperseded")),
          repo_id(r.optionalString("repo_id")),
          repoId(r.optionalString("repoId")),
          agent(r.optionalString("agent")) {}
};

// layer and status stay plain strings here, so an unknown word is no decoding error; route
// replaces it with a default.
struct RememberBody {
    std::string label, summary, content;
    std::optional<std::string> layer, kind, repo_id, repoId, status, path;
    std::optional<std::vector<std::string>> citations;
    std::optional<std::string> agent;

    explicit RememberBody(const BodyReader& r)
        : label(r.requiredString("label")),
          summary(r.requiredString("summary")),
          content(r.requiredString("content")),
          layer(r.optionalString("layer")),
          kind(r.optionalString("kind")),
          repo_id(r.optionalString("repo_id")),
          repoId(r.optionalString("repoId")),
          status(r.optionalString("status")),
          path(r.optionalString("path")),
          citations(r.optionalStrings("citations")),
          agent(r.optionalString("agent")) {}
};

// The old id is optional at this stage because either spelling may carry it; route checks that one
// did and answers with its own message.
struct SupersedeBody {
    std::optional<std::string> old_id, oldId;
    std::string label, summary, content;
    std::optional<std::vector<std::string>> citations;
    std::optional<std::string> agent;

    explicit SupersedeBody(const BodyReader& r)
        : old_id(r.optionalString("old_id")),
          oldId(r.optionalString("oldId")),
          label(r.requiredString("label")),
          summary(r.requiredString("summary")),
          content(r.requiredString("content")),
          citations(r.optionalStrings("citations")),
          agent(r.optionalString("agent")) {}
};

// Decodes a body; a failure is reported as the 400 of an undecodable payload.
struct InvalidPayload {
    std::string description;
};

// InvalidPayload is a type of its own so that route can tell a bad body (400) from a
// std::exception thrown by the store (500).
template <class Body>
Body decodeBody(const std::string& body) {
    try {
        // The temporary reader lives until the body is built, which is enough since the body
        // structs hold copies.
        return Body(BodyReader(body));
    } catch (const std::exception& e) {
        throw InvalidPayload{e.what()};
    }
}

// ---- helpers

std::optional<std::string> queryItem(const HTTPRequest& request, const char* key) {
    auto it = request.queryItems.find(key);
    if (it == request.queryItems.end()) return std::nullopt;
    return it->second;
}

// Repository of the graph and memory lists: repo_id, else repoId, else all.
std::optional<std::string> repositoryItem(const HTTPRequest& request) {
    return either(queryItem(request, "repo_id"), queryItem(request, "repoId"));
}

// Only "false" (in any case) leaves superseded nodes out.
bool includeSupersededItem(const HTTPRequest& request) {
    // Values such as "0" or "no" therefore still include them. The default is the opposite of
    // /api/query, which leaves them out unless asked.
    return text::asciiLowercased(queryItem(request, "include_superseded").value_or("true")) != "false";
}

} // namespace

LocalHTTPServer::HTTPResponse LocalHTTPServer::HTTPResponse::error(int status, std::string reason,
                                                                   std::string message) {
    return json(ErrBody{std::move(message)}, status, std::move(reason));
}

// Stays outside the unnamed namespace: ErrBody belongs to zavri, and argument-dependent lookup
// does not search an unnamed namespace nested in it.
void to_json(nlohmann::json& j, const LocalHTTPServer::HTTPResponse::ErrBody& v) { j = json{{"error", v.error}}; }

void Core::makeMCPHandler() {
    // The handler shares the store and the event callback with the routes, so both ways in work on
    // the same data.
    mcpHandler = std::make_shared<MCPHandler>(database, requestedPort, "http-mcp", onEvent);
}

// After a successful write or query: the newest activity event goes to the owner.
void Core::passLatestEvent() {
    if (!onEvent) return;
    std::vector<ActivityEvent> latest;
    try {
        // The event is read back from the store, so it is the newest one at this moment, whichever
        // request caused it.
        latest = database->recentActivity(1);
    } catch (...) {
        // A failed read is dropped for the same reason as a failed callback: the store call before
        // it has already succeeded.
        return;
    }
    if (latest.empty()) return;
    try {
        onEvent(latest.front());
    } catch (...) {
        // The owner's failure must not turn a stored write into an error reply.
    }
}

LocalHTTPServer::HTTPResponse Core::route(const HTTPRequest& request) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    try {
        // Answered before any path is compared, so unknown paths get 204 too.
        if (method == "OPTIONS") return HTTPResponse{204, "No Content", "text/plain", ""};

        if (method == "GET") {
            if (path == "/api/health")
                return HTTPResponse::json(HealthPayload{true, "zavri-mac", "1.0.0", currentPort()});
            if (path == "/api/stats") {
                uint16_t port = currentPort();
                return HTTPResponse::json(database->stats(port));
            }
            if (path == "/api/graph") {
                auto repoId = repositoryItem(request);
                GraphPayload graph;
                graph.nodes = database->allNodes(repoId, includeSupersededItem(request));
                // Edges are narrowed by repository only; include_superseded is not passed on to
                // them.
                graph.edges = database->allEdges(repoId);
                graph.repos = database->listRepos();
                return HTTPResponse::json(graph);
            }
            if (path == "/api/memories")
                return HTTPResponse::json(database->allNodes(repositoryItem(request), includeSupersededItem(request)));
            if (path == "/api/activity") {
                int64_t limit = 60;
                // Text that parseDecimal cannot read falls back to 60; a number it does read goes
                // to the store without a range check here.
                if (auto item = queryItem(request, "limit")) limit = http_detail::parseDecimal(*item).value_or(60);
                return HTTPResponse::json(database->recentActivity(limit));
            }
            // The prefix ends in a slash, so /api/node is an unknown route (404) while /api/node/
            // leaves an empty id (400).
            if (path.starts_with(nodePrefix)) {
                std::string raw = path.substr(nodePrefix.size());
                // Decoding follows the prefix match, so an escaped slash stays part of the id:
                // a%2Fb looks up a/b. A tail that cannot be decoded is looked up as it stands.
                std::string id = http_detail::percentDecode(raw).value_or(raw);
                if (id.empty()) return HTTPResponse::error(400, "Bad Request", "Missing node id");
                if (auto node = database->node(id)) return HTTPResponse::json(*node);
                return HTTPResponse::error(404, "Not Found", "Memory node not found: " + id);
            }
        }

        if (method == "POST") {
            if (path == "/api/query") {
                auto body = decodeBody<QueryBody>(request.body);
                // value_or fills in only absent values, so an explicit max_tokens of 0 reaches the
                // store as 0.
                auto response = database->query(body.query, either(body.max_tokens, body.maxTokens).value_or(1200),
                                                 either(body.include_superseded, body.includeSuperseded).value_or(false),
                                                 either(body.repo_id, body.repoId), body.agent.value_or("http"));
                passLatestEvent();
                return HTTPResponse::json(response);
            }
            if (path == "/api/remember") {
                auto body = decodeBody<RememberBody>(request.body);
                // Case is ignored, so "l4" reads as "L4". A name the parser does not know becomes
                // l4 instead of an error, and status below falls back to recorded in the same way.
                MemoryLayer layer = parseMemoryLayer(text::asciiUppercased(body.layer.value_or("L4"))).value_or(MemoryLayer::l4);
                // The default kind follows the layer after its fallback. A kind sent as an empty
                // string is kept.
                std::string kind = body.kind ? *body.kind : text::asciiLowercased(title(layer));
                MemoryStatus status =
                    parseMemoryStatus(text::asciiLowercased(body.status.value_or("recorded"))).value_or(MemoryStatus::recorded);
                // Several neighbouring arguments are strings, so the compiler would not notice two
                // of them swapped.
                auto result = database->remember(body.label, layer, kind,
                                                 either(body.repo_id, body.repoId).value_or("workspace"),
                                                 body.path.value_or(""), body.summary, body.content, status,
                                                 body.citations.value_or(std::vector<std::string>{}),
                                                 body.agent.value_or("http"));
                passLatestEvent();
                return HTTPResponse::json(RememberResponse{std::move(result.node), std::move(result.secretScan)});
            }
            if (path == "/api/supersede") {
                auto body = decodeBody<SupersedeBody>(request.body);
                std::string oldId = either(body.old_id, body.oldId).value_or("");
                // Catches both an absent and an empty id before the store is touched.
                if (oldId.empty()) return HTTPResponse::error(400, "Bad Request", "Missing old_id");
                auto node = database->supersede(oldId, body.label, body.summary, body.content,
                                                body.citations.value_or(std::vector<std::string>{}),
                                                body.agent.value_or("http"));
                passLatestEvent();
                return HTTPResponse::json(node);
            }
            if (path == "/api/mcp") {
                if (request.body.empty()) return HTTPResponse::error(400, "Bad Request", "Empty JSON-RPC body");
                // The handler's reply is already encoded and goes out as the body unchanged. No
                // reply, as for a JSON-RPC notification, becomes the 204 below.
                if (auto reply = mcpHandler->handleData(request.body))
                    return HTTPResponse{200, "OK", "application/json; charset=utf-8", std::move(*reply)};
                return HTTPResponse{204, "No Content", "application/json; charset=utf-8", ""};
            }
        }

        // A known path with the wrong method also ends here, so GET /api/query gives 404.
        return HTTPResponse::error(404, "Not Found", "Unknown route: " + method + " " + path);
    } catch (const InvalidPayload& e) {
        return HTTPResponse::error(400, "Bad Request", "Invalid JSON payload: " + e.description);
    } catch (const ZodezAzuzu& e) {
        // Only these two kinds are blamed on the request; any other kind is reported as a server
        // error with its full description.
        switch (e.kind()) {
        case ZodezAzuzu::Case::invalidRequest:
            return HTTPResponse::error(400, "Bad Request", e.text());
        case ZodezAzuzu::Case::nodeNotFound:
            return HTTPResponse::error(404, "Not Found", "Node not found: " + e.text());
        default:
            return HTTPResponse::error(500, "Internal Server Error", e.errorDescription());
        }
    } catch (const std::exception& e) {
        return HTTPResponse::error(500, "Internal Server Error", e.what());
    } catch (...) {
        return HTTPResponse::error(500, "Internal Server Error", "Unknown error");
    }
}

} // namespace zavri
