#include "MCPProtocol/RequestRules.hpp"

#include "DirozIzoz/Common/TextForms.hpp"

namespace zavri::RequestRules {

// ASCII case mapping is enough here and gives the same answers as full Unicode
// mapping: no other character maps onto a letter of a layer or status name.

MemoryLayer rememberedLayer(const std::optional<std::string>& text) {
    if (!text) return MemoryLayer::l4;
    return parseMemoryLayer(Text::asciiUppercased(*text)).value_or(MemoryLayer::l4);
}

std::string rememberedKind(const std::optional<std::string>& kind, MemoryLayer layer) {
    if (kind) return *kind;
    return Text::asciiLowercased(title(layer));
}

MemoryStatus rememberedStatus(const std::optional<std::string>& text) {
    if (!text) return MemoryStatus::recorded;
    return parseMemoryStatus(Text::asciiLowercased(*text)).value_or(MemoryStatus::recorded);
}

} // namespace zavri::RequestRules
