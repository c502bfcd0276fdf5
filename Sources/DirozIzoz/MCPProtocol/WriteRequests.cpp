/*
 * Builds RememberRequest and SupersedeRequest records from a source of named members. Members
 * decides how a value is looked up and whether a wrong type is refused; the functions here fix the
 * order of reading, the accepted spellings and the defaults. Reading comes first, then the check
 * that the required members are there, then the building, so std::nullopt means that one of them
 * was absent.
 */
#include "MCPProtocol/WriteRequests.hpp"

#include "MCPProtocol/RequestRules.hpp"

namespace zavri::WriteRequests {

namespace {

// The snake_case key's text, else the camelCase one's. Both are read, so that a door that
// checks every member's type checks both.
std::optional<std::string> either(const Members& members, std::string_view snake, std::string_view camel) {
    std::optional<std::string> first = members.text(snake);
    std::optional<std::string> second = members.text(camel);
    return first ? std::move(first) : std::move(second);
}

} // namespace

std::optional<RememberRequest> remember(const Members& members, const std::string& agent) {
    // Read one by one in this order: a door that refuses a request names the first member
    // it fails on.
    std::optional<std::string> label = members.requiredText("label");
    std::optional<std::string> summary = members.requiredText("summary");
    std::optional<std::string> content = members.requiredText("content");
    const std::optional<std::string> layer = members.text("layer");
    const std::optional<std::string> kind = members.text("kind");
    std::optional<std::string> repoId = either(members, "repo_id", "repoId");
    const std::optional<std::string> status = members.text("status");
    std::optional<std::string> path = members.text("path");
    std::optional<std::vector<std::string>> citations = members.textList("citations");
    std::optional<std::string> named = members.text("agent");
    // Tested only after every member has been read, so that a source which refuses wrong types
    // also gets to see the optional ones.
    if (!label || !summary || !content) return std::nullopt;

    RememberRequest request;
    request.label = std::move(*label);
    request.layer = RequestRules::rememberedLayer(layer);
    // Needs request.layer to be set first: with no kind given, it is derived from the layer, so a
    // request naming neither ends up as L4 and "decision".
    request.kind = RequestRules::rememberedKind(kind, request.layer);
    request.repoId = repoId ? std::move(*repoId) : std::string(RequestRules::kDefaultRepositoryId);
    request.path = path.value_or("");
    request.summary = std::move(*summary);
    request.content = std::move(*content);
    request.status = RequestRules::rememberedStatus(status);
    request.citations = citations.value_or(std::vector<std::string>{});
    // A request's own "agent" member takes precedence over the caller's fallback.
    request.agent = named.value_or(agent);
    return request;
}

std::optional<SupersedeRequest> supersede(const Members& members, const std::string& agent) {
    std::optional<std::string> oldId = either(members, "old_id", "oldId");
    std::optional<std::string> label = members.requiredText("label");
    std::optional<std::string> summary = members.requiredText("summary");
    std::optional<std::string> content = members.requiredText("content");
    std::optional<std::vector<std::string>> citations = members.textList("citations");
    std::optional<std::string> named = members.text("agent");
    if (!oldId || !label || !summary || !content) return std::nullopt;
    // The values are passed by position, so their order has to follow that of SupersedeRequest;
    // several are strings and would swap without a type error.
    return SupersedeRequest{std::move(*oldId),
                            std::move(*label),
                            std::move(*summary),
                            std::move(*content),
                            citations.value_or(std::vector<std::string>{}),
                            named.value_or(agent)};
}

} // namespace zavri::WriteRequests
