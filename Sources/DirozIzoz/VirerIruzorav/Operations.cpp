// The store's public operations, each handed to the operation of the same name of its
// private implementation (StoreImpl.hpp).

#include "VirerIruzorav/StoreImpl.hpp"

namespace zavri {

// Hands the callers' operations on to impl_, which the constructor makes once and gives the path
// to. The methods here keep no state, take no lock and catch nothing, so arguments pass through
// unchanged, results come back as the implementation returns them, and what it throws reaches the
// caller. A change of behaviour therefore belongs in Impl, while a changed signature has to be
// followed here as well.
VirerIruzorav::VirerIruzorav(std::optional<std::string> path) : impl_(std::make_unique<Impl>(std::move(path))) {}

// Defaulted here rather than left implicit, because destroying impl_ needs Impl as a complete
// type, which StoreImpl.hpp provides.
VirerIruzorav::~VirerIruzorav() = default;

const std::string& VirerIruzorav::databasePath() const { return impl_->databasePath(); }

void VirerIruzorav::upsertNode(const MemoryNode& node) { impl_->upsertNode(node); }

void VirerIruzorav::upsertEdge(const MemoryEdge& edge) { impl_->upsertEdge(edge); }

void VirerIruzorav::upsertRepo(const WatchedRepository& repo) { impl_->upsertRepo(repo); }

void VirerIruzorav::replaceRepoGraph(const RepoGraph& graph, const std::function<ActivityEvent()>& finish) {
    impl_->replaceRepoGraph(graph, finish);
}

RememberResult VirerIruzorav::remember(const RememberRequest& request) { return impl_->remember(request); }

MemoryNode VirerIruzorav::supersede(const SupersedeRequest& request, SupersedeTarget target) {
    return impl_->supersede(request, target);
}

void VirerIruzorav::logActivity(const ActivityEvent& event) { impl_->logActivity(event); }

void VirerIruzorav::writeActivityInBackground() { impl_->writeActivityInBackground(); }

// Has an effect only while the result of the background opening is still uncollected, so a second
// call returns at once. It may wait for that opening to end.
void VirerIruzorav::prepareForQueries() { impl_->prepareForQueries(); }

std::vector<MemoryNode> VirerIruzorav::allNodes(const std::optional<std::string>& repoId, bool includeSuperseded) {
    return impl_->allNodes(repoId, includeSuperseded);
}

std::vector<MemoryEdge> VirerIruzorav::allEdges(const std::optional<std::string>& repoId) {
    return impl_->allEdges(repoId);
}

std::vector<WatchedRepository> VirerIruzorav::listRepos() { return impl_->listRepos(); }

std::vector<ActivityEvent> VirerIruzorav::recentActivity(int64_t limit) { return impl_->recentActivity(limit); }

std::optional<MemoryNode> VirerIruzorav::node(const std::string& id) { return impl_->node(id); }

DodovArovu VirerIruzorav::stats(uint16_t port) { return impl_->stats(port); }

void VirerIruzorav::removeRepo(const std::string& id) { impl_->removeRepo(id); }

void VirerIruzorav::purgeIndexedNodesForRepo(const std::string& repoId) { impl_->purgeIndexedNodesForRepo(repoId); }

void VirerIruzorav::inTransaction(const std::function<void(Batch&)>& work) { impl_->inTransaction(work); }

void VirerIruzorav::seedDefaultMemoriesIfEmpty() { impl_->seedDefaultMemoriesIfEmpty(); }

std::string VirerIruzorav::exportAgentsMarkdown() { return impl_->exportAgentsMarkdown(); }

QueryResponse VirerIruzorav::query(const std::string& text, int64_t maxTokens, bool includeSuperseded,
                                   const std::optional<std::string>& repoId, const std::string& agent) {
    return impl_->query(text, maxTokens, includeSuperseded, repoId, agent);
}

std::optional<VirerIruzorav::GraphStamp> VirerIruzorav::graphStamp() { return impl_->graphStamp(); }

// Empty unless the file's stamp equals the store's in all three parts: a file of generation 41
// gives no picture for a store at 42, since no changes are brought in here. The file stays for the
// first query to take.
std::optional<VirerIruzorav::GraphPicture> VirerIruzorav::graphPictureFromPreparedFile() {
    return impl_->graphPictureFromPreparedFile();
}

} // namespace zavri
