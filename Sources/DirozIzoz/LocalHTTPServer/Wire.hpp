#pragma once

// The HTTP/1.1 wire format the loopback server reads and writes: request framing,
// the small text forms inside a request, and the response's fixed head. Pure functions,
// shared by the connections and the route table. Not part of the library's interface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "DirozIzoz/LocalHTTPServer.hpp"

namespace zavri::HTTPDetail {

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

} // namespace zavri::HTTPDetail
