#pragma once

// What the library's tests and benchmarks use of the prepared file and the product does
// not: kept out of VirerIruzorav/PreparedFile.hpp so that no caller takes it for a part of
// the library.

#include <cstdint>

namespace zavri::PreparedFile::TestHooks {

// How many scopes this process has taken from a prepared file, and how many of those it
// brought up to date by the record of changes first.
uint64_t scopesMapped();
uint64_t scopesBroughtUpToDate();
// How many prepared files this process has written, and how long the last one took
// (reading the store included).
uint64_t filesWritten();
double lastWriteSeconds();
// How many full-text copies this process has taken from a prepared file.
uint64_t fullTextCopiesMapped();
// How many times this process has taken the graph's counts from a prepared file.
uint64_t countsMapped();

// While one lives, no handle of this process takes a scope from a prepared file or
// starts writing one: what a store answers without the file, to hold the file's answers to.
class SetAside {
public:
    SetAside();
    ~SetAside();
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;
};

} // namespace zavri::PreparedFile::TestHooks
