// Taking the whole store's scope from the prepared file, in place of reading and preparing
// the graph: a process that starts does so for its first query of the whole store.

#include <system_error>

#include "Common/DetachedThread.hpp"
#include "Common/PreparedSections.hpp"
#include "VirerIruzorav/GraphChanges.hpp"
#include "VirerIruzorav/PreparedFileParts.hpp"
#include "VirerIruzorav/QueryCache.hpp"

namespace zavri {

using namespace PreparedSections;

FlatFile::Texts VirerIruzorav::Impl::QueryScope::takeFromFile(const std::shared_ptr<const FlatFile::Mapping>& file) {
    const FlatFile::Texts ids = file->texts(kScopeIds);
    const size_t n = ids.size();
    const KeptArray<uint16_t> layerOf = file->array<uint16_t>(kScopeLayerOf);
    const FlatFile::Texts layers = file->texts(kScopeLayers);
    const KeptArray<double> updatedAt = file->array<double>(kScopeUpdatedAt);
    const KeptArray<int64_t> rowids = file->array<int64_t>(kScopeRowids);
    if (layerOf.size() != n || updatedAt.size() != n || rowids.size() != n) throw FlatFile::Mismatch("places");
    // The candidates themselves are listed only once they change: ranking reads their ids
    // where the file lists them.
    std::vector<std::string_view> layerNamed(layers.size());
    for (size_t k = 0; k < layers.size(); ++k) layerNamed[k] = layerText(layers[k]);
    places.reserve(n + kMaxChangedRows); // see lockedUpdateScope
    places.resize(n);
    for (size_t i = 0; i < n; ++i) {
        if (layerOf[i] >= layers.size()) throw FlatFile::Mismatch("layers");
        places[i] = ListingPlace{layerNamed[layerOf[i]], updatedAt[i], rowids[i]};
    }
    // The edges are read only once the scope changes; that they can be is known now.
    const size_t edgeCount = PreparedFile::edgeCountIn(*file);
    if (file->array<int64_t>(kEdgeRowids).size() != edgeCount) throw FlatFile::Mismatch("edges");
    edgesFile = file;
    edgeSources = file->texts(kEdgeSources);
    edgeTargets = file->texts(kEdgeTargets);
    prepared = std::make_unique<HybridRetrieval::Detail::PreparedCandidates>(*file, candidates, ids);
    // A rebuild reads the graph's ends of an edge by the edge's place in the scope's list.
    if (prepared->graph().edgeSource.size() != edgeCount) throw FlatFile::Mismatch("edges");
    placed = true;
    textsShed = true;
    return ids;
}

// Throws nothing: the file's edges were checked when the scope was taken from it.
void VirerIruzorav::Impl::QueryScope::readEdgesFromFile() {
    if (!edgesFile) return;
    edges = PreparedFile::edgesIn(*edgesFile);
    edgeRowids = edgesFile->array<int64_t>(kEdgeRowids).copy();
    edgesFile.reset();
    edgeSources = {};
    edgeTargets = {};
}

std::unique_ptr<VirerIruzorav::Impl::QueryScope> VirerIruzorav::Impl::lockedScopeFromFile(QueryCache& cache,
                                                                                          const GraphStamp& stamp) {
    if (!lockedPreparedFileUsable()) return nullptr;
    std::string why;
    std::shared_ptr<const FlatFile::Mapping> file = lockedTakeOpenedFile();
    // None when the store opened: one may have been written since.
    if (!file) {
        file = FlatFile::Mapping::open(PreparedFile::filePath(databasePath_), PreparedFile::originIdentity(identity_),
                                       why);
    }
    if (!file) {
        lockedSchedulePreparedWrite();
        return nullptr;
    }
    const GraphStamp fileStamp = PreparedFile::stampOf(file->origin());
    // A file of another schema, or of a later generation than the store holds (a store
    // put back from a copy), tells nothing about this graph.
    // So does one made under another generation counter (the counter's row made again):
    // its generations name other changes.
    if (!countedAlike(fileStamp, stamp) || fileStamp.generation > stamp.generation) {
        lockedSchedulePreparedWrite();
        return nullptr;
    }
    std::optional<GraphChanges::Delta> delta;
    if (fileStamp.generation < stamp.generation) {
        if (!cache.triggersRecord || !lockedReadsCommittedState()) return nullptr;
        delta = GraphChanges::read(db_, fileStamp.generation, stamp.generation, kMaxChangedRows);
        if (!delta) {
            lockedSchedulePreparedWrite();
            return nullptr;
        }
    }

    auto scope = std::make_unique<QueryScope>();
    FlatFile::Texts ids;
    try {
        ids = scope->takeFromFile(file);
    } catch (const FlatFile::Mismatch&) {
        lockedSchedulePreparedWrite();
        return nullptr;
    }
    if (delta) {
        try {
            if (!lockedUpdateScope(*scope, delta->nodes, delta->edges)) return nullptr;
        } catch (const FlatFile::Mismatch&) {
            lockedSchedulePreparedWrite();
            return nullptr;
        }
        if (delta->size() > PreparedFile::kRewriteAfterChanges) lockedSchedulePreparedWrite();
    } else {
        try {
            scope->listedById = onDetachedThread(
                [ids] { return candidatesById([&](size_t i) { return ids[i]; }, ids.size()); });
        } catch (const std::system_error&) {
            // No thread to be had: the first change lists them itself.
        }
    }
    lockedFullTextFromFile(cache, *file, delta);
    lockedCountsFromFile(cache, *file, delta);
    PreparedFile::countMapped(delta.has_value());
    return scope;
}

} // namespace zavri
