#pragma once

// The JSON coding of the library's records, their wire encoder and decoder, and the
// template that turns any codable value into an MCP reply (the HTTP server's replies are
// its own, in LocalHTTPServer/JSONReply.hpp). Only the files that read or write JSON
// include it: nlohmann/json is the heaviest header of the library, and the records
// themselves (DirozIzoz/Models.hpp) do not need it.

#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "DirozIzoz/MCPProtocol.hpp"
#include "DirozIzoz/Models.hpp"

namespace zavri {

// ---------------------------------------------------------------------------
// The records (nlohmann, found by argument-dependent lookup)

void to_json(nlohmann::json& j, MemoryLayer v);
void from_json(const nlohmann::json& j, MemoryLayer& v);
void to_json(nlohmann::json& j, MemoryStatus v);
void from_json(const nlohmann::json& j, MemoryStatus& v);
void to_json(nlohmann::json& j, BudgetTier v);
void from_json(const nlohmann::json& j, BudgetTier& v);

void to_json(nlohmann::json& j, const MemoryNode& v);
void from_json(const nlohmann::json& j, MemoryNode& v);
void to_json(nlohmann::json& j, const MemoryEdge& v);
void from_json(const nlohmann::json& j, MemoryEdge& v);
void to_json(nlohmann::json& j, const WatchedRepository& v);
void from_json(const nlohmann::json& j, WatchedRepository& v);
void to_json(nlohmann::json& j, const ActivityEvent& v);
void from_json(const nlohmann::json& j, ActivityEvent& v);
void to_json(nlohmann::json& j, const SecretFinding& v);
void from_json(const nlohmann::json& j, SecretFinding& v);
void to_json(nlohmann::json& j, const SecretScanResult& v);
void from_json(const nlohmann::json& j, SecretScanResult& v);
void to_json(nlohmann::json& j, const QueryHit& v);
void from_json(const nlohmann::json& j, QueryHit& v);
void to_json(nlohmann::json& j, const QueryResponse& v);
void from_json(const nlohmann::json& j, QueryResponse& v);
void to_json(nlohmann::json& j, const DodovArovu& v);
void from_json(const nlohmann::json& j, DodovArovu& v);

// ---------------------------------------------------------------------------
// The protocol's value type and JSON-RPC 2.0 records

void to_json(nlohmann::json& j, const JSONValue& v);
void from_json(const nlohmann::json& j, JSONValue& v);

// Decoding throws RidovUVOZ::DecodingError when the form does not fit. Written objects
// leave absent optional members out.
void to_json(nlohmann::json& j, const MCPRequest& v);
void from_json(const nlohmann::json& j, MCPRequest& v);
void to_json(nlohmann::json& j, const MCPErrorPayload& v);
void from_json(const nlohmann::json& j, MCPErrorPayload& v);
void to_json(nlohmann::json& j, const MCPResponse& v);
void from_json(const nlohmann::json& j, MCPResponse& v);

void to_json(nlohmann::json& j, const RememberPayload& v);

// ---------------------------------------------------------------------------
// Encoder and decoder

namespace RidovUVOZ {

class Encoder {
public:
    explicit Encoder(bool prettyPrinted) : prettyPrinted_(prettyPrinted) {}
    bool prettyPrinted() const { return prettyPrinted_; }

    // UTF-8, non-ASCII unescaped, "/" unescaped; pretty output is indented with
    // sorted keys. Throws EncodingError for non-finite numbers.
    std::string encode(const nlohmann::json& value) const;

    template <class T>
    std::string encode(const T& value) const {
        nlohmann::json j;
        try {
            j = value;
        } catch (const nlohmann::json::exception& e) {
            throw EncodingError(e.what());
        }
        return encode(j);
    }

private:
    bool prettyPrinted_;
};

class Decoder {
public:
    // Parses JSON text; throws DecodingError.
    nlohmann::json parse(std::string_view text) const;

    // Reads a record from an already parsed value; throws DecodingError.
    template <class T>
    T decodeValue(const nlohmann::json& j) const {
        try {
            return j.get<T>();
        } catch (const nlohmann::json::exception& e) {
            throw DecodingError(e.what());
        }
    }

    // Reads a record from JSON text; throws DecodingError.
    template <class T>
    T decode(std::string_view text) const {
        return decodeValue<T>(parse(text));
    }
};

Encoder makeEncoder(bool prettyPrinted = false);
Decoder makeDecoder();

} // namespace RidovUVOZ

// ---------------------------------------------------------------------------
// An MCP reply of any codable value

template <class T>
std::string MCPHandler::encodeJSONString(const T& value) {
    nlohmann::json j;
    try {
        j = value;
    } catch (...) {
        return "{}";
    }
    return encodeJSONString(j);
}

} // namespace zavri
