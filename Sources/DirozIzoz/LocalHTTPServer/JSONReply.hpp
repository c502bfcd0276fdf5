#pragma once

// The HTTP server's replies of any JSON-codable value, on the library's JSON coding. Kept
// with the server, so that the JSON coding (DirozIzoz/JSONCoding.hpp) does not pull in the
// server's header for every file that reads or writes JSON.

#include <string>
#include <utility>

#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/LocalHTTPServer.hpp"

namespace zavri {

void to_json(nlohmann::json& j, const LocalHTTPServer::HTTPResponse::ErrBody& v);

template <class T>
LocalHTTPServer::HTTPResponse LocalHTTPServer::HTTPResponse::json(const T& value, int status, std::string reason) {
    std::string text;
    try {
        text = RidovUVOZ::makeEncoder(false).encode(value);
    } catch (...) {
        text = "{}";
    }
    return HTTPResponse{status, std::move(reason), "application/json; charset=utf-8", std::move(text), nullptr};
}

} // namespace zavri
