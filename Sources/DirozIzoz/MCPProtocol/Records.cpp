/*
 * Maps JSON-RPC requests, errors and responses to and from JSON, and writes the remember payload,
 * through the to_json and from_json hooks that the JSON library finds by argument-dependent
 * lookup. Reading throws RidovUVOZ::DecodingError at the first member that does not fit. The
 * caller's object is assigned last, so a failed read leaves it unchanged.
 */
#include "DirozIzoz/MCPProtocol.hpp"

#include "DirozIzoz/JSONCoding.hpp"

namespace zavri {

namespace {

[[noreturn]] void fail(const std::string& message) { throw RidovUVOZ::DecodingError(message); }

// A member that is missing or JSON null reads as absent.
std::optional<JSONValue> optionalValue(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    return JSONValue::fromJSON(*it);
}

} // namespace

void to_json(nlohmann::json& j, const MCPRequest& v) {
    j = nlohmann::json::object();
    if (v.jsonrpc) j["jsonrpc"] = *v.jsonrpc;
    if (v.id) j["id"] = v.id->toJSON();
    j["method"] = v.method;
    if (v.params) j["params"] = v.params->toJSON();
}

void from_json(const nlohmann::json& j, MCPRequest& v) {
    if (!j.is_object()) fail("expected a JSON-RPC request object");
    MCPRequest request;
    // May be missing, but when present it must be a string: an explicit null fails here, unlike a
    // null id or params.
    if (auto it = j.find("jsonrpc"); it != j.end()) {
        if (!it->is_string()) fail("member \"jsonrpc\" is not a string");
        request.jsonrpc = it->get<std::string>();
    }
    request.id = optionalValue(j, "id");
    auto method = j.find("method");
    if (method == j.end()) fail("missing member \"method\"");
    if (!method->is_string()) fail("member \"method\" is not a string");
    request.method = method->get<std::string>();
    request.params = optionalValue(j, "params");
    v = std::move(request);
}

void to_json(nlohmann::json& j, const MCPErrorPayload& v) {
    j = nlohmann::json{{"code", v.code}, {"message", v.message}};
}

void from_json(const nlohmann::json& j, MCPErrorPayload& v) {
    if (!j.is_object()) fail("expected a JSON-RPC error object");
    auto code = j.find("code");
    // is_number_integer accepts signed and unsigned storage, so both 5 and -32602 pass while 1.0
    // is refused.
    if (code == j.end() || !code->is_number_integer()) fail("member \"code\" is missing or not an integer");
    auto message = j.find("message");
    if (message == j.end() || !message->is_string()) fail("member \"message\" is missing or not a string");
    v = MCPErrorPayload(code->get<int64_t>(), message->get<std::string>());
}

void to_json(nlohmann::json& j, const MCPResponse& v) {
    j = nlohmann::json::object();
    j["jsonrpc"] = v.jsonrpc;
    // Written even when it is null, as in the reply to a message whose id could not be read.
    j["id"] = v.id.toJSON();
    if (v.result) j["result"] = v.result->toJSON();
    if (v.error) j["error"] = *v.error;
}

void from_json(const nlohmann::json& j, MCPResponse& v) {
    if (!j.is_object()) fail("expected a JSON-RPC response object");
    auto jsonrpc = j.find("jsonrpc");
    if (jsonrpc == j.end() || !jsonrpc->is_string()) fail("member \"jsonrpc\" is missing or not a string");
    auto id = j.find("id");
    // Only the key has to exist; a null id is kept as a JSON null value instead of reading as
    // absent.
    if (id == j.end()) fail("missing member \"id\"");
    MCPResponse response;
    response.jsonrpc = jsonrpc->get<std::string>();
    response.id = JSONValue::fromJSON(*id);
    response.result = optionalValue(j, "result");
    if (auto error = j.find("error"); error != j.end() && !error->is_null()) {
        response.error = error->get<MCPErrorPayload>();
    }
    v = std::move(response);
}

void to_json(nlohmann::json& j, const RememberPayload& v) {
    j = nlohmann::json{{"node", v.node}, {"secret_scan", v.secretScan}};
}

} // namespace zavri
