// Writing an indexed repository's graph: the purge of its previous graph and every
// row of the new one in one short transaction.

#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri {

void VirerIruzorav::replaceRepoGraph(const RepoGraph& graph, const std::function<ActivityEvent()>& finish) {
    std::lock_guard guard(lock_);
    Transaction transaction(*this);
    lockedPurgeIndexedNodesForRepo(graph.repo.id);
    for (const auto& row : graph.rows) {
        if (const auto* node = std::get_if<MemoryNode>(&row)) lockedUpsertNode(*node);
        else lockedUpsertEdge(std::get<MemoryEdge>(row));
    }
    lockedUpsertRepo(graph.repo);
    lockedLogRedactedActivity(finish(), 0, "");
    transaction.commit();
}

} // namespace zavri
