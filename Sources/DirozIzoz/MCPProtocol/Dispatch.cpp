/*
 * Turns the bytes of one JSON-RPC message into at most one encoded reply. handleData parses and
 * decodes the bytes, hands the request to handle, which picks an answer by method name, and then
 * encodes that answer. Methods under "notifications/" and requests without an id get no answer,
 * which shows as std::nullopt. No exception leaves handleData.
 */
#include "DirozIzoz/MCPProtocol.hpp"

#include "DirozIzoz/JSONCoding.hpp"
#include "MCPProtocol/JSONReading.hpp"
#include "MCPProtocol/RequestRules.hpp"

namespace zavri {

namespace {

JSONValue initializeResult() {
    return JSONValue::Object{
        {"protocolVersion", "2024-11-05"},
        {"capabilities", JSONValue::Object{{"tools", JSONValue::Object{{"listChanged", false}}}}},
        {"serverInfo",
         JSONValue::Object{{"name", RequestRules::kServiceName}, {"version", RequestRules::kServiceVersion}}},
    };
}

} // namespace

MCPHandler::MCPHandler(std::shared_ptr<VirerIruzorav> database, uint16_t defaultPort, std::string transportName,
                       EventCallback onEvent)
    : database_(std::move(database)),
      defaultPort_(defaultPort),
      transportName_(std::move(transportName)),
      onEvent_(std::move(onEvent)) {}

std::optional<std::string> MCPHandler::handleData(std::string_view data) const {
    try {
        // A fresh reader and writer for every message.
        const auto decoder = RidovUVOZ::makeDecoder();
        const auto encoder = RidovUVOZ::makeEncoder(false);

        // Stays empty when the message calls for no answer, which is not a failure.
        std::optional<MCPResponse> reply;
        MCPRequest request;
        // Keeps handle from running on a request that was not decoded. Calling handle outside the
        // inner try also keeps its failures from being reported as parse errors.
        bool readable = false;
        try {
            const nlohmann::json document = decoder.parse(data);
            from_json(document, request);
            readable = true;
        } catch (const std::exception& e) {
            reply = MCPResponse(
                JSONValue(nullptr),
                MCPErrorPayload(kParseErrorCode, "Parse error: " + JSONReading::readerErrorDescription(e.what())));
        }
        if (readable) reply = handle(request);
        if (!reply) return std::nullopt;

        try {
            nlohmann::json out = *reply;
            return encoder.encode(out);
        } catch (...) {
            // A reply that cannot be written is dropped; the message's effects stay.
            return std::nullopt;
        }
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<MCPResponse> MCPHandler::handle(const MCPRequest& request) const {
    const std::string& method = request.method;
    if (method == "notifications/initialized") return std::nullopt;
    if (method.rfind("notifications/", 0) == 0) return std::nullopt;
    // An id of JSON null was already read as absent by from_json, so {"id": null, "method":
    // "ping"} gets no answer either. Past this point there is an id to echo.
    if (!request.id) return std::nullopt;
    const JSONValue& id = *request.id;

    if (method == "initialize") return MCPResponse(id, initializeResult());
    if (method == "ping") return MCPResponse(id, JSONValue(JSONValue::Object{}));
    if (method == "tools/list") {
        return MCPResponse(id, JSONValue(JSONValue::Object{{"tools", JSONValue(toolDefinitions())}}));
    }
    if (method == "tools/call") return handleToolCall(id, request.params);
    return MCPResponse(id, MCPErrorPayload(kMethodNotFoundCode, "Method not found: " + method));
}

} // namespace zavri
