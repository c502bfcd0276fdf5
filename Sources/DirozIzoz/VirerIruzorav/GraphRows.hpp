#pragma once

// The stored fields of the graph's rows, listed once: for a node and for an edge, each
// column of its row in the table's order with the member of the record it stores. Every
// statement that reads or writes whole rows lists its columns from here, and the binds, the
// reads and the repository writer's comparison of an old row with a new record walk these
// lists (Engine.cpp, which also holds how a value of each member type is bound, read and
// compared). A plain field added to a node is one row here, beside its column in the
// table's declaration (Schema.cpp). The full-text row of a node has its list in
// FullTextRow.hpp. Included by the store's own files only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "DirozIzoz/Models.hpp"

namespace zavri::Rows {

// A column of a row that stores the member `member` of a `Record`.
template <class Record, class T>
struct Field {
    std::string_view name;
    T Record::*member;
};

// Calls `visit(column, field)` for every field of `fields` in order.
template <class Fields, class Visit>
constexpr void forEach(const Fields& fields, Visit&& visit) {
    std::apply(
        [&](const auto&... field) {
            int column = 0;
            (visit(column++, field), ...);
        },
        fields);
}

// The column of `member` among `fields`.
template <class Fields, class Record, class T>
constexpr int column(const Fields& fields, T Record::*member) {
    int found = -1;
    forEach(fields, [&](int c, const auto& field) {
        if constexpr (std::is_same_v<decltype(field.member), T Record::*>) {
            if (field.member == member) found = c;
        }
    });
    return found;
}

// The names of the fields `which` accepts, separated by ", ", each after `prefix`; with
// `nullOthers`, NULL in place of the others.
template <class Fields, class Which>
std::string names(const Fields& fields, Which&& which, std::string_view prefix = {}, bool nullOthers = false) {
    std::string list;
    forEach(fields, [&](int, const auto& field) {
        const bool named = which(field);
        if (!named && !nullOthers) return;
        if (!list.empty()) list += ", ";
        list += named ? std::string(prefix) + std::string(field.name) : std::string("NULL");
    });
    return list;
}

// "a = excluded.a, ..." over the fields `which` accepts: what an upsert takes from the new row.
template <class Fields, class Which>
std::string takenFromNewRow(const Fields& fields, Which&& which) {
    std::string list;
    forEach(fields, [&](int, const auto& field) {
        if (!which(field)) return;
        if (!list.empty()) list += ", ";
        list += std::string(field.name) + " = excluded." + std::string(field.name);
    });
    return list;
}

// `n` placeholders, separated by ", ".
inline std::string placeholders(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += i == 0 ? "?" : ", ?";
    return list;
}

} // namespace zavri::Rows

