// Loopback transport of LocalHTTPServer: the listener, the per-connection read loop,
// the checks before routing and the response writer, all on the server's one-thread
// io_context.

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <semaphore>

#include "DirozIzoz/Diagnostics.hpp"
#include "DirozIzoz/LocalHTTPServer/ServerCore.hpp"
#include "DirozIzoz/WebStudio.hpp"

namespace zavri {

namespace {

using tcp = asio::ip::tcp;
using Core = LocalHTTPServer::Core;
using HTTPResponse = LocalHTTPServer::HTTPResponse;

using Clock = std::chrono::steady_clock;

constexpr size_t receiveChunkBytes = 65'536;
constexpr auto startupWait = std::chrono::seconds(3);

constexpr std::string_view diagnosticPrefix = "[zavri] HTTP server: ";

HTTPResponse fixedJSON(int status, std::string reason, std::string body) {
    return HTTPResponse{status, std::move(reason), "application/json; charset=utf-8", std::move(body), nullptr};
}

} // namespace

// One accepted connection: reads until one request is complete, answers it once and
// closes. It holds the server's core weakly; when the core is gone it just closes. A
// deadline set at acceptance bounds the time to a complete request, and then the time
// to send the answer; the core's sweep looks at it (Core::sweep).
class http_detail::Connection : public std::enable_shared_from_this<http_detail::Connection> {
public:
    Connection(std::weak_ptr<Core> core, tcp::socket socket)
        : core_(std::move(core)), socket_(std::move(socket)) {}

    // Called once, right after the connection has its entry in the core's list.
    void start(std::list<std::weak_ptr<Connection>>::iterator entry, std::chrono::milliseconds timeout) {
        entry_ = entry;
        registered_ = true;
        deadline_ = Clock::now() + timeout;
        receive();
    }

    bool waitingForRequest() const { return state_ == State::reading; }
    bool pastDeadline(Clock::time_point now) const { return state_ != State::closed && now >= deadline_; }

    void onDeadline() {
        if (state_ != State::reading) return close(); // the answer did not get out in time
        if (buffer_.empty()) return close();          // nothing sent: nothing to answer
        send(fixedJSON(408, "Request Timeout", "{\"error\":\"Request timed out\"}"));
    }

    // Closes the socket at once, without an answer; later completions find it closed.
    void close() {
        if (state_ == State::closed) return;
        state_ = State::closed;
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
        if (registered_) {
            registered_ = false;
            if (auto core = core_.lock()) core->connections.erase(entry_);
        }
    }

private:
    enum class State { reading, sending, closed };

    void receive() {
        socket_.async_wait(tcp::socket::wait_read,
                           [self = shared_from_this()](const asio::error_code& ec) { self->onReadable(ec); });
    }

    void onReadable(const asio::error_code& waitError) {
        if (state_ != State::reading) return;
        auto core = core_.lock();
        if (!core || waitError) return close();

        asio::error_code ec;
        size_t n = socket_.read_some(asio::buffer(core->scratch.data(), receiveChunkBytes), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) return receive();
        bool ended = ec == asio::error::eof;
        if (ec && !ended) return close(); // a receive error closes without an answer
        buffer_.append(core->scratch.data(), n);

        if (buffer_.size() > LocalHTTPServer::maxRequestBytes) {
            return send(fixedJSON(413, "Payload Too Large", "{\"error\":\"Payload too large\"}"));
        }
        if (auto request = takeRequest()) {
            buffer_.clear();
            buffer_.shrink_to_fit();
            auto response = core->refuse(*request);
            if (!response) response = core->route(*request);
            return send(*response);
        }
        // A head that announces more than a request may hold is refused at once, not after
        // waiting for a body that would be refused anyway.
        if (requestSize_ && *requestSize_ > LocalHTTPServer::maxRequestBytes)
            return send(fixedJSON(413, "Payload Too Large", "{\"error\":\"Payload too large\"}"));
        // A complete head that frames no request is answered at once: no more input
        // can mend it.
        if (headComplete_ && !requestSize_) {
            if (headProblem_ == http_detail::HeadProblem::invalidContentLength)
                return send(fixedJSON(400, "Bad Request", "{\"error\":\"Invalid Content-Length\"}"));
            return send(malformed());
        }
        if (ended) {
            if (buffer_.empty()) return close();
            return send(malformed());
        }
        receive();
    }

