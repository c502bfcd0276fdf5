// The loopback server's listener and its open connections: binding, accepting within
// the connection limit, and the one timer that ends connections past their deadline,
// all on the server's one-thread io_context.

#include "LocalHTTPServer/ConnectionManager.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <semaphore>
#include <string>

#include "DirozIzoz/Diagnostics.hpp"
#include "LocalHTTPServer/Connection.hpp"
#include "LocalHTTPServer/ServerDiagnostics.hpp"

namespace zavri::HTTPDetail {

namespace {

constexpr size_t kReceiveChunkBytes = 65'536;
constexpr auto kStartupWait = std::chrono::seconds(3);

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

} // namespace

ConnectionManager::ConnectionManager(uint16_t port, HTTPConnectionLimits limits)
    : requestedPort_(port),
      limits_{std::max<size_t>(limits.maxConnections, 1), limits.requestTimeout},
      scratch_(std::make_shared<std::vector<char>>(kReceiveChunkBytes)),
      activePort_(port) {}

ConnectionManager::~ConnectionManager() {
    if (worker_.joinable()) {
        io_.stop();
        if (onWorkerThread()) worker_.detach();
        else worker_.join();
    }
}

void ConnectionManager::startWorker() {
    std::call_once(workerStarted_, [this] {
        workGuard_.emplace(asio::make_work_guard(io_));
        // The thread keeps the manager alive while it runs, so a server released from
        // one of its own handlers can still unwind safely.
        worker_ = std::thread([self = shared_from_this()] {
            for (;;) {
                try {
                    self->io_.run();
                    return;
                } catch (const std::exception& e) {
                    // A handler that throws must not end the executor.
                    writeDiagnosticLine(kDiagnosticPrefix, std::string("a handler failed: ") + e.what());
                } catch (...) {
                    writeDiagnosticLine(kDiagnosticPrefix, "a handler failed with an unknown error");
                }
            }
        });
    });
}

void ConnectionManager::shutdown() {
    if (!worker_.joinable()) return;
    workGuard_.reset();
    io_.stop();
    if (onWorkerThread()) worker_.detach();
    else worker_.join();
}

bool ConnectionManager::onWorkerThread() const { return worker_.get_id() == std::this_thread::get_id(); }

void ConnectionManager::closeOnExecutor(std::shared_ptr<tcp::acceptor> acceptor) {
    if (!acceptor) return;
    asio::post(io_, [acceptor] {
        asio::error_code ignored;
        acceptor->close(ignored);
    });
}

void ConnectionManager::start(std::shared_ptr<RequestHandler> handler) {
    std::shared_ptr<tcp::acceptor> previous;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (running_) return;
        previous = std::move(listener_);
    }
    startWorker();
    closeOnExecutor(std::move(previous));

    auto acceptor = std::make_shared<tcp::acceptor>(io_);
    auto box = std::make_shared<StartupBox>();
    auto ready = std::make_shared<std::binary_semaphore>(0);
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        listener_ = acceptor;
    }
    asio::post(io_, [weak = weak_from_this(), acceptor, handler = std::move(handler), box, ready] {
        auto manager = weak.lock();
        if (!manager) return;
        manager->bindListener(acceptor, handler, [&](std::optional<ZodezAzuzu> error) {
            if (box->complete(std::move(error))) ready->release();
        });
    });

    auto abandon = [&] {
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            if (listener_ == acceptor) listener_.reset();
            running_ = false;
        }
        closeOnExecutor(acceptor);
    };
    if (!ready->try_acquire_for(kStartupWait)) {
        abandon();
        throw ZodezAzuzu::serverStartFailed("Timed out binding 127.0.0.1:" + std::to_string(requestedPort_));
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

void ConnectionManager::stop() {
    std::shared_ptr<tcp::acceptor> taken;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        taken = std::move(listener_);
        listener_.reset();
        running_ = false;
    }
    // The acceptor belongs to the executor: it is closed there, after whatever step
    // is running now and before any later start() binds again.
    closeOnExecutor(std::move(taken));
}

uint16_t ConnectionManager::listeningPort() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return activePort_;
}

bool ConnectionManager::isRunning() const {
    std::lock_guard<std::mutex> guard(stateLock_);
    return running_;
}

