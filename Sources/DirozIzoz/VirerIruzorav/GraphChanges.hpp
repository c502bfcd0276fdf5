#pragma once

// The graph's generation and the record of what each generation touched, kept in the
// store file by triggers: every write to nodes or edges and every delete of the
// full-text table's rows, whichever connection makes it, moves the generation by one and
// records the node id, edge id or full-text rowid it touched under the new generation.
// The counter's row is given an identity when it is made: a row deleted by hand and made
// again counts from 1 again, and its stamps must not be taken for those of the one before.
// A process that kept what it read of the graph under an older generation reads only
// what was touched since, as long as the record still reaches back to that generation.
// A large change (indexing or removing a repository) records one mark for all the
// generations it moves instead of a row per row it writes: whoever kept what it read
// before reads everything again, as it would for a change that large anyway, and the
// writes of indexing cost no more than they did before the record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace zavri::GraphChanges {

// How many rows the record keeps: one per node or edge row written and per full-text
// row deleted (two for an update that changes a row's key), one per large change, the
// oldest trimmed every 64 rows, so at most 4,160 rows of a generation, a kind and an id
// (about 30 bytes each): about 120 KiB. A remember records one to three, so the record reaches back over a
// thousand writes of agents.
constexpr int64_t kRecordedRows = 4096;

// The tables and triggers, made when missing; the triggers of a store written by an
// older version (which moved the generation without recording, recorded every row of
// a large change, or recorded full-text rows without moving it) are replaced, in one
// write transaction on the given connection. Throws nothing: a store that cannot be
// changed keeps its triggers, and is then read whole after every change.
std::string tablesScript();
void installTriggers(sqlite3* db);

// Run inside a large change's transaction, the first before its writes, the second
// after them (before the commit): between the two, the triggers only count.
const char* largeChangeBeginSQL();
const char* largeChangeEndSQL();
// A large change also sets the triggers aside while it writes (dropped after the begin,
// made again before the end, in the same transaction, so no other connection ever sees
// them missing). During a large change they record nothing, yet running them costs each
// row written more than its own write (the full-text delete trigger's condition alone
// several times the delete). The generation then moves by the rows the change wrote,
// before the end marks it, as the triggers would have moved it row by row. Only a store
// whose triggers all record may drop them: they are then made again as they were.
const char* triggersDropSQL();
const std::string& triggersSQL();
std::string generationMoveSQL(int64_t rowsWritten);

// Whether the counter's row has the column of the identity it is given when the row is
// made (a store made before it gets it when its triggers are replaced).
bool counterHasOrigin(sqlite3* db);

// Whether every trigger is there and records what it touches.
bool triggersRecord(sqlite3* db);
// Whether every trigger that moves the generation is there (recording or not).
bool triggersCount(sqlite3* db);

// What the generations after `from` up to `to` touched, each id once.
struct Delta {
    std::vector<std::string> nodes;
    std::vector<std::string> edges;
    std::vector<int64_t> fullTextRows;
    size_t size() const { return nodes.size() + edges.size() + fullTextRows.size(); }
};

// None when the record no longer holds every one of those generations, or they touched
// more than `limit` rows or hold a large change: reading everything again costs less.
std::optional<Delta> read(sqlite3* db, int64_t from, int64_t to, size_t limit);

} // namespace zavri::GraphChanges