    static HTTPResponse malformed() {
        return fixedJSON(400, "Bad Request", "{\"error\":\"Malformed HTTP request\"}");
    }

    // The request once the buffer holds all of it: the same answer as parsing the whole
    // buffer after every chunk, but each chunk costs only its own bytes. The search for
    // the blank line goes on where it stopped, and once the head is complete it is read
    // once to learn how long the whole request is.
    std::optional<LocalHTTPServer::HTTPRequest> takeRequest() {
        if (!headComplete_) {
            size_t from = searched_ >= 3 ? searched_ - 3 : 0;
            size_t headEnd = buffer_.find("\r\n\r\n", from);
            searched_ = buffer_.size();
            if (headEnd == std::string::npos) return std::nullopt;
            headComplete_ = true;
            requestSize_ =
                http_detail::framedRequestSize(std::string_view(buffer_).substr(0, headEnd), &headProblem_);
        }
        if (!requestSize_ || buffer_.size() < *requestSize_) return std::nullopt;
        return LocalHTTPServer::tryParseHTTPRequest(buffer_);
    }

    // One write of the whole response; the output is then ended and the connection
    // closed, whether the write succeeded or not. What the socket takes at once goes
    // out right here, within the step that answered the request, so an answer is never
    // lost to a server released meanwhile; only a rest waits for the peer to read.
    // A body the server keeps (a large answer) is written from where it is kept, after
    // the head, without being copied.
    void send(const HTTPResponse& response) {
        state_ = State::sending;
        std::shared_ptr<const std::string> body = response.sharedBody;
        auto head = std::make_shared<std::string>(body ? http_detail::serializeHead(response, body->size())
                                                       : http_detail::serializeResponse(response));
        if (!body) body = std::make_shared<const std::string>();
        const size_t total = head->size() + body->size();
        asio::error_code ec;
        size_t written = socket_.write_some(std::array<asio::const_buffer, 2>{asio::buffer(*head), asio::buffer(*body)}, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) ec = {};
        if (ec || written == total) return close();
        if (auto core = core_.lock()) deadline_ = Clock::now() + core->limits.requestTimeout;
        const size_t headRest = written < head->size() ? written : head->size();
        asio::async_write(socket_,
                          std::array<asio::const_buffer, 2>{asio::buffer(*head) + headRest,
                                                            asio::buffer(*body) + (written - headRest)},
                          [self = shared_from_this(), head, body](const asio::error_code&, size_t) { self->close(); });
    }

    std::weak_ptr<Core> core_;
    tcp::socket socket_;
    Clock::time_point deadline_;
    State state_ = State::reading;
    std::list<std::weak_ptr<Connection>>::iterator entry_;
    bool registered_ = false;
    std::string buffer_;
    size_t searched_ = 0;       // bytes of buffer_ already searched for the blank line
    bool headComplete_ = false; // the blank line has been found
    std::optional<size_t> requestSize_; // size of the whole request; none: head unreadable
    http_detail::HeadProblem headProblem_ = http_detail::HeadProblem::malformed;
};

namespace {

// Shared between a waiting start() and the listener's first outcome.
struct StartupBox {
    std::mutex lock;
    bool completed = false;
    std::optional<ZodezAzuzu> storedError;

