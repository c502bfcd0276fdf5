// The JSON route table of the loopback HTTP API.

#include "LocalHTTPServer/Router.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/Diagnostics.hpp"
#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/LocalHTTPRoutes.hpp"
#include "LocalHTTPServer/JSONReply.hpp"
#include "LocalHTTPServer/ServerDiagnostics.hpp"
#include "LocalHTTPServer/Wire.hpp"
#include "DirozIzoz/MCPProtocol.hpp"
#include "MCPProtocol/RequestRules.hpp"
#include "MCPProtocol/WriteRequests.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {

using HTTPDetail::Router;

namespace {

using json = nlohmann::json;
using HTTPRequest = LocalHTTPServer::HTTPRequest;
using HTTPResponse = LocalHTTPServer::HTTPResponse;
using RidovUVOZ::DecodingError;

// Turns one HTTP request into a JSON answer. The Origin and Host headers are checked first, then
// the first matching row of a fixed table picks a handler, which asks the database or the MCP
// handler. Bodies are read through a reader that throws on bad input, and route() turns what is
// thrown into 400, 404 or 500 replies. Handlers that query or change the memory pass the newest
// activity to the owner's callback before they reply. The graph and memory lists keep their
// written text and reuse it while the database's stamp stays the same.
constexpr std::string_view kNodePrefix = "/api/node/";

// ---- reply records

struct HealthPayload {
    bool ok = true;
    std::string service;
    std::string version;
    uint16_t port = 0;
};
// nlohmann::json finds this overload by the argument's type when HTTPResponse::json encodes the
// record; the keys written here are the names clients see.
void to_json(json& j, const HealthPayload& v) {
    j = json{{"ok", v.ok}, {"service", v.service}, {"version", v.version}, {"port", v.port}};
}

struct GraphPayload {
    std::vector<MemoryNode> nodes;
    std::vector<MemoryEdge> edges;
    std::vector<WatchedRepository> repos;
};
void to_json(json& j, const GraphPayload& v) { j = json{{"nodes", v.nodes}, {"edges", v.edges}, {"repos", v.repos}}; }

// The reply of POST /api/remember is the MCP tool's RememberPayload.

// ---- request bodies: declared keys only, other keys ignored; an optional key that is
// absent or null counts as absent; a required one that is absent or null, or any key
// of the wrong JSON type, makes the body undecodable.

class BodyReader final : public WriteRequests::Members {
public:
    // Throws on text that is not JSON as well as on JSON that is not an object, such as an array,
    // so the readers below can rely on object_ having members.
    explicit BodyReader(const std::string& body) : object_(RidovUVOZ::makeDecoder().parse(body)) {
        if (!object_.is_object()) throw DecodingError("Expected an object");
    }

    // The members of a remember or supersede body, for WriteRequests.
    std::optional<std::string> text(std::string_view key) const override { return optionalString(key); }
    // The interface allows none here, but this reader never returns it: requiredString throws when
    // the key is absent.
    std::optional<std::string> requiredText(std::string_view key) const override { return requiredString(key); }
    std::optional<std::vector<std::string>> textList(std::string_view key) const override {
        return optionalStrings(key);
    }

    std::string requiredString(std::string_view key) const {
        auto value = optionalString(key);
        if (!value) throw DecodingError("Missing key \"" + std::string(key) + "\"");
        return *value;
    }

    std::optional<std::string> optionalString(std::string_view key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) fail(key, "expected a string");
        return v->get<std::string>();
    }

    std::optional<int64_t> optionalInteger(std::string_view key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        // is_number_integer is also true for unsigned values, and one above INT64_MAX would turn
        // negative in the conversion. 9223372036854775808 therefore falls through to the failure
        // below.
        if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > INT64_MAX))
            return v->get<int64_t>();
        if (v->is_number_float()) {
            double d = v->get<double>();
            // Whole numbers written as floats are accepted: 500.0 gives 500, while 1.5 is refused.
            // The bound stays below 2^63, about 9.22e18, because casting a larger double to
            // int64_t is undefined.
            if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
        }
        fail(key, "expected an integer");
    }

    std::optional<bool> optionalBool(std::string_view key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_boolean()) fail(key, "expected a boolean");
        return v->get<bool>();
    }

    std::optional<std::vector<std::string>> optionalStrings(std::string_view key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_array()) fail(key, "expected an array of strings");
        std::vector<std::string> out;
        out.reserve(v->size());
        // One item of another type, null included, refuses the whole list; nothing is skipped.
        for (const auto& item : *v) {
            if (!item.is_string()) fail(key, "expected an array of strings");
            out.push_back(item.get<std::string>());
        }
        return out;
    }

