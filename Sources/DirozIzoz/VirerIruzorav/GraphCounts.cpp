/*
 * Keeps three arrays of id hashes whose lengths are the counts. A full read appends to them
 * unsorted, so finish() must sort them before nodeNow or edgeNow search them by halves; take()
 * instead replaces them with arrays already in order. A decision's hash stands in both the node
 * and the decision array.
 */
#include "VirerIruzorav/GraphCounts.hpp"

#include <algorithm>
#include <functional>

#include "Common/IdHash.hpp"

namespace zavri {

namespace {

uint64_t hashOf(std::string_view id) { return idHash(id); }

// Comparing neighbours with greater-or-equal catches a repeat as well as a descent: 3, 5, 5 fails,
// an empty array passes.
bool strictlyAscending(const std::vector<uint64_t>& hashes) {
    return std::adjacent_find(hashes.begin(), hashes.end(), std::greater_equal<>()) == hashes.end();
}

bool sortedWithoutRepeats(std::vector<uint64_t>& hashes) {
    std::sort(hashes.begin(), hashes.end());
    return std::adjacent_find(hashes.begin(), hashes.end()) == hashes.end();
}

// Puts the hash in or takes it out of a sorted array.
void set(std::vector<uint64_t>& hashes, uint64_t hash, bool present) {
    const auto at = std::lower_bound(hashes.begin(), hashes.end(), hash);
    const bool there = at != hashes.end() && *at == hash;
    // A hash already in the wanted state changes nothing, so a row reported twice counts once.
    if (present && !there) hashes.insert(at, hash);
    else if (!present && there) hashes.erase(at);
}

} // namespace

void GraphCounts::countNode(std::string_view id, bool decision) {
    const uint64_t hash = hashOf(id);
    nodes_.push_back(hash);
    if (decision) decisions_.push_back(hash);
}

void GraphCounts::countEdge(std::string_view id) { edges_.push_back(hashOf(id)); }

bool GraphCounts::finish() {
    // Every array is sorted even when one repeats: the counts stay those read.
    const bool nodes = sortedWithoutRepeats(nodes_);
    const bool edges = sortedWithoutRepeats(edges_);
    // The result is not needed: countNode puts each decision in nodes_ too, where the same repeat
    // shows.
    sortedWithoutRepeats(decisions_);
    return nodes && edges;
}

bool GraphCounts::take(std::vector<uint64_t> nodes, std::vector<uint64_t> edges, std::vector<uint64_t> decisions) {
    if (!strictlyAscending(nodes) || !strictlyAscending(edges) || !strictlyAscending(decisions)) return false;
    nodes_ = std::move(nodes);
    edges_ = std::move(edges);
    decisions_ = std::move(decisions);
    return true;
}

void GraphCounts::nodeNow(std::string_view id, std::optional<bool> decision) {
    // None takes the hash out of both arrays, false out of the decisions only.
    const uint64_t hash = hashOf(id);
    set(nodes_, hash, decision.has_value());
    set(decisions_, hash, decision.value_or(false));
}

void GraphCounts::edgeNow(std::string_view id, bool present) { set(edges_, hashOf(id), present); }

} // namespace zavri
