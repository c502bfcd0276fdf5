#pragma once

// Repository indexing: walks a local source folder and writes a layered graph of it
// into the store — one architecture node (L0), one subsystem node per first path
// component (L1), one module node per file (L2) and up to six symbol nodes per file
// (L3), with "contains" edges down the layers and "imports" edges between modules —
// then the repository's row and one "index" activity event.

#include <filesystem>

#include "DirozIzoz/Models.hpp"

namespace zavri {

class VirerIruzorav;

namespace RepoIndexer {

// Indexes the folder at `at` into `into` and returns its repository row.
// Symbolic links in `at` are resolved first; the repository id depends only on the
// resolved path, so indexing the same folder again rewrites the same ids (decision
// nodes and their "governs"/"supersedes" edges survive the purge that precedes it).
// Throws ZodezAzuzu::invalidDirectory(resolved path) when that is not an existing
// folder (nothing is written then); every store error is passed on unchanged.
// Each file's text passes the secret scanner before anything derived from it is
// stored. Synchronous. The folder is read and its graph built without holding the
// store; the purge and every write then happen in one store operation, all or
// nothing, so a failed run leaves the repository's previous graph in place.
WatchedRepository indexDirectory(const std::filesystem::path& at, VirerIruzorav& into);

// Whether the next run over the node's repository writes this node again: an architecture,
// subsystem, module or symbol node (L0 to L3) under the ids a run gives them. Everything else a
// repository holds (decisions, remembered notes, the successors of superseded nodes, which
// take fresh "mem-" ids) is written only once, so removing the repository loses it for good.
bool rewrittenByIndexing(const MemoryNode& node);

} // namespace RepoIndexer
} // namespace zavri
