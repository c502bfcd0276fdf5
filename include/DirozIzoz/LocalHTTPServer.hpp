#pragma once

// The application's loopback HTTP/1.1 server: listens on 127.0.0.1 only, reads one
// request per connection, answers it from the JSON route table and closes the
// connection. All listener, connection, parsing, routing, event and sending work runs
// on one serial executor of the server's own (a one-thread io_context).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DirozIzoz/MessageLimits.hpp"
#include "DirozIzoz/Models.hpp"

namespace zavri {

class VirerIruzorav;

namespace HTTPDetail {
class ConnectionManager;
class Router;
} // namespace HTTPDetail

// What keeps one local process from starving the server of descriptors and memory.
struct HTTPConnectionLimits {
    // Connections open at once. Accepting one more closes the oldest connection still
    // waiting for its request, or still dropping the rest of a request refused before it
    // was read to its end; when every open connection is already being answered, the new
    // one is closed instead. At least 1.
    size_t maxConnections = 64;
    // Time from accepting a connection until its request is complete. A connection
    // that has sent part of a request by then is answered with 408 and closed; one
    // that has sent nothing is closed. The same time bounds the sending of a response.
    std::chrono::milliseconds requestTimeout = std::chrono::seconds(10);
};

class LocalHTTPServer {
public:
    // Live-event sink of the owner. Called on the server's executor thread, so it
    // must be safe to call from any thread; an empty function means no events.
    using EventCallback = std::function<void(const ActivityEvent&)>;

    // One parsed request.
    struct HTTPRequest {
        std::string method;                            // upper-cased
        std::string path;                              // target up to the first "?", not decoded
        std::map<std::string, std::string> queryItems; // percent-decoded; later key wins
        std::map<std::string, std::string> headers;    // names lower-cased; later line wins
        std::string body;                              // exactly Content-Length bytes, or empty
    };

    // One response, written with the fixed head.
    struct HTTPResponse {
        int status = 200;
        std::string reason = "OK";
        std::string contentType = "application/json; charset=utf-8";
        std::string body;
        // A large body kept by the server between requests (the graph, the memories, kept
        // per generation of the graph), written in place of `body` when set.
        std::shared_ptr<const std::string> sharedBody;

        const std::string& content() const { return sharedBody ? *sharedBody : body; }

        // The body of every error reply: {"error": text}.
        struct ErrBody {
            std::string error;
        };

        // Any JSON-encodable value, compact shared encoder; "{}" when it cannot be
        // encoded (a double that is not finite). Defined with the server's own files
        // (LocalHTTPServer/JSONReply.hpp), on DirozIzoz/JSONCoding.hpp.
        template <class T>
        static HTTPResponse json(const T& value, int status = 200, std::string reason = "OK");

        static HTTPResponse error(int status, std::string reason, std::string message);
    };

    // Binds nothing and cannot fail. `allowedOrigins` are the browser origins (as a
    // browser writes them in its Origin header) whose requests are served.
    LocalHTTPServer(std::shared_ptr<VirerIruzorav> database, uint16_t port, EventCallback onEvent = {},
                    std::vector<std::string> allowedOrigins = defaultAllowedOrigins(),
                    HTTPConnectionLimits limits = {});
    // Stops the server; connections still open are closed.
    ~LocalHTTPServer();

    LocalHTTPServer(const LocalHTTPServer&) = delete;
    LocalHTTPServer& operator=(const LocalHTTPServer&) = delete;

    // The hosted web studio page's origin, alone.
    static std::vector<std::string> defaultAllowedOrigins();

    // Binds 127.0.0.1 and starts accepting; blocks for at most 3 seconds until the
    // listener is ready. Throws ZodezAzuzu::serverStartFailed. Returns at once when
    // already running. Never call it from the server's own executor thread.
    void start();
    // Stops listening: the listener is closed on the executor right after the step
    // running there now; nothing waits for it. Safe at any time, also when not started
    // and more than once.
    void stop();

    // The port actually bound once running (the requested port before that).
    uint16_t listeningPort() const;
    bool isRunning() const;
    uint16_t requestedPort() const;
    const std::vector<std::string>& allowedOrigins() const;

    // The route table: one request in, one response out; never throws.
    HTTPResponse route(const HTTPRequest& request);

    // Parses accumulated connection input; no value while the request is incomplete
    // or when its head cannot be read (fewer than two words in the request line, bytes
    // that are not UTF-8, a Content-Length that is not one non-negative decimal number).
    static std::optional<HTTPRequest> tryParseHTTPRequest(std::string_view buffer);

    // Request size limit of accumulated input (4 MiB plus 64 KiB).
    static constexpr size_t kMaxRequestBytes = kMaxMessageBytes;

private:
    std::shared_ptr<HTTPDetail::ConnectionManager> connections_;
    std::shared_ptr<HTTPDetail::Router> router_;
};

} // namespace zavri
