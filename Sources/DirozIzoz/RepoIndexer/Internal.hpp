#pragma once

// The indexer's own building blocks: the folder walk, relative paths, language
// names, symbol and import extraction, file summaries and the short hash. Only the
// indexer, its tests and its benchmark include this header.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "DirozIzoz/Common/TextForms.hpp"
#include "DirozIzoz/Models.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {

class VirerIruzorav;

namespace RepoIndexer {

// One declaration found in a file.
struct ExtractedSymbol {
    std::string name;       // the declared identifier
    std::string kind;       // "type", "func", "const" or "class"
    std::string signature;  // the source line, trimmed, at most 200 characters
    int64_t lineNumber = 0; // 1-based

    bool operator==(const ExtractedSymbol&) const = default;
};

// One file that passed reading.
struct IndexedFile {
    std::string relativePath; // as on disk: node ids and the grouping are derived from it
    std::string shownPath;    // the relative path through the secret scanner: what is stored
    std::string fileName;     // the last piece of shownPath
    std::string ext;          // lower-cased extension
    std::string subsystem;    // first path component, or "root" for top-level files
    std::string content;      // first 4000 characters of the redacted text
    std::string summary;
    std::vector<ExtractedSymbol> symbols; // at most 6
    std::vector<std::string> imports;
};

// Folder names never entered (compared exactly) and the indexed extensions.
const std::unordered_set<std::string>& ignoredDirectories();
const std::unordered_set<std::string>& supportedExtensions();

// Largest indexed file in bytes, and the number of files a walk collects at most.
inline constexpr int64_t kMaxFileBytes = 262144;
inline constexpr size_t kMaxFiles = 250;

// First 6 bytes of the SHA-256 of the UTF-8 text, as 12 lower-case hex digits.
std::string shortHash(std::string_view text);

// Regular files under `root` (already resolved) that qualify for indexing, sorted by
// path; the walk stops at the 250th. Never follows symbolic links; entries it cannot
// read are passed over. A root that cannot be opened gives the empty list.
std::vector<std::string> collectFiles(const std::string& root);

// `file` relative to `root` (both resolved and normalised first), or the file's name
// when it lies outside the root.
std::string relativePath(const std::string& file, const std::string& root);

// Language display name of a lower-case extension ("ts" -> "TypeScript").
std::string languageName(std::string_view ext);

// Up to 6 declarations in line order, one per distinct name.
std::vector<ExtractedSymbol> extractSymbols(std::string_view text, std::string_view ext);

// Distinct imported module texts, in order of first occurrence.
std::vector<std::string> extractImports(std::string_view text, std::string_view ext);

// One-line description: the leading comment (or "Source module `path`") and the
// defined names.
std::string buildFileSummary(std::string_view relativePath, std::string_view text,
                             const std::vector<ExtractedSymbol>& symbols);

// ---- helpers shared by the pieces of the indexer

// Symbolic links resolved and the path normalised (no ".", "..", doubled or trailing
// separators). Parts that do not exist are normalised as written.
std::string resolvePath(const std::string& path);

// Text after the last dot of a file name; none ("") without a dot or when the only
// dot is the first character. stemOf is the name without that dot and extension.
std::string_view extensionOf(std::string_view name);
std::string_view stemOf(std::string_view name);

// Full, locale-independent lower / upper case mapping.
using Text::lowercased;
using Text::uppercased;

// Key under which texts sort as plain text: canonical composition, then byte order
// (which is scalar-value order for UTF-8).
inline std::string plainTextSortKey(std::string_view text) { return Text::canonicalComposition(text); }

// The first n user-perceived characters; stops reading once it has them.
std::string prefixCharacters(std::string_view text, int64_t n);

// Removes spaces (general category Zs) and tabs from both ends.
using Text::trimSpacesAndTabs;
// Removes white space and line breaks (the White_Space property) from both ends.
using Text::trimWhitespaceAndNewlines;

// The lines of a text: the pieces between line-break characters (U+000A...U+000D,
// U+0085, U+2028, U+2029), each break ending one line on its own. A text with n
// breaks has n + 1 lines; the empty text is one empty line.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    // The next line, or false after the last one.
    bool next(std::string_view& line);

private:
    std::string_view text_;
    size_t position_ = 0;
    bool done_ = false;
};

// The first `limit` lines.
std::vector<std::string_view> splitLines(std::string_view text, size_t limit = SIZE_MAX);

// The whole file as text: none when it cannot be read, is empty, holds a zero byte
// among its first 512 bytes or is not valid UTF-8. Never follows a symbolic link.
std::optional<std::string> readSourceText(const std::string& path);

// Builds the record of one file from its redacted text.
IndexedFile makeIndexedFile(const std::string& relativePath, std::string_view redactedText);

// Where the time of one run went, in seconds.
struct IndexTimings {
    double walk = 0;       // collecting the file list
    double readScan = 0;   // reading, checking and scanning the files
    double extraction = 0; // symbols, imports, summaries, content cuts
    // Purge, nodes, edges, repository row and event: one write transaction, so this is
    // also how long the run holds the store's lock.
    double storeWrites = 0;
    double total = 0;
};

// indexDirectory, also reporting where its time went when `timings` is given.
// `beforeWrite`, when given, runs once the graph is prepared and before the store is
// touched (nothing of the store is held then).
WatchedRepository indexDirectoryTimed(const std::string& at, VirerIruzorav& into, IndexTimings* timings,
                                      const std::function<void()>& beforeWrite = {});

} // namespace RepoIndexer
} // namespace zavri
