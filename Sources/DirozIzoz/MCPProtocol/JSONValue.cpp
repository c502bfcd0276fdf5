/*
 * Holds one JSON value as a variant and converts it to and from nlohmann::json. The accessors
 * return a copy of what is held, or std::nullopt when the type does not fit; intValue also accepts
 * a floating value. fromJSON and toJSON walk arrays and objects recursively, and the to_json and
 * from_json hooks at the end let the JSON library call them. hash walks the same tree.
 */
#include "DirozIzoz/MCPProtocol.hpp"

#include <cmath>
#include <limits>

#include "DirozIzoz/JSONCoding.hpp"

namespace zavri {

std::optional<std::string> JSONValue::stringValue() const {
    if (const auto* s = std::get_if<std::string>(&value_)) return *s;
    return std::nullopt;
}

// A floating value is cut toward zero: 3.9 gives 3 and -3.9 gives -3. NaN, infinities and values
// outside the 64-bit range give std::nullopt.
std::optional<int64_t> JSONValue::intValue() const {
    if (const auto* i = std::get_if<int64_t>(&value_)) return *i;
    if (const auto* d = std::get_if<double>(&value_)) {
        if (!std::isfinite(*d)) return std::nullopt;
        const double truncated = std::trunc(*d);
        // [-2^63, 2^63): both bounds are exact doubles.
        constexpr double kLower = -9223372036854775808.0;
        constexpr double kUpper = 9223372036854775808.0;
        // The upper bound is excluded because 2^63 does not fit int64_t, and converting an
        // out-of-range double is undefined behaviour. The lower bound, -2^63, does fit.
        if (truncated < kLower || truncated >= kUpper) return std::nullopt;
        return static_cast<int64_t>(truncated);
    }
    return std::nullopt;
}

std::optional<bool> JSONValue::boolValue() const {
    if (const auto* b = std::get_if<bool>(&value_)) return *b;
    return std::nullopt;
}

std::optional<JSONValue::Array> JSONValue::arrayValue() const {
    if (const auto* a = std::get_if<Array>(&value_)) return *a;
    return std::nullopt;
}

std::optional<JSONValue::Object> JSONValue::objectValue() const {
    if (const auto* o = std::get_if<Object>(&value_)) return *o;
    return std::nullopt;
}

// Elements that are not strings are skipped: ["a", 1, "b"] gives {"a", "b"}. An array with no
// strings gives an empty list, while a value that is not an array gives std::nullopt.
std::optional<std::vector<std::string>> JSONValue::stringArrayValue() const {
    const auto* a = std::get_if<Array>(&value_);
    if (!a) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& element : *a) {
        if (const auto* s = element.stringPointer()) texts.push_back(*s);
    }
    return texts;
}

JSONValue JSONValue::fromJSON(const nlohmann::json& j) { return fromJSON(j, 0); }

JSONValue JSONValue::fromJSON(const nlohmann::json& j, int depth) {
    using value_t = nlohmann::json::value_t;
    // depth counts the containers around this one, so the outermost has 0 and kMaximumNesting
    // levels are accepted. Scalars at the limit still pass. The check also bounds the recursion
    // below.
    if ((j.is_array() || j.is_object()) && depth >= kMaximumNesting) {
        throw RidovUVOZ::DecodingError("JSON value nested more than " + std::to_string(kMaximumNesting) +
                                       " levels deep");
    }
    switch (j.type()) {
    case value_t::null: return JSONValue(nullptr);
    case value_t::boolean: return JSONValue(j.get<bool>());
    case value_t::number_integer: return JSONValue(j.get<int64_t>());
    // The parser stores non-negative integers as unsigned, so a plain 5 comes through here and
    // must end up as an integer.
    case value_t::number_unsigned: {
        // Unsigned numbers up to 2^63 - 1 are 64-bit signed integers; larger ones
        // only fit a double.
        const auto u = j.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            return JSONValue(static_cast<int64_t>(u));
        }
        return JSONValue(static_cast<double>(u));
    }
    case value_t::number_float: return JSONValue(j.get<double>());
    case value_t::string: return JSONValue(j.get_ref<const std::string&>());
    case value_t::array: {
        Array elements;
        elements.reserve(j.size());
        for (const auto& element : j) elements.push_back(fromJSON(element, depth + 1));
        return JSONValue(std::move(elements));
    }
    case value_t::object: {
        Object members;
        for (const auto& [key, member] : j.items()) members.emplace(key, fromJSON(member, depth + 1));
        return JSONValue(std::move(members));
    }
    default: throw RidovUVOZ::DecodingError("Unsupported JSON value");
    }
}

nlohmann::json JSONValue::toJSON() const {
    switch (kind()) {
    case Kind::string: return std::get<std::string>(value_);
    case Kind::integer: return std::get<int64_t>(value_);
    case Kind::floating: return std::get<double>(value_);
    case Kind::boolean: return std::get<bool>(value_);
    case Kind::array: {
        // Created as an array up front: a default-constructed json is null, so an empty Array
        // would otherwise be written as null.
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : std::get<Array>(value_)) out.push_back(element.toJSON());
        return out;
    }
    case Kind::object: {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, member] : std::get<Object>(value_)) out[key] = member.toJSON();
        return out;
    }
    case Kind::null: break;
    }
    return nullptr;
}

size_t JSONValue::hash() const {
    auto combine = [](size_t seed, size_t h) { return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); };
    // Without the variant's index as seed, an empty array, an empty object and null would all hash
    // alike.
    size_t seed = std::hash<size_t>{}(value_.index());
    switch (kind()) {
    case Kind::string: return combine(seed, std::hash<std::string>{}(std::get<std::string>(value_)));
    case Kind::integer: return combine(seed, std::hash<int64_t>{}(std::get<int64_t>(value_)));
    case Kind::floating: {
        double d = std::get<double>(value_);
        if (d == 0) d = 0; // -0.0 equals 0.0, so both hash alike
        return combine(seed, std::hash<double>{}(d));
    }
    case Kind::boolean: return combine(seed, std::hash<bool>{}(std::get<bool>(value_)));
    case Kind::array:
        for (const auto& element : std::get<Array>(value_)) seed = combine(seed, element.hash());
        return seed;
    case Kind::object:
        // The result depends on iteration order, so Object has to visit equal contents in the same
        // order for equal objects to hash alike.
        for (const auto& [key, member] : std::get<Object>(value_)) {
            seed = combine(seed, std::hash<std::string>{}(key));
            seed = combine(seed, member.hash());
        }
        return seed;
    case Kind::null: break;
    }
    return seed;
}

void to_json(nlohmann::json& j, const JSONValue& v) { j = v.toJSON(); }

void from_json(const nlohmann::json& j, JSONValue& v) { v = JSONValue::fromJSON(j); }

} // namespace zavri
