// The prepared file's names beside the store and in its header, and what this process
// counts of the files it takes and writes (read back by PreparedFileTestHooks.hpp).

#include <atomic>

#include "Common/PreparedSections.hpp"
#include "VirerIruzorav/PreparedFileParts.hpp"
#include "VirerIruzorav/PreparedFileTestHooks.hpp"
#include "VirerIruzorav/StoreImpl.hpp"

namespace zavri::PreparedFile {

namespace {

// Keeps process-wide counters of the prepared files taken and written, and builds the names and
// header values a file is recognised by. The counters are atomics shared by the store handles of
// the process: the count functions raise them and TestHooks reads them back. setAsideCount works
// the other way round, as the tests change it and setAside() reports it to the store.
std::atomic<int> setAsideCount{0};
std::atomic<uint64_t> mappedScopes{0};
std::atomic<uint64_t> broughtUpToDate{0};
std::atomic<uint64_t> fullTextCopies{0};
std::atomic<uint64_t> countsTaken{0};
std::atomic<uint64_t> filesWrittenCount{0};
std::atomic<double> lastWrite{0};

} // namespace

std::string filePath(const std::string& databasePath) { return databasePath + "-prepared"; }
std::string lockPath(const std::string& databasePath) { return databasePath + "-prepared.lock"; }

bool applies(const std::string& databasePath) { return storeSharedByPath(databasePath); }

// The version stands between the fixed word and the store's identity, so version 4 and identity
// abc give "zavri 4 abc", and a change of either makes the names differ.
std::string originIdentity(const std::string& storeIdentity) {
    return "zavri " + std::to_string(PreparedSections::kVersion) + " " + storeIdentity;
}

// The slots are generation, schema version and origin, in the order originOf fills them; both must
// change together.
VirerIruzorav::GraphStamp stampOf(const FlatFile::Origin& origin) {
    return VirerIruzorav::GraphStamp{origin.stamp[0], origin.stamp[1], origin.stamp[2]};
}

FlatFile::Origin originOf(const std::string& storeIdentity, const VirerIruzorav::GraphStamp& stamp) {
    FlatFile::Origin origin;
    origin.identity = originIdentity(storeIdentity);
    origin.stamp[0] = stamp.generation;
    origin.stamp[1] = stamp.schemaVersion;
    origin.stamp[2] = stamp.origin;
    return origin;
}

// A count and not a flag, so that with two SetAside objects alive the end of one leaves the file
// set aside.
bool setAside() { return setAsideCount.load() > 0; }

void countMapped(bool upToDate) {
    ++mappedScopes;
    if (upToDate) ++broughtUpToDate;
}
void countWritten(double seconds) {
    // Stored before the count rises, so a reader who sees the new count does not get an earlier
    // write's time.
    lastWrite.store(seconds);
    ++filesWrittenCount;
}
void countFullTextMapped() { ++fullTextCopies; }
void countCountsMapped() { ++countsTaken; }

namespace TestHooks {

uint64_t scopesMapped() { return mappedScopes.load(); }
uint64_t scopesBroughtUpToDate() { return broughtUpToDate.load(); }
uint64_t filesWritten() { return filesWrittenCount.load(); }
double lastWriteSeconds() { return lastWrite.load(); }
uint64_t fullTextCopiesMapped() { return fullTextCopies.load(); }
uint64_t countsMapped() { return countsTaken.load(); }

SetAside::SetAside() { ++setAsideCount; }
SetAside::~SetAside() { --setAsideCount; }

} // namespace TestHooks

} // namespace zavri::PreparedFile
