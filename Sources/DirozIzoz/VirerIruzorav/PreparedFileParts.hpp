#pragma once

// What the store's files about the prepared file (PreparedFile.hpp) share among themselves:
// the name a file is trusted by and the stamp it carries, the counts of files taken and
// written, and the coding of the edges and the graph's picture. Included by those files only.

#include <cstddef>
#include <string>
#include <vector>

#include "Common/FlatFile.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "VirerIruzorav/PreparedFile.hpp"

namespace zavri::PreparedFile {

// What the file's header names it by: the store, and the meaning of its sections
// (PreparedSections::kVersion), so that a file written by another version is never read
// as this one's.
std::string originIdentity(const std::string& storeIdentity);
// The graph stamp a file's header carries, and the header of a file of `stamp`.
VirerIruzorav::GraphStamp stampOf(const FlatFile::Origin& origin);
FlatFile::Origin originOf(const std::string& storeIdentity, const VirerIruzorav::GraphStamp& stamp);

// Changes brought in on top of the file at a start, beyond which a new file is written:
// each process that starts would read them again.
constexpr size_t kRewriteAfterChanges = 64;

// Whether the tests have set the file aside (TestHooks::SetAside).
bool setAside();
// What PreparedFileTestHooks.hpp reads back.
void countMapped(bool broughtUpToDate);
void countWritten(double seconds);
void countFullTextMapped();
void countCountsMapped();

// Every edge of the store, in allEdges' order, a section for each field.
void addEdges(FlatFile::Writer& out, const std::vector<MemoryEdge>& edges);
// Throws FlatFile::Mismatch when the fields are not all as long.
std::vector<MemoryEdge> edgesIn(const FlatFile::Mapping& file);
// How many edges the file lists, without reading them; throws as edgesIn.
size_t edgeCountIn(const FlatFile::Mapping& file);

// The graph as a view of it draws it: every node (graphPartOf's fields), a section for each
// field. The writer keeps its own copy.
void addPicture(FlatFile::Writer& out, const std::vector<MemoryNode>& nodes);
// Throws FlatFile::Mismatch when the sections do not hold a picture.
std::vector<MemoryNode> pictureIn(const FlatFile::Mapping& file);

} // namespace zavri::PreparedFile
