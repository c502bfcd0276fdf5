// The response's fixed head and body as the loopback server writes them.

#include "LocalHTTPServer/Wire.hpp"

namespace zavri {

// Writes a response as one string, head first and then the body. The head states the body's size
// in bytes and that the connection closes, so a client knows where the answer ends.
std::string HTTPDetail::serializeResponse(const LocalHTTPServer::HTTPResponse& response) {
    const std::string& body = response.content();
    std::string out = serializeHead(response, body.size());
    out += body;
    return out;
}

std::string HTTPDetail::serializeHead(const LocalHTTPServer::HTTPResponse& response, size_t bodySize) {
    std::string out;
    out.reserve(320);
    out += "HTTP/1.1 ";
    out += std::to_string(response.status);
    out += ' ';
    out += response.reason;
    out +=
        "\r\nAccess-Control-Allow-Origin: *"
        "\r\nAccess-Control-Allow-Methods: GET, POST, OPTIONS"
        "\r\nAccess-Control-Allow-Headers: Content-Type, Authorization"
        "\r\nAccess-Control-Allow-Private-Network: true"
        "\r\nAccess-Control-Max-Age: 86400"
        "\r\nContent-Length: ";
    out += std::to_string(bodySize);
    out += "\r\nConnection: close";
    // A 204 answer has no body, so it carries no Content-Type, even when its response sets one, as
    // the preflight and MCP routes do.
    if (response.status != 204) {
        out += "\r\nContent-Type: ";
        out += response.contentType;
    }
    out += "\r\n\r\n";
    return out;
}

} // namespace zavri
