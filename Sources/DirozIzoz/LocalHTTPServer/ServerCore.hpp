#pragma once

// Internal state of LocalHTTPServer shared between the server object and the handlers
// that run on its executor. Not part of the library's interface.

#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "DirozIzoz/LocalHTTPServer.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {

class MCPHandler;

namespace http_detail {
class Connection;
}

struct LocalHTTPServer::Core : std::enable_shared_from_this<LocalHTTPServer::Core> {
    using tcp = asio::ip::tcp;

    Core(std::shared_ptr<VirerIruzorav> database, uint16_t port, EventCallback onEvent,
         std::vector<std::string> allowedOrigins, HTTPConnectionLimits limits);
    ~Core();

    // Fixed at construction.
    std::shared_ptr<VirerIruzorav> database;
    const uint16_t requestedPort;
    const EventCallback onEvent;
    std::shared_ptr<MCPHandler> mcpHandler;
    const std::vector<std::string> allowedOrigins;
    const HTTPConnectionLimits limits;

    // The serial executor: one io_context run by one thread of its own.
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard;
    std::thread worker;
    std::once_flag workerStarted;
    // Read buffer shared by all connections: reads happen only on the executor, one
    // at a time, and each read's bytes are copied out before the next one.
    std::vector<char> scratch;
    // The open connections, oldest first. Touched only on the executor; each
    // connection removes its own entry when it closes.
    std::list<std::weak_ptr<http_detail::Connection>> connections;
    // Ends connections past their deadline; armed while any connection is open.
    asio::steady_timer sweepTimer{io};
    bool sweeping = false;

    // The large answers (the graph, the memories) as last written, each with the stamp
    // of the graph it was read under and what it was asked with: while the graph stays
    // unchanged they are answered from here, neither read nor encoded again. Guarded by
    // writtenLock (a route may also be called directly); the least recently written goes first.
    struct WrittenAnswer {
        std::string route;
        std::optional<std::string> repoId;
        bool includeSuperseded = false;
        VirerIruzorav::GraphStamp stamp;
        std::string repos; // the graph's repositories as written (they change apart from the graph)
        std::shared_ptr<const std::string> body;
    };
    static constexpr size_t kWrittenAnswers = 6;
    std::vector<WrittenAnswer> writtenAnswers;
    std::mutex writtenLock;

    // Guarded by stateLock; held only for single reads or writes.
    mutable std::mutex stateLock;
    std::shared_ptr<tcp::acceptor> listener;
    uint16_t activePort;
    bool running = false;

    // The handler behind POST /api/mcp: same store and events, transport "http-mcp".
    void makeMCPHandler();
    void startWorker();
    void shutdownWorker();
    bool onWorkerThread() const;

    // Executor steps.
    void bindListener(const std::shared_ptr<tcp::acceptor>& acceptor,
                      const std::function<void(std::optional<ZodezAzuzu>)>& complete);
    void acceptNext(const std::shared_ptr<tcp::acceptor>& acceptor);
    void listenerEnded(const std::shared_ptr<tcp::acceptor>& acceptor);
    // Starts serving an accepted socket, within the connection limit.
    void admit(tcp::socket socket);
    void scheduleSweep();
    void sweep();

    // The checks that run before routing: a response when the request is refused.
    std::optional<HTTPResponse> refuse(const HTTPRequest& request) const;
    HTTPResponse route(const HTTPRequest& request);
    uint16_t currentPort() const;
    void passLatestEvent();
    // Passes one event to the owner; a failing callback is reported on standard error.
    void deliverEvent(const ActivityEvent& event) const;
};

namespace http_detail {

// Percent-decodes text; no value for a broken escape or bytes that are not UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
// A decimal integer with an optional leading "+" or "-", nothing else.
std::optional<int64_t> parseDecimal(std::string_view text);
// The whole response: fixed head with the CORS lines, then the body.
std::string serializeResponse(const LocalHTTPServer::HTTPResponse& response);
// The head alone, for a body of `bodySize` bytes written after it.
std::string serializeHead(const LocalHTTPServer::HTTPResponse& response, size_t bodySize);
// Why a complete head frames no request.
enum class HeadProblem { malformed, invalidContentLength };

// The size of the whole request whose head (the bytes before the first blank line) is
// given: head, blank line and Content-Length bytes of body. No value when the head
// cannot be read, so no more input can complete that request; `problem` then says why.
std::optional<size_t> framedRequestSize(std::string_view head, HeadProblem* problem = nullptr);
// True when a Host header value names the loopback host (any port).
bool isLoopbackHost(std::string_view hostHeader);

} // namespace http_detail

} // namespace zavri