namespace zavri::NodeRow {

// What a column is to the statements that write the row.
enum class Role : uint8_t {
    key,     // the id, which an upsert matches on
    value,   // taken from the new row by an upsert; compared by the repository writer
    created, // the time the node was first written, which an upsert keeps
    touched, // the time of its last write, taken from the new row and set by every rewrite
};

// What ranking reads of a column (kRankedNodeRowSelect).
enum class Ranking : uint8_t {
    unread, // NULL in its place
    placed, // read for the node's place in the listing (its type checked), not into the node
    kept,   // read into the node
};

template <class T>
struct Field : Rows::Field<MemoryNode, T> {
    Role role;
    Ranking ranking;
};

// The node's columns in the table's order, which every statement lists them in.
inline constexpr std::tuple kFields{
    Field<std::string>{{"id", &MemoryNode::id}, Role::key, Ranking::kept},
    Field<std::string>{{"label", &MemoryNode::label}, Role::value, Ranking::kept},
    Field<MemoryLayer>{{"layer", &MemoryNode::layer}, Role::value, Ranking::kept},
    Field<std::string>{{"kind", &MemoryNode::kind}, Role::value, Ranking::unread},
    // The repository is read by ranking for its type, which the listing's place depends on.
    Field<std::string>{{"repo_id", &MemoryNode::repoId}, Role::value, Ranking::placed},
    Field<std::string>{{"path", &MemoryNode::path}, Role::value, Ranking::kept},
    Field<std::optional<std::string>>{{"parent_id", &MemoryNode::parentId}, Role::value, Ranking::unread},
    Field<std::string>{{"summary", &MemoryNode::summary}, Role::value, Ranking::kept},
    Field<std::string>{{"content", &MemoryNode::content}, Role::value, Ranking::kept},
    Field<MemoryStatus>{{"status", &MemoryNode::status}, Role::value, Ranking::kept},
    Field<int64_t>{{"revision", &MemoryNode::revision}, Role::value, Ranking::unread},
    Field<std::vector<std::string>>{{"citations_json", &MemoryNode::citations}, Role::value, Ranking::unread},
    Field<Date>{{"created_at", &MemoryNode::createdAt}, Role::created, Ranking::unread},
    Field<Date>{{"updated_at", &MemoryNode::updatedAt}, Role::touched, Ranking::placed},
};
inline constexpr int count = int(std::tuple_size_v<decltype(kFields)>);

// The columns read by themselves, outside whole rows.
inline constexpr int id = Rows::column(kFields, &MemoryNode::id);
inline constexpr int layer = Rows::column(kFields, &MemoryNode::layer);
inline constexpr int repoId = Rows::column(kFields, &MemoryNode::repoId);
inline constexpr int status = Rows::column(kFields, &MemoryNode::status);
inline constexpr int updatedAt = Rows::column(kFields, &MemoryNode::updatedAt);
// Where the rowid stands in a row read by kNodeRowSelect: after the columns.
inline constexpr int kRowid = count;

// Every column name, separated by ", ".
inline std::string columnList() {
    return Rows::names(kFields, [](const auto&) { return true; });
}

// "a = excluded.a, ..." over the columns an upsert takes from the new row: all but the id,
// which is the key, and the creation time, which a node keeps.
inline std::string updatedFromNewRow() {
    return Rows::takenFromNewRow(
        kFields, [](const auto& field) { return field.role != Role::key && field.role != Role::created; });
}

} // namespace zavri::NodeRow

namespace zavri::EdgeRow {

using Rows::Field;

// The edge's columns in the table's order, which every statement lists them in.
inline constexpr std::tuple kFields{
    Field<MemoryEdge, std::string>{"id", &MemoryEdge::id},
    Field<MemoryEdge, std::string>{"source", &MemoryEdge::source},
    Field<MemoryEdge, std::string>{"target", &MemoryEdge::target},
    Field<MemoryEdge, std::string>{"kind", &MemoryEdge::kind},
    Field<MemoryEdge, double>{"weight", &MemoryEdge::weight},
};
inline constexpr int count = int(std::tuple_size_v<decltype(kFields)>);

// The columns read by themselves, outside whole rows.
inline constexpr int id = Rows::column(kFields, &MemoryEdge::id);
inline constexpr int source = Rows::column(kFields, &MemoryEdge::source);
inline constexpr int target = Rows::column(kFields, &MemoryEdge::target);
inline constexpr int kind = Rows::column(kFields, &MemoryEdge::kind);
// Where the rowid stands in a row read by select(): after the columns.
inline constexpr int kRowid = count;

// Every column name after `prefix` (a table's alias), separated by ", ".
inline std::string columnList(std::string_view prefix = {}) {
    return Rows::names(
        kFields, [](const auto&) { return true; }, prefix);
}

// "a = excluded.a, ..." over the columns an upsert takes from the new row: all but the id.
inline std::string updatedFromNewRow() {
    return Rows::takenFromNewRow(kFields, [](const auto& field) { return field.name != "id"; });
}

// The start of every statement that reads edge rows: the columns, then the rowid, of the
// edges table under `alias` when given.
inline std::string select(std::string_view alias = {}) {
    const std::string prefix = alias.empty() ? std::string() : std::string(alias) + ".";
    return "SELECT " + columnList(prefix) + ", " + prefix + "rowid FROM edges" +
           (alias.empty() ? std::string() : " " + std::string(alias));
}

} // namespace zavri::EdgeRow

namespace zavri {

// The start of every statement that reads node rows: the columns readNode reads, in their
// order, then the rowid.
inline const std::string kNodeRowSelect = "SELECT " + NodeRow::columnList() + ", rowid FROM nodes";
// The same with NULL for the columns ranking does not read (the kind, the parent, the
// revision, the citations, the creation time).
inline const std::string kRankedNodeRowSelect =
    "SELECT " +
    Rows::names(
        NodeRow::kFields, [](const auto& field) { return field.ranking != NodeRow::Ranking::unread; }, {}, true) +
    ", rowid FROM nodes";

} // namespace zavri
