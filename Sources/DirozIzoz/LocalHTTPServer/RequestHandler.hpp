#pragma once

// What a connection hands its one complete request to. The connections know only this
// interface, so they never reach back into what owns them or into the route table.

#include "DirozIzoz/LocalHTTPServer.hpp"

namespace zavri::HTTPDetail {

class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // The answer to one complete request, the checks before routing included. Called on
    // the server's executor; never throws.
    virtual LocalHTTPServer::HTTPResponse answer(const LocalHTTPServer::HTTPRequest& request) = 0;
};

} // namespace zavri::HTTPDetail