private:
    // The pointer leads into object_, so it is valid only as long as the reader. Treating null as
    // absent here gives every reader above the same rule.
    const json* find(std::string_view key) const {
        auto it = object_.find(std::string(key));
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }

    [[noreturn]] static void fail(std::string_view key, const char* what) {
        throw DecodingError("Invalid value for key \"" + std::string(key) + "\": " + what);
    }

    json object_;
};

// Snake_case key first; the camelCase one only when the snake_case one is absent.
template <class T>
std::optional<T> either(std::optional<T> snake, std::optional<T> camel) {
    // Presence decides, not the value: an include_superseded of false wins over an
    // includeSuperseded of true.
    return snake ? std::move(snake) : std::move(camel);
}

struct QueryBody {
    std::string query;
    std::optional<int64_t> max_tokens, maxTokens;
    std::optional<bool> include_superseded, includeSuperseded;
    std::optional<std::string> repo_id, repoId, agent;

    // Both spellings of a key are read before either() chooses, so a maxTokens of the wrong type
    // refuses the body even when max_tokens is fine.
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

// Decodes a body; a failure is reported as the 400 of an undecodable payload.
struct InvalidPayload {
    std::string description;
};

template <class Read>
auto decodeBody(const std::string& body, const Read& read) {
    // Wrapping only the decoding keeps a client's bad body (400) apart from a failure in the
    // database call that follows, which route() reports differently. The reader is gone when this
    // returns, so `read` must hand back values that do not point into it.
    try {
        return read(BodyReader(body));
    } catch (const std::exception& e) {
        throw InvalidPayload{e.what()};
    }
}

// ---- helpers

std::optional<std::string> queryItem(const HTTPRequest& request, const char* key) {
    // "repo_id=" gives an empty string rather than none, so it still counts as present and takes
    // precedence over repoId.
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
    return Text::asciiLowercased(queryItem(request, "include_superseded").value_or("true")) != "false";
}

} // namespace

LocalHTTPServer::HTTPResponse LocalHTTPServer::HTTPResponse::error(int status, std::string reason,
                                                                   std::string message) {
    return json(ErrBody{std::move(message)}, status, std::move(reason));
}

void to_json(nlohmann::json& j, const LocalHTTPServer::HTTPResponse::ErrBody& v) { j = json{{"error", v.error}}; }

Router::Router(std::shared_ptr<VirerIruzorav> database, uint16_t requestedPort, LocalHTTPServer::EventCallback onEvent,
               std::vector<std::string> allowedOrigins, std::function<uint16_t()> currentPort)
    : database_(std::move(database)),
      onEvent_(std::move(onEvent)),
      allowedOrigins_(std::move(allowedOrigins)),
      currentPort_(std::move(currentPort)) {
    // The router owns the handler, so the handler never outlives the router it reports to.
    MCPHandler::EventCallback forward;
    // Without a callback `forward` stays empty. deliverEvent calls onEvent_ without testing it, so
    // each path to it must check first, as this line and passLatestEvent do.
    if (onEvent_) forward = [this](const ActivityEvent& event) { deliverEvent(event); };
    mcpHandler_ = std::make_shared<MCPHandler>(database_, requestedPort, "http-mcp", std::move(forward));
}

Router::~Router() = default;

// Reads the newest activity record back from the database, so it must be called after the
// operation that recorded it.
void Router::passLatestEvent() {
    if (!onEvent_) return;
    std::vector<ActivityEvent> latest;
    try {
        latest = database_->recentActivity(1);
    } catch (...) {
        // The operation itself has already succeeded, so a failed read only loses the
        // notification, not the reply.
        return;
    }
    if (latest.empty()) return;
    deliverEvent(latest.front());
}

