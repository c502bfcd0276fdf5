// Writing the prepared file of the whole store: what it holds read in one read
// transaction, then laid out section by section (Common/PreparedSections.hpp).

#include <algorithm>
#include <chrono>
#include <mutex>

#include "Common/FlatFile.hpp"
#include "Common/PreparedSections.hpp"
#include "FullTextCopy/FullTextIndex.hpp"
#include "VirerIruzorav/PreparedFileParts.hpp"
#include "VirerIruzorav/QueryCache.hpp"

namespace zavri {

using namespace PreparedSections;

namespace {

// The candidates' ids and places in the listing, each layer named once; false when the
// layers are too many to be a store's.
bool addPlaces(FlatFile::Writer& out, const std::vector<MemoryNode>& candidates,
               const std::vector<ListingPlace>& places) {
    const size_t n = candidates.size();
    std::vector<std::string> layers;
    std::vector<uint16_t> layerOf(n);
    std::vector<double> updatedAt(n);
    std::vector<int64_t> rowids(n);
    for (size_t i = 0; i < n; ++i) {
        const ListingPlace& place = places[i];
        auto at = std::find(layers.begin(), layers.end(), place.layer);
        if (at == layers.end()) {
            if (layers.size() == 0xFFFF) return false;
            at = layers.insert(layers.end(), std::string(place.layer));
        }
        layerOf[i] = uint16_t(at - layers.begin());
        updatedAt[i] = place.updatedAt;
        rowids[i] = place.rowid;
    }
    out.addTexts(kScopeIds, n, [&](size_t i) { return std::string_view(candidates[i].id); });
    out.addOwn(kScopeLayerOf, layerOf);
    out.addTexts(kScopeLayers, layers.size(), [&](size_t i) { return std::string_view(layers[i]); });
    out.addOwn(kScopeUpdatedAt, updatedAt);
    out.addOwn(kScopeRowids, rowids);
    return true;
}

void addCounts(FlatFile::Writer& out, const GraphCounts& counts) {
    out.add(kCountedNodes, counts.nodeHashes());
    out.add(kCountedEdges, counts.edgeHashes());
    out.add(kCountedDecisions, counts.decisionHashes());
}

} // namespace

// What one prepared file is written from. The writer refers to its arrays: it lives until
// the file is written.
struct VirerIruzorav::Impl::PreparedContents {
    GraphStamp stamp;
    std::unique_ptr<QueryScope> scope;
    GraphCounts counts;
    bool countsFollow = false;
    std::vector<MemoryNode> picture;
    FullText::IndexState fullTextState;
    std::unique_ptr<HybridRetrieval::Detail::LexicalIndex> fullText;
};

bool VirerIruzorav::Impl::lockedReadPreparedContents(const std::string& path, PreparedContents& contents) {
    lockedExec("BEGIN;");
    struct Ending {
        Impl& store;
        ~Ending() {
            try {
                store.lockedExec("COMMIT;");
            } catch (const ZodezAzuzu&) {
            }
        }
    } ending{*this};
    const std::optional<GraphStamp> now = lockedGraphStamp();
    // Without a stamp no process could tell whether the file is current.
    if (!now) return false;
    contents.stamp = *now;
    // Already there.
    std::string why;
    if (const auto there = FlatFile::Mapping::open(path, PreparedFile::originIdentity(identity_), why);
        there && PreparedFile::stampOf(there->origin()) == contents.stamp)
        return false;
    contents.scope = lockedReadScope(std::nullopt, false, true);
    contents.countsFollow = lockedCountGraph(contents.counts);
    // By the statement allNodes runs, so in its very order.
    lockedForEachNode(std::nullopt, true, true, false,
                      [&](MemoryNode&& node, const Statement&) { contents.picture.push_back(graphPartOf(node)); });
    return true;
}

void VirerIruzorav::Impl::lockedReadFullTextCopy(PreparedContents& contents) {
    if (FullText::declaredAsExpected(db_))
        contents.fullText = FullText::loadIndex(db_, FullText::kHalfWeights, contents.fullTextState);
    releaseReadPages(db_, false);
}

bool VirerIruzorav::Impl::writePrepared(const std::string& path, const std::string& temporary, unsigned mode,
                                        std::string& error) {
    std::lock_guard guard(lock_);
    const auto started = std::chrono::steady_clock::now();
    if (identity_.empty()) {
        error = "the store has no identity";
        return false;
    }
    // One read transaction: the scope is the graph exactly as the stamp names it.
    PreparedContents contents;
    if (!lockedReadPreparedContents(path, contents)) return true;
    releaseReadPages(db_, false);
    QueryScope& scope = *contents.scope;
    // A listing this process cannot put in order itself is read whole by every process.
    if (!scope.placed || !scope.rankedOnly) return true;
    scope.prepared->keepVectors();
    scope.shedTexts();

    FlatFile::Writer out;
    if (!addPlaces(out, scope.candidates, scope.places)) return true; // not a store's layers
    PreparedFile::addEdges(out, scope.edges);
    out.add(kEdgeRowids, scope.edgeRowids);
    if (!scope.prepared->save(out)) return true;
    PreparedFile::addPicture(out, contents.picture);
    if (contents.countsFollow) addCounts(out, contents.counts);
    // The full-text table in memory, read now in a read transaction of its own: possibly
    // after writes the scope does not show, which a process taking the file brings it past
    // again by the same record (the rows it names are read as they are then).
    lockedReadFullTextCopy(contents);
    if (contents.fullText && contents.fullText->save(out)) {
        out.addTexts(kFullTextState, 1, [&](size_t) { return std::string_view(contents.fullTextState.records); });
    }

    if (!out.write(path, temporary, mode, PreparedFile::originOf(identity_, contents.stamp), error)) return false;
    PreparedFile::countWritten(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return true;
}

} // namespace zavri
