#pragma once

// What makes a node a decision: layer L4, or kind "decision" on any layer. The AGENTS.md
// export tests loaded nodes and the statistics count rows in SQL; both forms are made
// here from the same values so that they cannot drift apart.

#include <string>
#include <string_view>

#include "DirozIzoz/Models.hpp"

namespace zavri {

inline constexpr std::string_view kDecisionKind = "decision";

inline bool isDecision(const MemoryNode& node) { return node.layer == MemoryLayer::l4 || node.kind == kDecisionKind; }

// The same test as an SQL condition over a row of the nodes table.
inline const std::string& isDecisionSQL() {
    static const std::string sql = "layer = '" + std::string(rawValue(MemoryLayer::l4)) + "' OR kind = '" +
                                   std::string(kDecisionKind) + "'";
    return sql;
}

} // namespace zavri