// Runs the callback on the calling thread, so the reply waits until it returns.
void Router::deliverEvent(const ActivityEvent& event) const {
    try {
        onEvent_(event);
    } catch (const std::exception& e) {
        // The owner's failure must not turn a stored write into an error reply.
        writeDiagnosticLine(HTTPDetail::kDiagnosticPrefix, std::string("the event callback failed: ") + e.what());
    } catch (...) {
        writeDiagnosticLine(HTTPDetail::kDiagnosticPrefix, "the event callback failed with an unknown error");
    }
}

std::optional<LocalHTTPServer::HTTPResponse> Router::refuse(const HTTPRequest& request) const {
    // The parser lowercases header names, hence the lowercase keys. A request without an Origin
    // header passes this check; one that has it must match an allowed entry exactly, letter case
    // included.
    if (auto it = request.headers.find("origin"); it != request.headers.end()) {
        if (std::find(allowedOrigins_.begin(), allowedOrigins_.end(), it->second) == allowedOrigins_.end())
            return HTTPResponse::error(403, "Forbidden", "Origin not allowed");
    }
    // A page whose host name re-resolves to 127.0.0.1 sends its own name as Host and
    // no Origin on same-origin requests; only loopback names are served.
    if (auto it = request.headers.find("host"); it != request.headers.end()) {
        if (!HTTPDetail::isLoopbackHost(it->second)) return HTTPResponse::error(403, "Forbidden", "Host not allowed");
    }
    return std::nullopt;
}

LocalHTTPServer::HTTPResponse Router::answer(const HTTPRequest& request) {
    // The checks are made only here; route() called directly skips them.
    if (auto refused = refuse(request)) return std::move(*refused);
    return route(request);
}

// The stamp is read before the graph: a write landing after it moves the stamp, so
// nothing is kept under an older stamp than what it shows.
LocalHTTPServer::HTTPResponse Router::writtenOnce(const std::string& routeName,
                                                  const std::optional<std::string>& repoId, bool includeSuperseded,
                                                  const std::string& repos,
                                                  const std::function<HTTPResponse()>& write) {
    // Without a stamp the answer is written anew each time and not kept, since nothing could tell
    // when it is out of date.
    const std::optional<VirerIruzorav::GraphStamp> stamp = database_->graphStamp();
    auto& kept = writtenAnswers_;
    // Looks up by route, repository and flag only. The stamp and the repository text are compared
    // separately, so that an outdated entry is still found and can be replaced instead of staying
    // beside the new one.
    const auto find = [&] {
        return std::find_if(kept.begin(), kept.end(), [&](const WrittenAnswer& entry) {
            return entry.route == routeName && entry.repoId == repoId && entry.includeSuperseded == includeSuperseded;
        });
    };
    if (stamp) {
        std::lock_guard guard(writtenLock_);
        auto same = find();
        // The repository text is compared as well as the stamp: a difference in either one has the
        // answer written again.
        if (same != kept.end() && same->stamp == *stamp && same->repos == repos) {
            HTTPResponse response;
            response.sharedBody = same->body;
            return response;
        }
    }
    // Runs without the lock, so a slow read does not hold up other callers. Two of them may then
    // write the same answer; the one that finishes last replaces the other's entry.
    HTTPResponse response = write();
    // Error answers are not kept, so the next request tries again.
    if (!stamp || response.status != 200) return response;
    std::lock_guard guard(writtenLock_);
    // Searched again because the list may have changed while the lock was released; an iterator
    // from the first search could be invalid.
    if (auto same = find(); same != kept.end()) kept.erase(same);
    // New entries go to the back, so the front one was written longest ago and makes room.
    if (kept.size() >= kWrittenAnswers) kept.erase(kept.begin());
    // The kept entry and the response share one string, so a repeated answer does not copy the
    // text. The entry takes its reference before `body` is moved into the response.
    auto body = std::make_shared<const std::string>(std::move(response.body));
    kept.push_back(WrittenAnswer{routeName, repoId, includeSuperseded, *stamp, repos, body});
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    response.body.clear();
    response.sharedBody = std::move(body);
    return response;
}

