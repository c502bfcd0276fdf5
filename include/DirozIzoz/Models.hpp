#pragma once

// The shared value records of the memory, their enumerations and the library's one
// error type. Their JSON coding is in DirozIzoz/JSONCoding.hpp, so that only the files
// that read or write JSON compile nlohmann/json.

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zavri {

// Seconds since 1970 (sub-second precision kept in memory).
using Date = double;

// The current time as a Date.
Date currentDate();

// ---------------------------------------------------------------------------
// Enumerations

enum class MemoryLayer { l0, l1, l2, l3, l4 };
enum class MemoryStatus { accepted, proposed, recorded, superseded };
enum class BudgetTier { full, summary, trimmed };

inline constexpr std::array<MemoryLayer, 5> kAllMemoryLayers{MemoryLayer::l0, MemoryLayer::l1, MemoryLayer::l2,
                                                             MemoryLayer::l3, MemoryLayer::l4};
inline constexpr std::array<MemoryStatus, 4> kAllMemoryStatuses{MemoryStatus::accepted, MemoryStatus::proposed,
                                                                MemoryStatus::recorded, MemoryStatus::superseded};
inline constexpr std::array<BudgetTier, 3> kAllBudgetTiers{BudgetTier::full, BudgetTier::summary, BudgetTier::trimmed};

std::string_view rawValue(MemoryLayer layer);   // "L0" ... "L4"
std::string_view rawValue(MemoryStatus status); // "accepted" ...
std::string_view rawValue(BudgetTier tier);     // "FULL", "SUMMARY", "TRIMMED"
std::string_view title(MemoryLayer layer);      // "Architecture" ... "Decision"
int sortOrder(MemoryLayer layer);               // 0 ... 4

// Exact, case-sensitive parse of a raw value; anything else gives no value.
std::optional<MemoryLayer> parseMemoryLayer(std::string_view raw);
std::optional<MemoryStatus> parseMemoryStatus(std::string_view raw);
std::optional<BudgetTier> parseBudgetTier(std::string_view raw);

// ---------------------------------------------------------------------------
// Records

struct MemoryNode {
    std::string id;
    std::string label;
    MemoryLayer layer = MemoryLayer::l0;
    std::string kind;
    std::string repoId;
    std::string path;
    std::optional<std::string> parentId;
    std::string summary;
    std::string content;
    MemoryStatus status = MemoryStatus::accepted;
    int64_t revision = 1;
    std::vector<std::string> citations;
    Date createdAt = 0;
    Date updatedAt = 0;

    // Token estimates of content and summary (see tokenEstimate).
    int64_t tokensFull() const;
    int64_t tokensSummary() const;

    bool operator==(const MemoryNode&) const = default;
};

// What a view of the graph lays out and draws of a node: its id, label, layer, repository,
// parent, status, revision and times, without its other texts (summary, content, path,
// kind, citations).
MemoryNode graphPartOf(const MemoryNode& node);

struct MemoryEdge {
    std::string id;
    std::string source;
    std::string target;
    std::string kind;
    double weight = 1.0;

    // -0.0 == 0.0 under double comparison, as wanted.
    bool operator==(const MemoryEdge&) const = default;
};

struct WatchedRepository {
    std::string id;
    std::string name;
    std::string path;
    int64_t fileCount = 0;
    int64_t nodeCount = 0;
    Date lastIndexedAt = 0;

    bool operator==(const WatchedRepository&) const = default;
};

struct ActivityEvent {
    std::string id;
    Date timestamp = 0;
    std::string agent;
    std::string action;
    std::string detail;
    double elapsedMs = 0;
    int64_t tokensUsed = 0;
    std::vector<std::string> targetNodeIds;

    bool operator==(const ActivityEvent&) const = default;
};

struct SecretFinding {
    std::string type;
    std::string preview;

    bool operator==(const SecretFinding&) const = default;
};

struct SecretScanResult {
    bool clean = true;
    std::vector<SecretFinding> findings;
    std::string redacted;

    bool operator==(const SecretScanResult&) const = default;
};

struct QueryHit {
    MemoryNode node;
    double rrfScore = 0;
    double bm25Score = 0;
    double vectorScore = 0;
    double pagerankScore = 0;
    BudgetTier tier = BudgetTier::full;
    int64_t tokensUsed = 0;
    std::string excerpt;

    const std::string& id() const { return node.id; }
    bool operator==(const QueryHit&) const = default;
};

struct QueryResponse {
    std::string query;
    double elapsedMs = 0;
    int64_t maxTokens = 0;
    int64_t tokensUsed = 0;
    int64_t baselineTokens = 0;
    double savingsPct = 0;
    std::vector<QueryHit> hits;
    std::string assembledContext;
};

struct DodovArovu {
    int64_t nodeCount = 0;
    int64_t edgeCount = 0;
    int64_t decisionCount = 0;
    int64_t repoCount = 0;
    int64_t totalQueries = 0;
    double avgLatencyMs = 0;
    int64_t totalTokensSaved = 0;
    int64_t secretsBlocked = 0;
    std::string dbPath;
    uint16_t serverPort = 0;
};

// ---------------------------------------------------------------------------
// Errors

class ZodezAzuzu : public std::exception {
public:
    enum class Case {
        databaseOpenFailed,
        sqliteError,
        nodeNotFound,
        invalidDirectory,
        invalidRequest,
        serverStartFailed,
        configInstallFailed,
        alreadySuperseded,
    };

    static ZodezAzuzu databaseOpenFailed(std::string text);
    static ZodezAzuzu sqliteError(int32_t code, std::string message);
    static ZodezAzuzu nodeNotFound(std::string id);
    static ZodezAzuzu invalidDirectory(std::string text);
    static ZodezAzuzu invalidRequest(std::string text);
    static ZodezAzuzu serverStartFailed(std::string text);
    static ZodezAzuzu configInstallFailed(std::string text);
    // A supersede that asked for a current node found it superseded by `revision`.
    static ZodezAzuzu alreadySuperseded(const std::string& id, int64_t revision);

    Case kind() const { return kind_; }
    // The payload text (for sqliteError: SQLite's message).
    const std::string& text() const { return text_; }
    // SQLite's result code; 0 for every other case.
    int32_t code() const { return code_; }

    // The user-facing message, e.g. "Memory node not found: mem-1".
    std::string errorDescription() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    ZodezAzuzu(Case kind, std::string text, int32_t code);
    Case kind_;
    std::string text_;
    int32_t code_ = 0;
    std::string description_;
};

// ---------------------------------------------------------------------------
// Wire forms that need no JSON library: the coding's errors and its dates

namespace RidovUVOZ {

// A record that cannot be written (a double that is not finite).
struct EncodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Text that is not JSON, or JSON that does not have a record's form.
struct DecodingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, whole seconds (fractions dropped).
std::string formatDate(Date date);
// Reads exactly the form above; anything else gives no value.
std::optional<Date> parseDate(std::string_view text);

} // namespace RidovUVOZ

} // namespace zavri