    // Records the first outcome only; true when this call recorded it.
    bool complete(std::optional<ZodezAzuzu> error) {
        std::lock_guard<std::mutex> guard(lock);
        if (completed) return false;
        completed = true;
        storedError = std::move(error);
        return true;
    }
};

void closeOnExecutor(Core& core, std::shared_ptr<tcp::acceptor> acceptor) {
    if (!acceptor) return;
    asio::post(core.io, [acceptor] {
        asio::error_code ignored;
        acceptor->close(ignored);
    });
}

} // namespace

// ---------------------------------------------------------------------------
// Core

Core::Core(std::shared_ptr<VirerIruzorav> database_, uint16_t port, EventCallback onEvent_,
           std::vector<std::string> allowedOrigins_, HTTPConnectionLimits limits_)
    : database(std::move(database_)),
      requestedPort(port),
      onEvent(std::move(onEvent_)),
      allowedOrigins(std::move(allowedOrigins_)),
      limits{std::max<size_t>(limits_.maxConnections, 1), limits_.requestTimeout},
      scratch(receiveChunkBytes),
      activePort(port) {}

Core::~Core() {
    if (worker.joinable()) {
        io.stop();
        if (onWorkerThread())
            worker.detach();
        else
            worker.join();
    }
}

void Core::startWorker() {
    std::call_once(workerStarted, [this] {
        workGuard.emplace(asio::make_work_guard(io));
        // The thread keeps the core alive while it runs, so a server released from
        // one of its own handlers can still unwind safely.
        worker = std::thread([self = shared_from_this()] {
            for (;;) {
                try {
                    self->io.run();
                    return;
                } catch (const std::exception& e) {
                    // A handler that throws must not end the executor.
                    writeDiagnosticLine(diagnosticPrefix, std::string("a handler failed: ") + e.what());
                } catch (...) {
                    writeDiagnosticLine(diagnosticPrefix, "a handler failed with an unknown error");
                }
            }
        });
    });
}

void Core::shutdownWorker() {
    if (!worker.joinable()) return;
    workGuard.reset();
    io.stop();
    if (onWorkerThread())
        worker.detach();
    else
        worker.join();
}

bool Core::onWorkerThread() const { return worker.get_id() == std::this_thread::get_id(); }

void Core::bindListener(const std::shared_ptr<tcp::acceptor>& acceptor,
                        const std::function<void(std::optional<ZodezAzuzu>)>& complete) {
    {
        std::lock_guard<std::mutex> guard(stateLock);
        if (listener != acceptor) {
            // Stopped (or timed out) before it could start.
            complete(ZodezAzuzu::serverStartFailed("Listener cancelled"));
            return;
        }
    }
    asio::error_code ec;
    acceptor->open(tcp::v4(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), requestedPort), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        asio::error_code ignored;
        acceptor->close(ignored);
        {
            std::lock_guard<std::mutex> guard(stateLock);
            if (listener == acceptor) running = false;
        }
        complete(ZodezAzuzu::serverStartFailed(ec.message()));
        return;
    }
    asio::error_code portError;
    uint16_t port = acceptor->local_endpoint(portError).port();
    if (portError) port = requestedPort;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        if (listener != acceptor) {
            asio::error_code ignored;
            acceptor->close(ignored);
            complete(ZodezAzuzu::serverStartFailed("Listener cancelled"));
            return;
        }
        activePort = port;
        running = true;
    }
    complete(std::nullopt);
    acceptNext(acceptor);
}

void Core::acceptNext(const std::shared_ptr<tcp::acceptor>& acceptor) {
    acceptor->async_accept([weak = weak_from_this(), acceptor](const asio::error_code& ec, tcp::socket socket) {
        auto core = weak.lock();
        if (!core) return;
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor->is_open()) return core->listenerEnded(acceptor);
            // A failed accept (such as running out of descriptors) is retried after a
            // short pause rather than ending the listener.
            auto timer = std::make_shared<asio::steady_timer>(core->io, std::chrono::milliseconds(100));
            timer->async_wait([weak, acceptor, timer](const asio::error_code&) {
                if (auto c = weak.lock(); c && acceptor->is_open()) c->acceptNext(acceptor);
            });
            return;
        }
        core->admit(std::move(socket));
        core->acceptNext(acceptor);
    });
}

