#pragma once

// A remember and a supersede read from an agent's JSON object, once for both doors into the
// memory: the MCP tools (Tools.cpp) and the HTTP routes (LocalHTTPServer/Router.cpp). Which
// members a request has, under which keys (the snake_case one before the camelCase one), in
// which order they are read, and what stands for an absent one is written here; how a member
// is read is the door's: to a tool a member of the wrong JSON type is absent, to a route it
// makes the body undecodable.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri::WriteRequests {

// The members of one request as a door reads them.
class Members {
public:
    virtual ~Members() = default;
    // A text member; none when it is absent.
    virtual std::optional<std::string> text(std::string_view key) const = 0;
    // A member the request cannot do without: a door may refuse the request here already
    // (by throwing) instead of after reading the rest.
    virtual std::optional<std::string> requiredText(std::string_view key) const { return text(key); }
    // A list of texts; none when it is absent.
    virtual std::optional<std::vector<std::string>> textList(std::string_view key) const = 0;
};

// Label, summary and content (all three needed), layer, kind, repo_id, status, path,
// citations and agent, with the agents' defaults (RequestRules.hpp) for what is absent and
// `agent` when it names none; none when a needed member is missing.
std::optional<RememberRequest> remember(const Members& members, const std::string& agent);

// old_id, label, summary and content (all four needed), citations and agent, with `agent`
// when it names none; none when a needed member is missing. An empty old id is kept.
std::optional<SupersedeRequest> supersede(const Members& members, const std::string& agent);

} // namespace zavri::WriteRequests
