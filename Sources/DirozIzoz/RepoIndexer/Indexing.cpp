// Indexing one folder into the store: reading and scanning its files and building the
// architecture, subsystem, module and symbol nodes with their edges, all without the
// store; then replacing the repository's graph, its row and the "index" event in one
// store operation.

#include "DirozIzoz/RepoIndexer.hpp"
#include "RepoIndexer/Internal.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Common/Clock.hpp"
#include "Common/RandomUUID.hpp"
#include "DirozIzoz/SecretGuard.hpp"
#include "DirozIzoz/TextMeasure.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"

namespace zavri::RepoIndexer {

namespace {

// A path that ends in a slash gives the empty string, so "/" as the repository folder has no name
// here. prepareRun then falls back to "Repository".
std::string lastComponent(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Two non-empty pieces are enough to tell a file inside a folder from a top-level one:
// "src/app/main.ts" stops at "src" and "app" and gives "src", while "main.ts" yields one piece and
// gives "root". Doubled slashes add no piece.
std::string subsystemOf(std::string_view relativePath) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The start may equal the size, as after a trailing slash: the search then finds nothing, no
    // piece is added, and start moves past the end, which ends the loop.
    while (start <= relativePath.size() && pieces.size() < 2) {
        size_t slash = relativePath.find('/', start);
        if (slash == std::string_view::npos) slash = relativePath.size();
        if (slash > start) pieces.push_back(relativePath.substr(start, slash - start));
        start = slash + 1;
    }
    return pieces.size() < 2 ? std::string("root") : std::string(pieces.front());
}

// The stem an import refers to: its last path piece without quotes, brackets and
// spaces, lower-cased, without extension.
std::string importStem(const std::string& import) {
    // Applied to both ends only, so a space or quote inside the import text stays.
    auto strip = [](char c) { return c == '"' || c == '\'' || c == '<' || c == '>' || c == ' '; };
    std::string_view trimmed = import;
    while (!trimmed.empty() && strip(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && strip(trimmed.back())) trimmed.remove_suffix(1);

    // Overwritten by each non-empty piece, so the last one wins and trailing slashes do not
    // matter. For example, "./Utils/Format.ts" leaves "Format.ts", which becomes the stem
    // "format".
    std::string_view last;
    size_t start = 0;
    while (start <= trimmed.size()) {
        size_t slash = trimmed.find('/', start);
        if (slash == std::string_view::npos) slash = trimmed.size();
        if (slash > start) last = trimmed.substr(start, slash - start);
        start = slash + 1;
    }
    // Text with no piece left, such as a lone slash, falls back to the whole import text, quotes
    // included, rather than to an empty name.
    std::string name = last.empty() ? lowercased(import) : lowercased(last);
    // stemOf returns a view into the local name, so the stem has to be copied out before the
    // function ends.
    return std::string(stemOf(name));
}

// The ids of the nodes a run writes: the repository's id, then one of these. Whether a node
// is written again by the next run is read from them (rewrittenByIndexing).
constexpr std::string_view kArchitectureSuffix = "-arch";
// This infix and the two below are followed by a shortHash of what identifies the node inside the
// repository: the folder name, the relative path, or path, name and line together.
constexpr std::string_view kSubsystemInfix = "-sub-";
constexpr std::string_view kModuleInfix = "-mod-";
constexpr std::string_view kSymbolInfix = "-sym-";

// No items give the empty string, which prepareRun tests to put "docs/config" or "N/A" in place of
// a missing language list.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// A name taken from the file system (the repository's folder, a folder, a file) as it is
// stored: through the secret scanner like every other stored text. Ids are still derived from
// the raw names, whose hashes show nothing of them.
std::string shown(std::string_view name) { return SecretGuard::scan(name).redacted; }

// Every node of a run starts as recorded, at revision 1, with both dates set to the one time the
// caller passes. The strings are taken by value and moved in, so a caller must derive whatever
// else it needs from them before the call.
MemoryNode makeNode(std::string id, std::string label, MemoryLayer layer, std::string kind, const std::string& repoId,
                    std::string path, std::optional<std::string> parentId, std::string summary, std::string content,
                    std::vector<std::string> citations, Date now) {
    MemoryNode node;
    node.id = std::move(id);
    node.label = std::move(label);
    node.layer = layer;
    node.kind = std::move(kind);
    node.repoId = repoId;
    node.path = std::move(path);
    node.parentId = std::move(parentId);
    node.summary = std::move(summary);
    node.content = std::move(content);
    node.status = MemoryStatus::recorded;
    node.revision = 1;
    node.citations = std::move(citations);
    node.createdAt = now;
    node.updatedAt = now;
    return node;
}

MemoryEdge makeEdge(std::string id, std::string source, std::string target, std::string kind, double weight) {
    return MemoryEdge{std::move(id), std::move(source), std::move(target), std::move(kind), weight};
}

// Accumulates elapsed time into one field of the timings, when there are any.
class PhaseClock {
public:
    // Without a field the clock is not read at all, so an untimed run pays nothing for these
    // objects.
    explicit PhaseClock(double* field) : field_(field), start_(field ? absoluteSeconds() : 0) {}
    // The time is added when the scope is left by any route, including a continue or an exception.
    // It is added rather than assigned, so the per-file clocks and the one around graph building
    // sum up in the same field.
    ~PhaseClock() {
        if (field_) *field_ += absoluteSeconds() - start_;
    }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

private:
    double* field_;
    double start_;
};

// Turns an optional timings object and a member pointer into the pointer PhaseClock expects, with
// null meaning "do not measure".
double* field(IndexTimings* timings, double IndexTimings::*member) { return timings ? &(timings->*member) : nullptr; }

} // namespace

std::optional<std::string> readSourceText(const std::string& path) {
    // O_NOFOLLOW: a file replaced by a link since the walk is not read through it;
    // O_NONBLOCK: nor does a pipe put in its place hold the run up.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    // The check is made on the open descriptor, not on the path, so it describes the very file the
    // reads below take their bytes from.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes;
    // The reported size is only a first guess for the buffer. The loop reads until end of file, so
    // a file that grows or shrinks meanwhile still comes out with the bytes actually read.
    bytes.resize(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
    size_t used = 0;
    for (;;) {
        // Growing a full buffer keeps the read length above zero; a zero-length read would return
        // 0 and look like end of file. A 10000-byte file fills its buffer, grows it to 20000, and
        // the next read returns 0. A reported size of 0 starts at 4096.
        if (used == bytes.size()) bytes.resize(std::max<size_t>(bytes.size() * 2, 4096));
        ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
        if (got < 0) {
            // A read interrupted by a signal has delivered nothing, so it is simply repeated.
            // Other errors discard the whole file, including what was already read.
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    bytes.resize(used);

    if (bytes.empty()) return std::nullopt;
    // The zero byte needs its own test because it is valid UTF-8 and would pass the next check.
    if (std::memchr(bytes.data(), 0, std::min<size_t>(bytes.size(), 512))) return std::nullopt;
    if (!Text::isValidUTF8(bytes)) return std::nullopt;
    return bytes;
}

// The text must already have been through the secret scanner, since the content, symbols, imports
// and summary are taken from it as it is. Only the path is scanned here.
IndexedFile makeIndexedFile(const std::string& relativePath, std::string_view text) {
    IndexedFile file;
    file.relativePath = relativePath;
    file.shownPath = shown(relativePath);
    file.fileName = lastComponent(file.shownPath);
    // Taken from the raw path, so redaction of the name cannot change the language or the
    // extraction rules chosen for the file.
    file.ext = lowercased(extensionOf(lastComponent(relativePath)));
    file.subsystem = subsystemOf(relativePath);
    // Only the stored content is cut. Symbols, imports and the summary are still worked out from
    // the whole text, so a symbol may lie beyond the stored part.
    file.content = prefixCharacters(text, 4000);
    file.symbols = extractSymbols(text, file.ext);
    file.imports = extractImports(text, file.ext);
    file.summary = buildFileSummary(file.shownPath, text, file.symbols);
    return file;
}

namespace {

// Everything one run derives from the folder, ready to be written.
struct PreparedRun {
    // Holds the node and edge rows together with the repository row, so the store can replace them
    // in one call.
    RepoGraph graph;
    // Kept beside the graph because the "index" event names the architecture node as its target.
    std::string archId;
    std::string eventDetail;
    // One time taken during preparation and shared by the nodes, the repository row and the event.
    Date now = 0;
};

// Walks, reads, scans and extracts the folder and builds its graph. Touches no store.
PreparedRun prepareRun(const std::string& at, IndexTimings* timings) {
    // The id is hashed from the resolved path, so the same folder reached through a symbolic link
    // or with a trailing slash gets the same repository id and replaces its earlier graph.
    const std::string rootPath = resolvePath(at);
    struct stat rootStat;
    if (::stat(rootPath.c_str(), &rootStat) != 0 || !S_ISDIR(rootStat.st_mode))
        throw ZodezAzuzu::invalidDirectory(rootPath);

    const std::string repoId = "repo-" + shortHash(rootPath);
    const std::string shownRoot = shown(rootPath);
    std::string repoName = shown(lastComponent(rootPath));
    if (repoName.empty()) repoName = "Repository";
    const Date now = currentDate();

    std::vector<std::string> paths;
    {
        PhaseClock clock(field(timings, &IndexTimings::walk));
        paths = collectFiles(rootPath);
    }

    // ---- reading
    std::vector<IndexedFile> files;
    // Being ordered by name, this map also settles the order of languages with equal counts
    // further down.
    std::map<std::string, int64_t> languageCounts;
    std::optional<std::string> readmeExcerpt;
    for (const std::string& path : paths) {
        std::string rel;
        std::string text;
        {
            PhaseClock clock(field(timings, &IndexTimings::readScan));
            rel = relativePath(path, rootPath);
            std::optional<std::string> raw = readSourceText(path);
            // A skipped file leaves no trace: it is missing from the file count, the language
            // counts and the groups alike.
            if (!raw) continue;
            // Nothing of the file is used before it has been through the scanner.
            text = SecretGuard::scan(*raw).redacted;
        }
        PhaseClock clock(field(timings, &IndexTimings::extraction));
        IndexedFile file = makeIndexedFile(rel, text);
        languageCounts[languageName(file.ext)] += 1;
        // Paths arrive sorted, so the first matching file wins, in whatever folder it lies. If its
        // excerpt is blank, later readme files are still not considered and the section is left
        // out of the architecture node.
        if (!readmeExcerpt && lowercased(file.fileName).starts_with("readme"))
            readmeExcerpt = std::string(trimWhitespaceAndNewlines(prefixCharacters(text, 1200)));
        files.push_back(std::move(file));
    }

    // ---- the graph
    PhaseClock graphClock(field(timings, &IndexTimings::extraction));
    std::vector<std::string> subsystems;
    // The groups point into files, so that vector must not be added to or reordered from here on.
    std::map<std::string, std::vector<const IndexedFile*>> groups;
    for (const IndexedFile& file : files) {
        auto& group = groups[file.subsystem];
        // An empty group means its name is new, so each subsystem is listed once. The order so far
        // is that of the files and is replaced by the sort below.
        if (group.empty()) subsystems.push_back(file.subsystem);
        group.push_back(&file);
    }
    {
        // Pairs compare by sort key first and by the raw name when keys are equal, so names that
        // differ only in Unicode composition still get a fixed order.
        std::vector<std::pair<std::string, std::string>> keyed;
        for (auto& name : subsystems) keyed.emplace_back(plainTextSortKey(name), name);
        std::sort(keyed.begin(), keyed.end());
        subsystems.clear();
        for (auto& [key, name] : keyed) subsystems.push_back(std::move(name));
    }

    std::vector<std::pair<std::string, int64_t>> languageOrder(languageCounts.begin(), languageCounts.end());
    // Stability keeps equal counts in name order: Go 3, Python 3 and TypeScript 9 become
    // "TypeScript: 9, Go: 3, Python: 3".
    std::stable_sort(languageOrder.begin(), languageOrder.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (languageOrder.size() > 6) languageOrder.resize(6);
    std::vector<std::string> languageItems;
    for (const auto& [name, count] : languageOrder) languageItems.push_back(name + ": " + std::to_string(count));
    const std::string languages = joined(languageItems, ", ");

    PreparedRun run;
    run.now = now;
    run.archId = repoId + std::string(kArchitectureSuffix);
    const std::string& archId = run.archId;
    const std::string fileCount = std::to_string(files.size());
    auto& rows = run.graph.rows;
    size_t symbolCount = 0;
    for (const IndexedFile& file : files) symbolCount += file.symbols.size();
    // Subsystems, modules and symbols each take a node row and a "contains" edge row. With 2
    // subsystems, 10 files and 30 symbols this reserves 86 places, of which 85 are filled before
    // import edges; those may still make the vector grow.
    rows.reserve(2 * (1 + subsystems.size() + files.size() + symbolCount));

    {
        std::string summary = "Repository " + repoName + " at " + shownRoot + " \u2014 " + fileCount +
                              " indexed files across " + std::to_string(subsystems.size()) + " subsystems (" +
                              (languages.empty() ? "docs/config" : languages) + ").";
        std::string content = "Repository: " + repoName + "\nPath: " + shownRoot + "\nFiles indexed: " + fileCount +
                              "\nLanguages: " + (languages.empty() ? "N/A" : languages) +
                              "\nSubsystems: " + shown(joined(subsystems, ", "));
        if (readmeExcerpt && !readmeExcerpt->empty()) content += "\n\nREADME Excerpt:\n" + *readmeExcerpt;
        rows.emplace_back(makeNode(archId, repoName + " Architecture", MemoryLayer::l0, "architecture", repoId,
                                   shownRoot, std::nullopt, std::move(summary), std::move(content), {shownRoot}, now));
    }

    std::unordered_map<std::string, std::string> subsystemIds;
    for (const std::string& name : subsystems) {
        const auto& group = groups[name];
        std::string id = repoId + std::string(kSubsystemInfix) + shortHash(name);
        std::string count = std::to_string(group.size());
        const std::string shownName = shown(name);

        std::string summary = "Subsystem `" + shownName + "` containing " + count + " file(s): ";
        // Only the first 12 paths are listed, and the text is cut to 360 characters when the node
        // is made, so the leading count survives even with long paths.
        for (size_t i = 0; i < group.size() && i < 12; ++i) {
            if (i) summary += ", ";
            summary += group[i]->shownPath;
        }
        std::string content = "Subsystem: " + shownName + "\nFiles (" + count + "):\n";
        for (size_t i = 0; i < group.size(); ++i) {
            if (i) content += "\n";
            content += "- " + group[i]->shownPath + ": " + group[i]->summary;
        }
        const bool isRoot = name == "root";
        std::string path = isRoot ? std::string(".") : shownName;
        // Built before the call because path is moved into one of its arguments, and the order in
        // which arguments are evaluated is not fixed.
        std::vector<std::string> citations{path};
        rows.emplace_back(makeNode(id, isRoot ? repoName + " Root" : shownName, MemoryLayer::l1, "subsystem", repoId,
                                   std::move(path), archId, prefixCharacters(summary, 360),
                                   prefixCharacters(content, 4000), std::move(citations), now));
        rows.emplace_back(makeEdge("edge-c-" + archId + "-" + id, archId, id, "contains", 1.0));
        // The id is moved away here, after the node and its edge have used it.
        subsystemIds[name] = std::move(id);
    }

    std::unordered_map<std::string, std::string> moduleIds;
    std::unordered_map<std::string, std::string> stemIndex;
    int64_t symbolNodes = 0;
    for (const IndexedFile& file : files) {
        auto found = subsystemIds.find(file.subsystem);
        const std::string& parent = found != subsystemIds.end() ? found->second : archId;
        // Hashed from the raw path, so two files whose shown paths look alike after redaction
        // still get different ids.
        std::string moduleId = repoId + std::string(kModuleInfix) + shortHash(file.relativePath);
        moduleIds[file.relativePath] = moduleId;
        std::string stem = lowercased(stemOf(file.fileName));
        // emplace keeps an existing entry, so among files sharing a stem the first in path order
        // is the import target: with "a/util.ts" and "b/util.py", an import of "util" leads to the
        // first.
        if (!stem.empty()) stemIndex.emplace(std::move(stem), moduleId);

        rows.emplace_back(makeNode(moduleId, file.fileName, MemoryLayer::l2, "module", repoId, file.shownPath, parent,
                                   file.summary, file.content, {file.shownPath}, now));
        rows.emplace_back(makeEdge("edge-c-" + parent + "-" + moduleId, parent, moduleId, "contains", 1.0));

        for (const ExtractedSymbol& symbol : file.symbols) {
            std::string line = std::to_string(symbol.lineNumber);
            std::string symbolId = repoId + std::string(kSymbolInfix) +
                                   shortHash(file.relativePath + "#" + symbol.name + "#" + line);
            std::string path = file.shownPath + ":" + line;
            std::string summary = symbol.kind + " `" + symbol.name + "` in `" + path + "`";
            // Has to come before the node is made, since the summary it starts with is moved away
            // there.
            std::string content = summary + "\n" + symbol.signature;
            std::vector<std::string> citations{path};
            rows.emplace_back(makeNode(symbolId, symbol.name, MemoryLayer::l3, "symbol", repoId, std::move(path),
                                       moduleId, std::move(summary), std::move(content), std::move(citations), now));
            rows.emplace_back(makeEdge("edge-c-" + moduleId + "-" + symbolId, moduleId, symbolId, "contains", 0.9));
            ++symbolNodes;
        }
    }

    std::unordered_set<std::string> importEdgeIds;
    // A second pass is needed because a file may import one that comes later in the list, and
    // stemIndex is complete only after the first pass.
    for (const IndexedFile& file : files) {
        const std::string& source = moduleIds[file.relativePath];
        for (const std::string& import : file.imports) {
            auto target = stemIndex.find(importStem(import));
            // An import whose stem matches no indexed file, such as an external library, gets no
            // edge, and neither does a file that resolves to itself. The match is by stem alone;
            // folders in the import text play no part.
            if (target == stemIndex.end() || target->second == source) continue;
            std::string edgeId = "edge-imp-" + source + "-" + target->second;
            // Different import texts can lead to the same module, as "./util" and "../lib/util.js"
            // do, and would otherwise produce two edges with one id.
            if (!importEdgeIds.insert(edgeId).second) continue;
            rows.emplace_back(makeEdge(std::move(edgeId), source, target->second, "imports", 1.1));
        }
    }

    WatchedRepository& repo = run.graph.repo;
    repo.id = repoId;
    repo.name = repoName;
    // Re-indexing a folder whose path held a credential needs it chosen again: the stored path
    // is the redacted one.
    repo.path = shownRoot;
    repo.fileCount = static_cast<int64_t>(files.size());
    // Counts nodes only, not edges; the leading 1 is the architecture node. 2 subsystems, 10 files
    // and 30 symbols give 43.
    repo.nodeCount = 1 + static_cast<int64_t>(subsystems.size()) + static_cast<int64_t>(files.size()) + symbolNodes;
    repo.lastIndexedAt = now;
    run.eventDetail = "Indexed " + repoName + ": " + fileCount + " files, " + std::to_string(repo.nodeCount) + " nodes";
    return run;
}

} // namespace

WatchedRepository indexDirectoryTimed(const std::string& at, VirerIruzorav& store, IndexTimings* timings,
                                      const std::function<void()>& beforeWrite) {
    const double startTime = absoluteSeconds();
    // The folder is walked, read, scanned and turned into a graph without the store: other
    // writers, in this process and in others, go on meanwhile. Only the replacement of the
    // repository's graph takes the store's write lock, for one short transaction, so a run
    // that fails part way still leaves the previous graph in place.
    PreparedRun run = prepareRun(at, timings);
    // Runs after preparation has succeeded, so an exception from prepareRun skips it, and one
    // thrown by the callback itself leaves the store uncalled.
    if (beforeWrite) beforeWrite();
    {
        PhaseClock clock(field(timings, &IndexTimings::storeWrites));
        // The event is built by a callback rather than beforehand, so its elapsed time can be
        // measured at the moment the store asks for it.
        store.replaceRepoGraph(run.graph, [&] {
            // The run's time includes its writes up to the repository row.
            double elapsedMs = std::round((absoluteSeconds() - startTime) * 1000.0 * 100.0) / 100.0;
            // The milliseconds above are rounded to two decimals, so 1234.5678 becomes 1234.57.
            ActivityEvent event;
            event.id = randomUUID();
            // The time of the run's preparation, equal to the dates on its nodes, not the moment
            // of the write.
            event.timestamp = run.now;
            event.agent = "indexer";
            event.action = "index";
            event.detail = run.eventDetail;
            // A run short enough to round to 0 is still recorded as 0.01 ms.
            event.elapsedMs = std::max(elapsedMs, 0.01);
            event.tokensUsed = 0;
            event.targetNodeIds = {run.archId};
            return event;
        });
    }
    // Also covers the beforeWrite callback and the steps between the clocks, so it can exceed the
    // sum of the phases.
    if (timings) timings->total = absoluteSeconds() - startTime;
    return run.graph.repo;
}

WatchedRepository indexDirectory(const std::filesystem::path& at, VirerIruzorav& into) {
    return indexDirectoryTimed(at.string(), into, nullptr);
}

// Decides from the id's form alone, without looking in the store, so it must stay in step with the
// suffix and infixes prepareRun uses.
bool rewrittenByIndexing(const MemoryNode& node) {
    // A run creates nodes in layers l0 to l3 only. An empty repository id must be ruled out
    // because every id starts with the empty string.
    if (node.layer == MemoryLayer::l4 || node.repoId.empty()) return false;
    const std::string_view id = node.id;
    if (!id.starts_with(node.repoId)) return false;
    const std::string_view rest = id.substr(node.repoId.size());
    // The architecture id has nothing after its suffix, so it must match exactly, while the other
    // kinds need at least one character after the infix: "-mod-" alone is refused and "-mod-1a"
    // accepted.
    if (rest == kArchitectureSuffix) return true;
    for (std::string_view infix : {kSubsystemInfix, kModuleInfix, kSymbolInfix})
        if (rest.size() > infix.size() && rest.starts_with(infix)) return true;
    return false;
}

} // namespace zavri::RepoIndexer