namespace {

// ---- the routes: one handler per row of the table below

HTTPResponse preflight(Router&, const HTTPRequest&) {
    // The headers a preflight asks about are not set here: serializeHead adds them to every
    // response.
    return HTTPResponse{204, "No Content", "text/plain", "", nullptr};
}

HTTPResponse health(Router& router, const HTTPRequest&) {
    return HTTPResponse::json(HealthPayload{true, std::string(RequestRules::kServiceName),
                                            std::string(RequestRules::kServiceVersion), router.currentPort()});
}

HTTPResponse stats(Router& router, const HTTPRequest&) {
    uint16_t port = router.currentPort();
    return HTTPResponse::json(router.database().stats(port));
}

HTTPResponse graph(Router& router, const HTTPRequest& request) {
    auto repoId = repositoryItem(request);
    const bool includeSuperseded = includeSupersededItem(request);
    // Read before the lookup because their text is part of what decides whether a kept answer
    // still holds.
    std::vector<WatchedRepository> repos = router.database().listRepos();
    const std::string reposText = HTTPResponse::json(repos).body;
    return router.writtenOnce("graph", repoId, includeSuperseded, reposText, [&] {
        GraphPayload payload;
        payload.nodes = router.database().allNodes(repoId, includeSuperseded);
        // Edges are narrowed by repository only; the superseded flag applies to the nodes.
        payload.edges = router.database().allEdges(repoId);
        // Moving is fine because writtenOnce calls this function at most once, and reposText was
        // made beforehand.
        payload.repos = std::move(repos);
        return HTTPResponse::json(payload);
    });
}

HTTPResponse memories(Router& router, const HTTPRequest& request) {
    auto repoId = repositoryItem(request);
    const bool includeSuperseded = includeSupersededItem(request);
    // This answer lists no repositories, so their text is passed as empty and the stamp alone
    // decides.
    return router.writtenOnce("memories", repoId, includeSuperseded, "", [&] {
        return HTTPResponse::json(router.database().allNodes(repoId, includeSuperseded));
    });
}

HTTPResponse activity(Router& router, const HTTPRequest& request) {
    int64_t limit = 60;
    // A missing limit and one that is not a decimal number, such as "abc", both give 60.
    if (auto item = queryItem(request, "limit")) limit = HTTPDetail::parseDecimal(*item).value_or(60);
    return HTTPResponse::json(router.database().recentActivity(limit));
}

HTTPResponse node(Router& router, const HTTPRequest& request) {
    // The row matched by this prefix, so the path is at least that long and substr cannot throw.
    std::string raw = request.path.substr(kNodePrefix.size());
    // "a%2Fb" looks up "a/b"; an id that cannot be decoded, such as "50%", is looked up as it
    // stands.
    std::string id = HTTPDetail::percentDecode(raw).value_or(raw);
    if (id.empty()) return HTTPResponse::error(400, "Bad Request", "Missing node id");
    if (auto found = router.database().node(id)) return HTTPResponse::json(*found);
    return HTTPResponse::error(404, "Not Found", "Memory node not found: " + id);
}

HTTPResponse query(Router& router, const HTTPRequest& request) {
    auto body = decodeBody(request.body, [](const BodyReader& r) { return QueryBody(r); });
    // With a max_tokens of 500 and a maxTokens of 900 the budget is 500; the default applies only
    // when both are absent. A query without an agent is recorded under "http".
    auto response = router.database().query(
        body.query, either(body.max_tokens, body.maxTokens).value_or(RequestRules::kDefaultTokenBudget),
        either(body.include_superseded, body.includeSuperseded).value_or(false), either(body.repo_id, body.repoId),
        body.agent.value_or("http"));
    router.passLatestEvent();
    return HTTPResponse::json(response);
}

HTTPResponse remember(Router& router, const HTTPRequest& request) {
    // The body reader refuses a body without label, summary or content before anything else.
    const RememberRequest asked = decodeBody(request.body, [](const BodyReader& r) {
                                      return WriteRequests::remember(r, "http");
                                  }).value();
    // A failure here leaves through route()'s handlers, so no event is passed on for a memory that
    // was not stored.
    auto result = router.database().remember(asked);
    router.passLatestEvent();
    return HTTPResponse::json(RememberPayload{std::move(result.node), std::move(result.secretScan)});
}

HTTPResponse supersede(Router& router, const HTTPRequest& request) {
    // None only without an old id: the body reader refuses one without a text at once.
    const std::optional<SupersedeRequest> asked = decodeBody(
        request.body, [](const BodyReader& r) { return WriteRequests::supersede(r, "http"); });
    // An old_id that is present but empty is refused in the same way as a missing one, before the
    // database is asked.
    if (!asked || asked->oldId.empty()) return HTTPResponse::error(400, "Bad Request", "Missing old_id");
    auto next = router.database().supersede(*asked);
    router.passLatestEvent();
    return HTTPResponse::json(next);
}

HTTPResponse mcp(Router& router, const HTTPRequest& request) {
    if (request.body.empty()) return HTTPResponse::error(400, "Bad Request", "Empty JSON-RPC body");
    // The handler's reply is already JSON text and is sent unchanged; no reply gives a 204. Events
    // arrive through the callback given to the handler at construction, so passLatestEvent is not
    // called here.
    if (auto reply = router.mcpHandler().handleData(request.body))
        return HTTPResponse{200, "OK", "application/json; charset=utf-8", std::move(*reply), nullptr};
    return HTTPResponse{204, "No Content", "application/json; charset=utf-8", "", nullptr};
}

struct RouteRow {
    std::string_view method;
    std::string_view path;
    bool pathIsPrefix; // the row serves every path that begins with `path`
    // A plain function pointer, which lets the whole table be a compile-time constant. A handler
    // may throw; route() turns that into a reply.
    HTTPResponse (*handle)(Router& router, const HTTPRequest& request);
};

// Tried in order; the first row whose method and path match serves the request.
// Methods and paths are compared exactly; the path is neither decoded nor stripped.
constexpr RouteRow kRouteRows[] = {
    {"OPTIONS", "", true, preflight},
    {"GET", HTTPRoutes::kHealth, false, health},
    {"GET", HTTPRoutes::kStats, false, stats},
    {"GET", HTTPRoutes::kGraph, false, graph},
    {"GET", "/api/memories", false, memories},
    {"GET", "/api/activity", false, activity},
    {"GET", kNodePrefix, true, node},
    {"POST", HTTPRoutes::kQuery, false, query},
    {"POST", HTTPRoutes::kRemember, false, remember},
    {"POST", "/api/supersede", false, supersede},
    {"POST", "/api/mcp", false, mcp},
};

// The result points into the constant table and stays valid. The OPTIONS row has an empty prefix
// and so serves every path. A known path with another method matches no row, so it is answered
// with 404 like an unknown one.
const RouteRow* findRoute(const HTTPRequest& request) {
    for (const RouteRow& row : kRouteRows) {
        if (request.method != row.method) continue;
        if (row.pathIsPrefix ? request.path.starts_with(row.path) : request.path == row.path) return &row;
    }
    return nullptr;
}

} // namespace

