#pragma once

// The prepared file beside the store: what a warm process keeps to rank the whole store
// (the candidates by id with their places in the listing, the edges, and everything
// PreparedCandidates works out from them, node vectors included), for one graph stamp,
// written once in a flat layout (Common/FlatFile.hpp) that every process maps read-only
// and ranks from in place. A process that starts maps it and brings it up to date by the
// record of changes, as it brings what it keeps up to date anyway, instead of reading and
// preparing the whole graph for itself. It holds only what the store holds: deleting it
// loses nothing, and a file that cannot be trusted is ignored.
//
// Names beside `memory.sqlite`: `memory.sqlite-prepared` (the file, replaced whole by a
// rename, so a process that still maps the old one keeps its pages), `-prepared.lock`
// (held by the one process writing, others skip) and `-prepared.tmp-PID` (a file being
// written; one left by a killed writer is removed by the next).

#include <cstdint>
#include <string>

namespace zavri::PreparedFile {

std::string filePath(const std::string& databasePath);
std::string lockPath(const std::string& databasePath);
// Whether the store at this path can have a prepared file (not in memory, not temporary).
bool applies(const std::string& databasePath);

// How many scopes this process has taken from a prepared file, and how many of those it
// brought up to date by the record of changes first.
uint64_t scopesMapped();
uint64_t scopesBroughtUpToDate();
void countMapped(bool broughtUpToDate);
// How many prepared files this process has written, and how long the last one took
// (reading the store included).
uint64_t filesWritten();
double lastWriteSeconds();
void countWritten(double seconds);

// How many full-text copies this process has taken from a prepared file.
uint64_t fullTextCopiesMapped();
void countFullTextMapped();
// How many times this process has taken the graph's counts from a prepared file.
uint64_t countsMapped();
void countCountsMapped();

// While one lives, no handle of this process takes a scope from a prepared file or
// starts writing one: what a store answers without the file, to hold the file's answers to.
class SetAside {
public:
    SetAside();
    ~SetAside();
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
};
bool setAside();

} // namespace zavri::PreparedFile
