#pragma once

// The prepared file beside the store: what a warm process keeps to rank and show the whole
// store, for one graph stamp, written once in a flat layout (Common/FlatFile.hpp) that
// every process maps read-only and reads in place. It holds
// - the whole store's scope: the candidates by id with their places in the listing, and
//   every edge;
// - the prepared candidates (everything PreparedCandidates works out from them: the id
//   index, the link graph, the token figures and the node vectors);
// - the full-text copy (the full-text table's postings in memory) with the state of the
//   full-text index it was read in;
// - the graph's counts of the statistics, when they can follow changes;
// - the graph's picture, every node as a view of the graph draws it.
// Each section, its owner and the version it came in are listed in one table,
// Common/PreparedSections.hpp. A process that starts maps the file and brings it up to date
// by the record of changes, as it brings what it keeps up to date anyway, instead of
// reading and preparing the whole graph for itself. It holds only what the store holds:
// deleting it loses nothing, and a file that cannot be trusted is ignored.
//
// Names beside `memory.sqlite`: `memory.sqlite-prepared` (the file, replaced whole by a
// rename, so a process that still maps the old one keeps its pages), `-prepared.lock`
// (held by the one process writing, others skip) and `-prepared.tmp-PID` (a file being
// written; one left by a killed writer is removed by the next).

#include <string>

namespace zavri::PreparedFile {

std::string filePath(const std::string& databasePath);
std::string lockPath(const std::string& databasePath);
// Whether the store at this path can have a prepared file (not in memory, not temporary).
bool applies(const std::string& databasePath);

} // namespace zavri::PreparedFile