void ConnectionManager::bindListener(const std::shared_ptr<tcp::acceptor>& acceptor,
                                     const std::shared_ptr<RequestHandler>& handler,
                                     const std::function<void(std::optional<ZodezAzuzu>)>& complete) {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (listener_ != acceptor) {
            // Stopped (or timed out) before it could start.
            complete(ZodezAzuzu::serverStartFailed("Listener cancelled"));
            return;
        }
    }
    asio::error_code ec;
    acceptor->open(tcp::v4(), ec);
    if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor->bind(tcp::endpoint(asio::ip::address_v4::loopback(), requestedPort_), ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        asio::error_code ignored;
        acceptor->close(ignored);
        {
            std::lock_guard<std::mutex> guard(stateLock_);
            if (listener_ == acceptor) running_ = false;
        }
        complete(ZodezAzuzu::serverStartFailed(ec.message()));
        return;
    }
    asio::error_code portError;
    uint16_t port = acceptor->local_endpoint(portError).port();
    if (portError) port = requestedPort_;
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        if (listener_ != acceptor) {
            asio::error_code ignored;
            acceptor->close(ignored);
            complete(ZodezAzuzu::serverStartFailed("Listener cancelled"));
            return;
        }
        activePort_ = port;
        running_ = true;
    }
    complete(std::nullopt);
    acceptNext(acceptor, handler);
}

void ConnectionManager::acceptNext(const std::shared_ptr<tcp::acceptor>& acceptor,
                                   const std::shared_ptr<RequestHandler>& handler) {
    acceptor->async_accept(
        [weak = weak_from_this(), acceptor, handler](const asio::error_code& ec, tcp::socket socket) {
            auto manager = weak.lock();
            if (!manager) return;
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor->is_open())
                    return manager->listenerEnded(acceptor);
                // A failed accept (such as running out of descriptors) is retried after a
                // short pause rather than ending the listener.
                auto timer = std::make_shared<asio::steady_timer>(manager->io_, std::chrono::milliseconds(100));
                timer->async_wait([weak, acceptor, handler, timer](const asio::error_code&) {
                    if (auto m = weak.lock(); m && acceptor->is_open()) m->acceptNext(acceptor, handler);
                });
                return;
            }
            manager->admit(std::move(socket), handler);
            manager->acceptNext(acceptor, handler);
        });
}

void ConnectionManager::listenerEnded(const std::shared_ptr<tcp::acceptor>& acceptor) {
    std::lock_guard<std::mutex> guard(stateLock_);
    if (listener_ == acceptor) running_ = false;
}

void ConnectionManager::forgetClosed() {
    connections_.remove_if([](const std::weak_ptr<Connection>& entry) {
        auto open = entry.lock();
        return !open || open->isClosed();
    });
}

void ConnectionManager::admit(tcp::socket socket, const std::shared_ptr<RequestHandler>& handler) {
    asio::error_code optionError;
    socket.non_blocking(true, optionError);
    if (optionError) return;
    forgetClosed();
    if (connections_.size() >= limits_.maxConnections) {
        // Make room by closing the oldest connection that is still waiting for its
        // request, or lingering after an early error (its answer is out); one that is
        // being answered is left to finish.
        for (auto entry = connections_.begin(); entry != connections_.end(); ++entry) {
            auto open = entry->lock();
            if (open && (open->waitingForRequest() || open->lingering())) {
                open->close();
                connections_.erase(entry);
                break;
            }
        }
        if (connections_.size() >= limits_.maxConnections) return; // the socket closes here
    }
    auto connection = std::make_shared<Connection>(std::move(socket), handler, scratch_, limits_.requestTimeout);
    connections_.push_back(connection);
    connection->start();
    if (!sweeping_) scheduleSweep();
}

// One timer for all connections, running only while any is open: a connection of its
// own would cost a timer update per request. A deadline is seen at most a quarter of
// the time limit late (half a second at most).
void ConnectionManager::scheduleSweep() {
    sweeping_ = true;
    auto interval = std::clamp<std::chrono::milliseconds>(limits_.requestTimeout / 4, std::chrono::milliseconds(5),
                                                          std::chrono::milliseconds(500));
    sweepTimer_.expires_after(interval);
    sweepTimer_.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        auto manager = weak.lock();
        if (!manager) return;
        if (ec) {
            manager->sweeping_ = false;
            return;
        }
        manager->sweep();
    });
}

void ConnectionManager::sweep() {
    auto now = Connection::Clock::now();
    std::vector<std::shared_ptr<Connection>> late;
    for (const auto& entry : connections_) {
        if (auto open = entry.lock(); open && open->pastDeadline(now)) late.push_back(std::move(open));
    }
    for (const auto& connection : late) connection->onDeadline(); // may close it
    forgetClosed();
    if (connections_.empty()) sweeping_ = false;
    else scheduleSweep();
}

} // namespace zavri::HTTPDetail
