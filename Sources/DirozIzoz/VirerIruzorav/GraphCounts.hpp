#pragma once

// The graph's node, edge and decision counts of the statistics, kept with the ids they
// count, so that a change of a few rows adjusts them exactly from the rows' state now
// instead of counting the tables again: a row that was counted and is gone, or is new,
// or became or stopped being a decision, is told apart by what is kept of its id.
// Ids are kept as 64-bit hashes (8 bytes each, in sorted arrays, as a prepared file
// holds them too): ids of the graph
// sharing a hash among those read whole are seen, and the counts are then not kept; a
// new id sharing one with another id already kept (about one in 10^14 writes on a
// graph of 40,000 rows) would go uncounted until the counts are next read whole.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zavri {

class GraphCounts {
public:
    // Counting the rows read whole, one call per row.
    void countNode(std::string_view id, bool decision);
    void countEdge(std::string_view id);
    // After the last row read whole: false when two ids share a hash (the counts are then
    // right as read, but cannot follow changes).
    bool finish();

    // A changed row as it is now: a node gone (none) or there (whether a decision); an
    // edge there or gone.
    void nodeNow(std::string_view id, std::optional<bool> decision);
    void edgeNow(std::string_view id, bool present);

    int64_t nodes() const { return int64_t(nodes_.size()); }
    int64_t edges() const { return int64_t(edges_.size()); }
    int64_t decisions() const { return int64_t(decisions_.size()); }

    // The sorted hashes, to be written to a prepared file and read back from one. The
    // arrays read back must be sorted without repeats (false otherwise: nothing taken).
    const std::vector<uint64_t>& nodeHashes() const { return nodes_; }
    const std::vector<uint64_t>& edgeHashes() const { return edges_; }
    const std::vector<uint64_t>& decisionHashes() const { return decisions_; }
    bool take(std::vector<uint64_t> nodes, std::vector<uint64_t> edges, std::vector<uint64_t> decisions);

private:
    // Sorted hashes of the ids counted.
    std::vector<uint64_t> nodes_, edges_, decisions_;
};

} // namespace zavri
