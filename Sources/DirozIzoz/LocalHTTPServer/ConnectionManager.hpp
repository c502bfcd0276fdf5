#pragma once

// The listener and the open connections of the loopback server, on its serial executor
// (a one-thread io_context of its own). Not part of the library's interface.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "DirozIzoz/LocalHTTPServer.hpp"
#include "DirozIzoz/Models.hpp"

namespace zavri::HTTPDetail {

class Connection;
class RequestHandler;

class ConnectionManager : public std::enable_shared_from_this<ConnectionManager> {
public:
    using tcp = asio::ip::tcp;

    ConnectionManager(uint16_t port, HTTPConnectionLimits limits);
    ~ConnectionManager();

    ConnectionManager(const ConnectionManager&) = delete;
    ConnectionManager& operator=(const ConnectionManager&) = delete;

    // Binds 127.0.0.1 and starts accepting; the accepted connections' requests go to
    // `handler`. Blocks for at most 3 seconds until the listener is ready. Throws
    // ZodezAzuzu::serverStartFailed. Returns at once when already running. Never call it
    // from the executor's own thread.
    void start(std::shared_ptr<RequestHandler> handler);
    // Stops listening: the listener is closed on the executor right after the step
    // running there now; nothing waits for it.
    void stop();
    // Ends the executor's thread: joined, or left to finish when called from it.
    void shutdown();

    uint16_t listeningPort() const;
    bool isRunning() const;
    uint16_t requestedPort() const { return requestedPort_; }

private:
    void startWorker();
    bool onWorkerThread() const;
    void closeOnExecutor(std::shared_ptr<tcp::acceptor> acceptor);

    // Executor steps.
    void bindListener(const std::shared_ptr<tcp::acceptor>& acceptor, const std::shared_ptr<RequestHandler>& handler,
                      const std::function<void(std::optional<ZodezAzuzu>)>& complete);
    void acceptNext(const std::shared_ptr<tcp::acceptor>& acceptor, const std::shared_ptr<RequestHandler>& handler);
    void listenerEnded(const std::shared_ptr<tcp::acceptor>& acceptor);
    // Starts serving an accepted socket, within the connection limit.
    void admit(tcp::socket socket, const std::shared_ptr<RequestHandler>& handler);
    // Drops the entries of connections that have closed.
    void forgetClosed();
    void scheduleSweep();
    void sweep();

    // Fixed at construction.
    const uint16_t requestedPort_;
    const HTTPConnectionLimits limits_;

    asio::io_context io_{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> workGuard_;
    std::thread worker_;
    std::once_flag workerStarted_;
    // Read buffer shared by all connections (see Connection).
    const std::shared_ptr<std::vector<char>> scratch_;
    // The open connections, oldest first. Touched only on the executor.
    std::list<std::weak_ptr<Connection>> connections_;
    // Ends connections past their deadline; armed while any connection is open.
    asio::steady_timer sweepTimer_{io_};
    bool sweeping_ = false;

    // Held only for single reads or writes.
    mutable std::mutex stateLock_;
    std::shared_ptr<tcp::acceptor> listener_; // guarded by stateLock_
    uint16_t activePort_;                     // guarded by stateLock_
    bool running_ = false;                    // guarded by stateLock_
};

} // namespace zavri::HTTPDetail
