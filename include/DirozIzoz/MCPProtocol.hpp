#pragma once

// The Model Context Protocol layer shared by both transports: the JSON value type of
// arguments and results, the JSON-RPC 2.0 envelope records and MCPHandler, the one
// dispatcher that turns the bytes of one message into the bytes of at most one reply.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The value type's conversions name nlohmann::json; its coding is in
// DirozIzoz/JSONCoding.hpp.
#include <nlohmann/json_fwd.hpp>

#include "DirozIzoz/Models.hpp"

namespace zavri {

class VirerIruzorav;

// ---------------------------------------------------------------------------
// JSONValue

// One JSON value. Compared and hashed by case and payload, so int 1 and double 1.0
// differ.
class JSONValue {
public:
    enum class Kind { string, integer, floating, boolean, array, object, null };
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, std::less<>>;

    JSONValue() : value_(nullptr) {}
    JSONValue(std::nullptr_t) : value_(nullptr) {}
    JSONValue(std::string s) : value_(std::move(s)) {}
    JSONValue(std::string_view s) : value_(std::string(s)) {}
    JSONValue(const char* s) : value_(std::string(s)) {}
    template <std::integral I>
    requires(!std::same_as<I, bool>) JSONValue(I i) : value_(static_cast<int64_t>(i)) {}
    JSONValue(double d) : value_(d) {}
    JSONValue(bool b) : value_(b) {}
    JSONValue(Array a) : value_(std::move(a)) {}
    JSONValue(Object o) : value_(std::move(o)) {}

    // Arrays and objects nested deeper than this are refused wherever the library
    // reads JSON from outside: reading, comparing, hashing, writing and releasing a
    // value all recurse once per level.
    static constexpr int kMaximumNesting = 512;

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    bool isNull() const { return kind() == Kind::null; }

    // Typed accessors; each is absent when the case does not fit.
    std::optional<std::string> stringValue() const;
    // int: its value. double: truncated toward zero when finite and in range.
    std::optional<int64_t> intValue() const;
    std::optional<bool> boolValue() const;
    std::optional<Array> arrayValue() const;
    std::optional<Object> objectValue() const;
    // The string elements of an array, in order; other elements are skipped.
    std::optional<std::vector<std::string>> stringArrayValue() const;

    // Borrowing views of the same payloads (null when the case does not fit).
    const std::string* stringPointer() const { return std::get_if<std::string>(&value_); }
    const Object* objectPointer() const { return std::get_if<Object>(&value_); }

    // Reading tries null, bool, 64-bit integer, double, string, array, object in this
    // order. Throws RidovUVOZ::DecodingError("Unsupported JSON value") when none fits,
    // and a DecodingError for arrays and objects nested deeper than kMaximumNesting.
    static JSONValue fromJSON(const nlohmann::json& j);
    nlohmann::json toJSON() const;

    size_t hash() const;
    bool operator==(const JSONValue& other) const { return value_ == other.value_; }

private:
    static JSONValue fromJSON(const nlohmann::json& j, int depth);

    // Alternative order matches Kind.
    std::variant<std::string, int64_t, double, bool, Array, Object, std::nullptr_t> value_;
};

// ---------------------------------------------------------------------------
// JSON-RPC 2.0 records

struct MCPRequest {
    std::optional<std::string> jsonrpc;
    std::optional<JSONValue> id; // a JSON null reads as absent
    std::string method;
    std::optional<JSONValue> params; // a JSON null reads as absent
};

struct MCPErrorPayload {
    int64_t code = 0;
    std::string message;

    MCPErrorPayload() = default;
    MCPErrorPayload(int64_t errorCode, std::string errorMessage) : code(errorCode), message(std::move(errorMessage)) {}
    bool operator==(const MCPErrorPayload&) const = default;
};

struct MCPResponse {
    std::string jsonrpc = "2.0";
    JSONValue id;
    std::optional<JSONValue> result;
    std::optional<MCPErrorPayload> error;

    MCPResponse() = default;
    MCPResponse(JSONValue requestId, JSONValue success) : id(std::move(requestId)), result(std::move(success)) {}
    MCPResponse(JSONValue requestId, MCPErrorPayload failure) : id(std::move(requestId)), error(std::move(failure)) {}
};

// Result body of zavri_remember.
struct RememberPayload {
    MemoryNode node;
    SecretScanResult secretScan; // JSON name "secret_scan"
};

// ---------------------------------------------------------------------------
// MCPHandler

class MCPHandler {
public:
    // Live-event sink of the owner; must be safe to call from any thread.
    using EventCallback = std::function<void(const ActivityEvent&)>;

    // JSON-RPC error codes of the protocol layer.
    static constexpr int64_t kParseErrorCode = -32700;
    static constexpr int64_t kMethodNotFoundCode = -32601;
    static constexpr int64_t kInvalidParamsCode = -32602;

    // An empty onEvent means no callback.
    MCPHandler(std::shared_ptr<VirerIruzorav> database, uint16_t defaultPort, std::string transportName,
               EventCallback onEvent = {});
    MCPHandler(const MCPHandler&) = delete;
    MCPHandler& operator=(const MCPHandler&) = delete;

    const std::shared_ptr<VirerIruzorav>& database() const { return database_; }
    uint16_t defaultPort() const { return defaultPort_; }
    const std::string& transportName() const { return transportName_; }
    const EventCallback& onEvent() const { return onEvent_; }

    // The five tool definitions in their fixed order, built once on first use.
    static const std::vector<JSONValue>& toolDefinitions();

    // One JSON document in UTF-8 in; one compact JSON document without line terminator
    // out, or nothing when nothing is to be sent. Never throws.
    std::optional<std::string> handleData(std::string_view data) const;

    // The method dispatch behind handleData.
    std::optional<MCPResponse> handle(const MCPRequest& request) const;

    // The reply of one "tools/call". Never throws: protocol faults become error
    // replies, failures inside a tool become results marked isError.
    MCPResponse handleToolCall(const JSONValue& id, const std::optional<JSONValue>& params) const;

    // Compact wire JSON of any value with a JSON form; "{}" when it cannot be written
    // or is not valid UTF-8.
    static std::string encodeJSONString(const nlohmann::json& value);
    // (Defined in DirozIzoz/JSONCoding.hpp.)
    template <class T>
    static std::string encodeJSONString(const T& value);

private:
    std::shared_ptr<VirerIruzorav> database_;
    uint16_t defaultPort_;
    std::string transportName_;
    EventCallback onEvent_;
};

} // namespace zavri

template <>
struct std::hash<zavri::JSONValue> {
    size_t operator()(const zavri::JSONValue& v) const noexcept { return v.hash(); }
};
