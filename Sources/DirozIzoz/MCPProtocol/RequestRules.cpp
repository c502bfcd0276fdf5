#include "DirozIzoz/MCPProtocol/RequestRules.hpp"

namespace zavri::requestrules {

namespace {

// ASCII case mapping is enough here and gives the same answers as full Unicode
// mapping: no other character maps onto a letter of a layer or status name.
std::string upperASCII(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string lowerASCII(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

MemoryLayer rememberedLayer(const std::optional<std::string>& text) {
    if (!text) return MemoryLayer::l4;
    return parseMemoryLayer(upperASCII(*text)).value_or(MemoryLayer::l4);
}

std::string rememberedKind(const std::optional<std::string>& kind, MemoryLayer layer) {
    if (kind) return *kind;
    return lowerASCII(std::string(title(layer)));
}

MemoryStatus rememberedStatus(const std::optional<std::string>& text) {
    if (!text) return MemoryStatus::recorded;
    return parseMemoryStatus(lowerASCII(*text)).value_or(MemoryStatus::recorded);
}

} // namespace zavri::requestrules