void Core::admit(tcp::socket socket) {
    asio::error_code optionError;
    socket.non_blocking(true, optionError);
    if (optionError) return;
    connections.remove_if([](const std::weak_ptr<http_detail::Connection>& entry) { return entry.expired(); });
    if (connections.size() >= limits.maxConnections) {
        // Make room by closing the oldest connection that is still waiting for its
        // request; one that is being answered is left to finish.
        for (const auto& entry : connections) {
            auto open = entry.lock();
            if (open && open->waitingForRequest()) {
                open->close(); // removes its own entry
                break;
            }
        }
        if (connections.size() >= limits.maxConnections) return; // the socket closes here
    }
    auto connection = std::make_shared<http_detail::Connection>(weak_from_this(), std::move(socket));
    connections.push_back(connection);
    connection->start(std::prev(connections.end()), limits.requestTimeout);
    if (!sweeping) scheduleSweep();
}

// One timer for all connections, running only while any is open: a connection of its
// own would cost a timer update per request. A deadline is seen at most a quarter of
// the time limit late (half a second at most).
void Core::scheduleSweep() {
    sweeping = true;
    auto interval = std::clamp<std::chrono::milliseconds>(limits.requestTimeout / 4, std::chrono::milliseconds(5),
                                                          std::chrono::milliseconds(500));
    sweepTimer.expires_after(interval);
    sweepTimer.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        auto core = weak.lock();
        if (!core) return;
        if (ec) {
            core->sweeping = false;
            return;
        }
        core->sweep();
    });
}

void Core::sweep() {
    auto now = Clock::now();
    std::vector<std::shared_ptr<http_detail::Connection>> late;
    for (const auto& entry : connections) {
        if (auto open = entry.lock(); open && open->pastDeadline(now)) late.push_back(std::move(open));
    }
    for (const auto& connection : late) connection->onDeadline(); // may close, removing its entry
    if (connections.empty())
        sweeping = false;
    else
        scheduleSweep();
}

void Core::listenerEnded(const std::shared_ptr<tcp::acceptor>& acceptor) {
    std::lock_guard<std::mutex> guard(stateLock);
    if (listener == acceptor) running = false;
}

std::optional<HTTPResponse> Core::refuse(const HTTPRequest& request) const {
    if (auto it = request.headers.find("origin"); it != request.headers.end()) {
        if (std::find(allowedOrigins.begin(), allowedOrigins.end(), it->second) == allowedOrigins.end())
            return HTTPResponse::error(403, "Forbidden", "Origin not allowed");
    }
    // A page whose host name re-resolves to 127.0.0.1 sends its own name as Host and
    // no Origin on same-origin requests; only loopback names are served.
    if (auto it = request.headers.find("host"); it != request.headers.end()) {
        if (!http_detail::isLoopbackHost(it->second)) return HTTPResponse::error(403, "Forbidden", "Host not allowed");
    }
    return std::nullopt;
}

void Core::deliverEvent(const ActivityEvent& event) const {
    try {
        onEvent(event);
    } catch (const std::exception& e) {
        // The owner's failure must not turn a stored write into an error reply.
        writeDiagnosticLine(diagnosticPrefix, std::string("the event callback failed: ") + e.what());
    } catch (...) {
        writeDiagnosticLine(diagnosticPrefix, "the event callback failed with an unknown error");
    }
}

uint16_t Core::currentPort() const {
    std::lock_guard<std::mutex> guard(stateLock);
    return activePort;
}

// ---------------------------------------------------------------------------
// Response writer

std::string http_detail::serializeResponse(const HTTPResponse& response) {
    const std::string& body = response.content();
    std::string out = serializeHead(response, body.size());
    out += body;
    return out;
}