LocalHTTPServer::HTTPResponse Router::route(const HTTPRequest& request) {
    try {
        if (const RouteRow* row = findRoute(request)) return row->handle(*this, request);
        return HTTPResponse::error(404, "Not Found", "Unknown route: " + request.method + " " + request.path);
    } catch (const InvalidPayload& e) {
        // InvalidPayload is not a std::exception, so it needs a clause of its own; without it, a
        // bad body would end in the last clause as a 500.
        return HTTPResponse::error(400, "Bad Request", "Invalid JSON payload: " + e.description);
    } catch (const ZodezAzuzu& e) {
        // Only these two kinds are the client's doing; any other kind is reported as a server
        // error with its full description.
        switch (e.kind()) {
        case ZodezAzuzu::Case::invalidRequest: return HTTPResponse::error(400, "Bad Request", e.text());
        case ZodezAzuzu::Case::nodeNotFound:
            return HTTPResponse::error(404, "Not Found", "Node not found: " + e.text());
        default: return HTTPResponse::error(500, "Internal Server Error", e.errorDescription());
        }
    } catch (const std::exception& e) {
        return HTTPResponse::error(500, "Internal Server Error", e.what());
    } catch (...) {
        // Catches what is not a std::exception, so that whatever a handler throws still gives the
        // client an answer.
        return HTTPResponse::error(500, "Internal Server Error", "Unknown error");
    }
}

} // namespace zavri
