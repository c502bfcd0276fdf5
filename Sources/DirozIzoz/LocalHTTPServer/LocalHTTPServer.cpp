// LocalHTTPServer: the route table behind the listener and its connections.

#include "DirozIzoz/LocalHTTPServer.hpp"

#include "LocalHTTPServer/ConnectionManager.hpp"
#include "LocalHTTPServer/Router.hpp"
#include "DirozIzoz/WebStudio.hpp"

namespace zavri {

LocalHTTPServer::LocalHTTPServer(std::shared_ptr<VirerIruzorav> database, uint16_t port, EventCallback onEvent,
                                 std::vector<std::string> allowedOrigins, HTTPConnectionLimits limits)
    : connections_(std::make_shared<HTTPDetail::ConnectionManager>(port, limits)) {
    // Health and stats show the port bound now; the manager may be kept a little longer
    // than the server by a connection being answered.
    auto boundPort = [manager = std::weak_ptr<HTTPDetail::ConnectionManager>(connections_), port] {
        auto kept = manager.lock();
        return kept ? kept->listeningPort() : port;
    };
    router_ = std::make_shared<HTTPDetail::Router>(std::move(database), port, std::move(onEvent),
                                                   std::move(allowedOrigins), std::move(boundPort));
}

LocalHTTPServer::~LocalHTTPServer() {
    stop();
    connections_->shutdown();
}

std::vector<std::string> LocalHTTPServer::defaultAllowedOrigins() { return {WebStudio::origin()}; }

void LocalHTTPServer::start() { connections_->start(router_); }

void LocalHTTPServer::stop() { connections_->stop(); }

uint16_t LocalHTTPServer::listeningPort() const { return connections_->listeningPort(); }

bool LocalHTTPServer::isRunning() const { return connections_->isRunning(); }

uint16_t LocalHTTPServer::requestedPort() const { return connections_->requestedPort(); }

const std::vector<std::string>& LocalHTTPServer::allowedOrigins() const { return router_->allowedOrigins(); }

LocalHTTPServer::HTTPResponse LocalHTTPServer::route(const HTTPRequest& request) { return router_->route(request); }

} // namespace zavri