std::string http_detail::serializeHead(const HTTPResponse& response, size_t bodySize) {
    std::string out;
    out.reserve(320);
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += response.reason;
    out += "\r\nAccess-Control-Allow-Origin: *"
           "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS"
           "\r\nAccess-Control-Allow-Headers: Content-Type, Authorization"
           "\r\nAccess-Control-Allow-Private-Network: true"
           "\r\nAccess-Control-Max-Age: 86400"
           "\r\nContent-Length: ";
    out += std::to_string(bodySize);
    out += "\r\nConnection: close";
    if (response.status != 204) {
        out += "\r\nContent-Type: ";
        out += response.contentType;
    }
    out += "\r\n\r\n";
    return out;
}

// ---------------------------------------------------------------------------
// LocalHTTPServer

LocalHTTPServer::LocalHTTPServer(std::shared_ptr<VirerIruzorav> database, uint16_t port, EventCallback onEvent,
                                 std::vector<std::string> allowedOrigins, HTTPConnectionLimits limits)
    : core_(std::make_shared<Core>(std::move(database), port, std::move(onEvent), std::move(allowedOrigins),
                                   limits)) {
    core_->makeMCPHandler();
}

LocalHTTPServer::~LocalHTTPServer() {
    stop();
    core_->shutdownWorker();
}

std::vector<std::string> LocalHTTPServer::defaultAllowedOrigins() { return {WebStudio::origin()}; }

void LocalHTTPServer::start() {
    Core& core = *core_;
    std::shared_ptr<tcp::acceptor> previous;
    {
        std::lock_guard<std::mutex> guard(core.stateLock);
        if (core.running) return;
        previous = std::move(core.listener);
    }
    core.startWorker();
    closeOnExecutor(core, std::move(previous));

    auto acceptor = std::make_shared<tcp::acceptor>(core.io);
    auto box = std::make_shared<StartupBox>();
    auto ready = std::make_shared<std::binary_semaphore>(0);
    {
        std::lock_guard<std::mutex> guard(core.stateLock);
        core.listener = acceptor;
    }
    asio::post(core.io, [weak = std::weak_ptr<Core>(core_), acceptor, box, ready] {
        auto c = weak.lock();
        if (!c) return;
        c->bindListener(acceptor, [&](std::optional<ZodezAzuzu> error) {
            if (box->complete(std::move(error))) ready->release();
        });
    });

    auto abandon = [&] {
        {
            std::lock_guard<std::mutex> guard(core.stateLock);
            if (core.listener == acceptor) core.listener.reset();
            core.running = false;
        }
        closeOnExecutor(core, acceptor);
    };
    if (!ready->try_acquire_for(startupWait)) {
        abandon();
        throw ZodezAzuzu::serverStartFailed("Timed out binding 127.0.0.1:" + std::to_string(core.requestedPort));
    }
    std::optional<ZodezAzuzu> error;
    {
        std::lock_guard<std::mutex> guard(box->lock);
        error = box->storedError;
    }
    if (error) {
        abandon();
        throw *error;
    }
}

void LocalHTTPServer::stop() {
    std::shared_ptr<tcp::acceptor> taken;
    {
        std::lock_guard<std::mutex> guard(core_->stateLock);
        taken = std::move(core_->listener);
        core_->listener.reset();
        core_->running = false;
    }
    // The acceptor belongs to the executor: it is closed there, after whatever step
    // is running now and before any later start() binds again.
    closeOnExecutor(*core_, std::move(taken));
}

uint16_t LocalHTTPServer::listeningPort() const { return core_->currentPort(); }

bool LocalHTTPServer::isRunning() const {
    std::lock_guard<std::mutex> guard(core_->stateLock);
    return core_->running;
}

uint16_t LocalHTTPServer::requestedPort() const { return core_->requestedPort; }

const std::vector<std::string>& LocalHTTPServer::allowedOrigins() const { return core_->allowedOrigins; }

LocalHTTPServer::HTTPResponse LocalHTTPServer::route(const HTTPRequest& request) { return core_->route(request); }

} // namespace zavri
