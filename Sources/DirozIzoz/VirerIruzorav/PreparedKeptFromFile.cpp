// The full-text copy and the graph's counts taken from the prepared file along with the
// scope, brought past the same changes.

#include "Common/PreparedSections.hpp"
#include "VirerIruzorav/GraphChanges.hpp"
#include "VirerIruzorav/PreparedFileParts.hpp"
#include "VirerIruzorav/QueryCache.hpp"

namespace zavri {

using namespace PreparedSections;

// Fills two parts of the query cache, the full-text copy and the graph's counts, from a mapped
// prepared file. Each is built in a local object, brought past the delta when the file is older
// than the store, and moved into the cache only at the end. A missing section, a mismatch or a
// failed step thus leaves that part of the cache as it was, and the other can still be taken.
void VirerIruzorav::Impl::lockedFullTextFromFile(QueryCache& cache, const FlatFile::Mapping& file,
                                                 const std::optional<GraphChanges::Delta>& delta) {
    QueryCache::Lexical& lexical = cache.lexical;
    if (lexical.index || lexical.unreadable || !cache.fullTextDeclared || !file.has(kFullTextState)) return;
    try {
        auto index = std::make_unique<HybridRetrieval::Detail::LexicalIndex>(file);
        const FlatFile::Texts state = file.texts(kFullTextState);
        if (state.size() != 1) return;
        std::string records(state[0]);
        if (delta && !lockedFollowFullText(*index, records, *delta)) return;
        // Searched only while the table's index is in this state (checked before each search).
        lexical.index = std::move(index);
        lexical.indexRecords = std::move(records);
        ++cache.lexicalReads;
        PreparedFile::countFullTextMapped();
    } catch (const FlatFile::Mismatch&) {
    }
}

void VirerIruzorav::Impl::lockedCountsFromFile(QueryCache& cache, const FlatFile::Mapping& file,
                                               const std::optional<GraphChanges::Delta>& delta) {
    if (cache.graphCounts || !file.has(kCountedNodes)) return;
    try {
        GraphCounts counts;
        // Copied out of the mapping, since the counts are changed below and the mapped pages are
        // read-only.
        if (!counts.take(file.array<uint64_t>(kCountedNodes).copy(), file.array<uint64_t>(kCountedEdges).copy(),
                         file.array<uint64_t>(kCountedDecisions).copy()))
            return;
        // Without a delta the file is at the store's own stamp and its counts stand.
        if (delta) lockedFollowCounts(counts, delta->nodes, delta->edges);
        cache.graphCounts = std::move(counts);
        // The writer adds these sections only for counts that can follow changes.
        cache.countsFollow = true;
        PreparedFile::countCountsMapped();
    } catch (const FlatFile::Mismatch&) {
    }
}

} // namespace zavri
