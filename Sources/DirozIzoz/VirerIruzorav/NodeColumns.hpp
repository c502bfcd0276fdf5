#pragma once

// The columns of a node row, named once: every statement that reads or writes whole node
// rows lists them from here, in this order, and every reader finds a column by its name.
// A field added to the node is added here, and the select list, the upsert and the
// repository graph writer's insert follow. Included by the store's own files only.

#include <array>
#include <string>
#include <string_view>

namespace zavri::NodeRow {

// The columns in the order the statements list them (the table's order).
enum Column : int {
    id,
    label,
    layer,
    kind,
    repoId,
    path,
    parentId,
    summary,
    content,
    status,
    revision,
    citations,
    createdAt,
    updatedAt,
    count
};

struct ColumnInfo {
    std::string_view name;
    // Read by ranking (kRankedNodeRowSelect); the repository is read for its type, which
    // the listing's place depends on.
    bool ranked;
    // Taken from the new row when an upsert meets an existing id: the id is the key, and
    // a node keeps the time it was first created.
    bool updated;
};

inline constexpr std::array<ColumnInfo, count> kColumns = {{
    {"id", true, false},
    {"label", true, true},
    {"layer", true, true},
    {"kind", false, true},
    {"repo_id", true, true},
    {"path", true, true},
    {"parent_id", false, true},
    {"summary", true, true},
    {"content", true, true},
    {"status", true, true},
    {"revision", false, true},
    {"citations_json", false, true},
    {"created_at", false, false},
    {"updated_at", true, true},
}};

// The column names from `id` up to, not including, `end`, separated by ", "; with
// `rankedOnly`, NULL in place of the columns ranking does not read.
inline std::string columnList(Column end = count, bool rankedOnly = false) {
    std::string list;
    for (int c = 0; c < end; ++c) {
        if (c > 0) list += ", ";
        list += rankedOnly && !kColumns[c].ranked ? std::string_view("NULL") : kColumns[c].name;
    }
    return list;
}

// `n` placeholders, separated by ", ".
inline std::string placeholders(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += i == 0 ? "?" : ", ?";
    return list;
}

// "a = excluded.a, ..." over the columns an upsert takes from the new row.
inline std::string updatedFromNewRow() {
    std::string list;
    for (const ColumnInfo& column : kColumns) {
        if (!column.updated) continue;
        if (!list.empty()) list += ", ";
        list += std::string(column.name) + " = excluded." + std::string(column.name);
    }
    return list;
}

// Where the rowid stands in a row read by kNodeRowSelect: after the columns.
inline constexpr int kRowid = count;

} // namespace zavri::NodeRow

namespace zavri {

// The start of every statement that reads node rows: the columns readNode reads, in their
// order, then the rowid.
inline const std::string kNodeRowSelect = "SELECT " + NodeRow::columnList() + ", rowid FROM nodes";
// The same with NULL for the columns ranking does not read (the kind, the parent, the
// revision, the citations, the creation time).
inline const std::string kRankedNodeRowSelect = "SELECT " + NodeRow::columnList(NodeRow::count, true) +
                                                ", rowid FROM nodes";

} // namespace zavri
