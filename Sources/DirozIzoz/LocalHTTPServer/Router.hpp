#pragma once

// The route table of the loopback HTTP API and the checks that run before it: the
// store, the MCP handler behind POST /api/mcp, the owner's event sink and the large
// answers kept per generation of the graph. Not part of the library's interface.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DirozIzoz/LocalHTTPServer.hpp"
#include "LocalHTTPServer/RequestHandler.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {

class MCPHandler;

namespace HTTPDetail {

class Router final : public RequestHandler {
public:
    using HTTPRequest = LocalHTTPServer::HTTPRequest;
    using HTTPResponse = LocalHTTPServer::HTTPResponse;

    // `currentPort` tells the port the server listens on now (health and stats show it);
    // `requestedPort` is the one the MCP handler names to its clients.
    Router(std::shared_ptr<VirerIruzorav> database, uint16_t requestedPort, LocalHTTPServer::EventCallback onEvent,
           std::vector<std::string> allowedOrigins, std::function<uint16_t()> currentPort);
    ~Router() override;

    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // The checks before routing, then the route table.
    HTTPResponse answer(const HTTPRequest& request) override;
    // The route table alone: one request in, one response out; never throws.
    HTTPResponse route(const HTTPRequest& request);
    // A response when the request is refused (a foreign origin or host).
    std::optional<HTTPResponse> refuse(const HTTPRequest& request) const;

    const std::vector<std::string>& allowedOrigins() const { return allowedOrigins_; }

    // Used by the route handlers.
    VirerIruzorav& database() const { return *database_; }
    uint16_t currentPort() const { return currentPort_(); }
    MCPHandler& mcpHandler() const { return *mcpHandler_; }
    // After a successful write or query: the newest activity event goes to the owner.
    void passLatestEvent();

    // A large answer as written last time for the same request, when the graph is still in
    // the state it was read in (and, for the graph, the repositories are the same); else
    // `write` reads and encodes it afresh, kept when the store can tell its state.
    HTTPResponse writtenOnce(const std::string& routeName, const std::optional<std::string>& repoId,
                             bool includeSuperseded, const std::string& repos,
                             const std::function<HTTPResponse()>& write);

private:
    // Passes one event to the owner; a failing callback is reported on standard error.
    void deliverEvent(const ActivityEvent& event) const;

    // Fixed at construction.
    const std::shared_ptr<VirerIruzorav> database_;
    const LocalHTTPServer::EventCallback onEvent_;
    const std::vector<std::string> allowedOrigins_;
    const std::function<uint16_t()> currentPort_;
    std::shared_ptr<MCPHandler> mcpHandler_;

    // The large answers (the graph, the memories) as last written, each with the stamp
    // of the graph it was read under and what it was asked with: while the graph stays
    // unchanged they are answered from here, neither read nor encoded again. The least
    // recently written goes first.
    struct WrittenAnswer {
        std::string route;
        std::optional<std::string> repoId;
        bool includeSuperseded = false;
        VirerIruzorav::GraphStamp stamp;
        std::string repos; // the graph's repositories as written (they change apart from the graph)
        std::shared_ptr<const std::string> body;
    };
    static constexpr size_t kWrittenAnswers = 6;
    // Routes run on the server's executor, and may also be called directly.
    std::mutex writtenLock_;
    std::vector<WrittenAnswer> writtenAnswers_; // guarded by writtenLock_
};

} // namespace HTTPDetail

} // namespace zavri
