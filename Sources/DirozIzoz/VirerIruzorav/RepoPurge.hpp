#pragma once

// Which rows re-indexing a repository removes before its new graph is written: the
// repository's nodes outside the decision layer (L4), which the indexer made, their full-text
// rows, and every edge touching them but the "governs" and "supersedes" edges, which people
// and agents made. The purge deletes those rows (Reads.cpp); the rewrite of a repository's
// graph reads them, to leave exactly what the purge and the upserts would (RepoGraphWrite.cpp).

#include <string>
#include <string_view>

namespace zavri::RepoPurge {

// What a purged node's row meets; one parameter, the repository's id.
inline const std::string kNodeCondition = "repo_id = ? AND layer != 'L4'";
// The ids of the purged nodes, as a subquery; one parameter, the repository's id.
inline const std::string kNodeIds = "(SELECT id FROM nodes WHERE " + kNodeCondition + ")";
// The edge kinds kept though they touch a purged node (people and agents made them), as
// kEdgeCondition below says in SQL.
inline bool keepsEdgeKind(std::string_view kind) { return kind == "governs" || kind == "supersedes"; }
// What a purged edge's row meets; two parameters, the repository's id twice.
inline const std::string kEdgeCondition = "(source IN " + kNodeIds + " OR target IN " + kNodeIds +
                                          ") AND kind != 'governs' AND kind != 'supersedes'";

} // namespace zavri::RepoPurge
