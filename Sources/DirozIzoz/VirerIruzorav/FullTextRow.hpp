#pragma once

// The full-text row of a node, listed once: the node's text in each column of the
// full-text table, in the table's order. The full-text copy names the columns and gives
// their weights (FullText::kColumnWeights); the table's own content table holds them as
// c0, c1, ... in the same order. The store's insert, its repository writer's reads and
// comparison and its binds of these rows walk this list. Included by the store's own files
// only.

#include <array>
#include <iterator>
#include <string>

#include "DirozIzoz/Models.hpp"
#include "FullTextCopy/FullTextIndex.hpp"

namespace zavri::FullTextRow {

// The node's id, which is not searched, then its searched texts.
inline constexpr std::array<std::string MemoryNode::*, 6> kMembers = {&MemoryNode::id,      &MemoryNode::label,
                                                                      &MemoryNode::summary, &MemoryNode::content,
                                                                      &MemoryNode::path,    &MemoryNode::kind};
inline constexpr int count = int(kMembers.size());
static_assert(kMembers.size() == std::size(FullText::kColumnWeights), "one member for each full-text column");

// The table's column names, separated by ", ".
inline std::string columnList() {
    std::string list;
    for (const FullText::ColumnWeight& column : FullText::kColumnWeights) {
        if (!list.empty()) list += ", ";
        list += column.column;
    }
    return list;
}

// The same columns in the table's content table: "c0, c1, ...".
using FullText::contentColumnList;

} // namespace zavri::FullTextRow
