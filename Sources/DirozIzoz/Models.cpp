/*
 * Writes the model records as JSON, reads them back, gives enum values their text names and builds
 * the error descriptions. Encoding nests through the to_json overloads: a response writes its
 * hits, a hit its node, a node its layer and status. Decoding runs through the read helpers, which
 * check a member's presence and JSON type and throw DecodingError on a mismatch. Each from_json
 * assigns its target only after all of its reads have succeeded, so a failed decode leaves the
 * target as it was. Dates are seconds since 1970 held in a double and written as whole UTC
 * seconds, so a round trip loses the fraction.
 */
#include "DirozIzoz/Models.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "DirozIzoz/JSONCoding.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace zavri {

using nlohmann::json;

// Wall-clock seconds with a fraction. The system clock can be set back, so a later call may return
// a smaller value.
Date currentDate() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------------------
// Enumerations

namespace {
// In these tables an entry's position is the numeric value of its enumerator: rawValue indexes
// with it and parseRaw casts the position back. Reordering a table or its enum alone would
// silently give stored names another meaning.
constexpr std::array<std::string_view, 5> kLayerRaw{"L0", "L1", "L2", "L3", "L4"};
// Runs parallel to kLayerRaw: position 3 is both "L3" and "Symbol".
constexpr std::array<std::string_view, 5> kLayerTitle{"Architecture", "Subsystem", "Module", "Symbol", "Decision"};
constexpr std::array<std::string_view, 4> kStatusRaw{"accepted", "proposed", "recorded", "superseded"};
constexpr std::array<std::string_view, 3> kTierRaw{"FULL", "SUMMARY", "TRIMMED"};

// Matches the whole name and its case: "SUMMARY" is found at position 1 of kTierRaw and becomes
// the enumerator with value 1, while "summary" gives none.
template <class E, size_t N>
std::optional<E> parseRaw(const std::array<std::string_view, N>& table, std::string_view raw) {
    for (size_t i = 0; i < N; ++i)
        if (table[i] == raw) return static_cast<E>(i);
    return std::nullopt;
}
} // namespace

// The value must be a real enumerator, as the index is not checked here. The view points at a
// string literal, so it stays valid for the whole run.
std::string_view rawValue(MemoryLayer v) { return kLayerRaw[static_cast<size_t>(v)]; }
std::string_view rawValue(MemoryStatus v) { return kStatusRaw[static_cast<size_t>(v)]; }
std::string_view rawValue(BudgetTier v) { return kTierRaw[static_cast<size_t>(v)]; }
std::string_view title(MemoryLayer v) { return kLayerTitle[static_cast<size_t>(v)]; }
// Follows the table order, so "L0" sorts first with 0 and "L4" last with 4.
int sortOrder(MemoryLayer v) { return static_cast<int>(v); }

std::optional<MemoryLayer> parseMemoryLayer(std::string_view raw) { return parseRaw<MemoryLayer>(kLayerRaw, raw); }
std::optional<MemoryStatus> parseMemoryStatus(std::string_view raw) { return parseRaw<MemoryStatus>(kStatusRaw, raw); }
std::optional<BudgetTier> parseBudgetTier(std::string_view raw) { return parseRaw<BudgetTier>(kTierRaw, raw); }

// ---------------------------------------------------------------------------
// Records

MemoryNode graphPartOf(const MemoryNode& node) {
    // Kind, path, summary, content and citations are left at their defaults, which avoids copying
    // the long texts. Token counts taken from the part therefore measure the default texts, not
    // those of the node.
    MemoryNode part;
    part.id = node.id;
    part.label = node.label;
    part.layer = node.layer;
    part.repoId = node.repoId;
    part.parentId = node.parentId;
    part.status = node.status;
    part.revision = node.revision;
    part.createdAt = node.createdAt;
    part.updatedAt = node.updatedAt;
    return part;
}

// Computed from the text at each call, so the count follows any change to the content and need not
// be kept in step.
int64_t MemoryNode::tokensFull() const { return Text::tokenEstimate(content); }
int64_t MemoryNode::tokensSummary() const { return Text::tokenEstimate(summary); }

// ---------------------------------------------------------------------------
// Errors

ZodezAzuzu::ZodezAzuzu(Case kind, std::string text, int32_t code) : kind_(kind), text_(std::move(text)), code_(code) {
    // Has to run after the members are set, because errorDescription reads kind_, text_ and code_.
    description_ = errorDescription();
}

ZodezAzuzu ZodezAzuzu::databaseOpenFailed(std::string t) { return {Case::databaseOpenFailed, std::move(t), 0}; }
// The one factory that passes a code other than a fixed 0; errorDescription prints the code for
// this case alone.
ZodezAzuzu ZodezAzuzu::sqliteError(int32_t code, std::string m) { return {Case::sqliteError, std::move(m), code}; }
ZodezAzuzu ZodezAzuzu::nodeNotFound(std::string t) { return {Case::nodeNotFound, std::move(t), 0}; }
ZodezAzuzu ZodezAzuzu::invalidDirectory(std::string t) { return {Case::invalidDirectory, std::move(t), 0}; }
ZodezAzuzu ZodezAzuzu::invalidRequest(std::string t) { return {Case::invalidRequest, std::move(t), 0}; }
ZodezAzuzu ZodezAzuzu::serverStartFailed(std::string t) { return {Case::serverStartFailed, std::move(t), 0}; }
ZodezAzuzu ZodezAzuzu::configInstallFailed(std::string t) { return {Case::configInstallFailed, std::move(t), 0}; }
ZodezAzuzu ZodezAzuzu::alreadySuperseded(const std::string& id, int64_t revision) {
    // For id "n1" and revision 3 the text is "n1 was already superseded by revision r3", and
    // errorDescription puts "Memory node " in front of it.
    return {Case::alreadySuperseded, id + " was already superseded by revision r" + std::to_string(revision), 0};
}

std::string ZodezAzuzu::errorDescription() const {
    // There is no default branch, so a compiler can warn when a new Case has no text here.
    switch (kind_) {
    case Case::databaseOpenFailed: return "Failed to open Zavri database: " + text_;
    case Case::sqliteError: return "SQLite error (" + std::to_string(code_) + "): " + text_;
    case Case::nodeNotFound: return "Memory node not found: " + text_;
    case Case::invalidDirectory: return "Invalid directory: " + text_;
    case Case::invalidRequest: return "Invalid request: " + text_;
    case Case::serverStartFailed: return "Failed to start local HTTP server: " + text_;
    case Case::configInstallFailed: return "Failed to install MCP config: " + text_;
    case Case::alreadySuperseded: return "Memory node " + text_;
    }
    // Reached only when kind_ holds a value that none of the cases names.
    return text_;
}

// ---------------------------------------------------------------------------
// JSON coding

namespace RidovUVOZ {

std::string formatDate(Date date) {
    // Rounds down rather than toward zero, which matters before 1970: -0.5 becomes -1 and prints
    // as 1969-12-31T23:59:59Z, where a plain cast would give the first second of 1970.
    double whole = std::floor(date);
    auto seconds = static_cast<std::time_t>(whole);
    std::tm tm{};
    // The reentrant form fills the local tm; gmtime would return a record shared between threads.
    gmtime_r(&seconds, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections. A year above 9999
    // prints with five digits, and parseDate then refuses the text because of its length.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<Date> parseDate(std::string_view s) {
    // YYYY-MM-DDTHH:MM:SSZ exactly.
    if (s.size() != 20) return std::nullopt;
    // Reads n decimal digits from a fixed position and refuses signs and spaces, so the numbers
    // are never negative. The length check above keeps every position inside the text.
    auto digits = [&](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int year, month, day, hour, minute, second;
    if (!digits(0, 4, year) || s[4] != '-' || !digits(5, 2, month) || s[7] != '-' || !digits(8, 2, day) ||
        s[10] != 'T' || !digits(11, 2, hour) || s[13] != ':' || !digits(14, 2, minute) || s[16] != ':' ||
        !digits(17, 2, second) || s[19] != 'Z')
        return std::nullopt;
    // February has 29 days here; the 29th in a common year is refused separately below.
    static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested first because it indexes the table. Second 60 is let through for leap
    // seconds, and the sum below turns 23:59:60 into 00:00:00 of the next day.
    if (month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1] || hour > 23 || minute > 59 || second > 60)
        return std::nullopt;
    // By this rule 2000 is a leap year and 1900 is not.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    // Days from the civil date (proleptic Gregorian), after H. Hinnant.
    int y = year - (month <= 2 ? 1 : 0);
    // Years are counted from March, which puts the leap day at the end, and grouped in eras of 400
    // years. January of year 0000 gives y = -1; the adjustment by 399 makes that era -1 with yoe
    // 399 instead of a negative year within era 0.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // Day of the year counted from 1 March, which is 0. For 1 January the month term is 10, and
    // (153 * 10 + 2) / 5 + 1 - 1 = 306.
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last number moves day 0 to 1970-01-01. That date has y 1969, era 4, yoe 369, doy 306 and
    // doe 135080, so 4 * 146097 + 135080 - 719468 = 0.
    int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
    return static_cast<Date>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// Turns the JSON library's own exceptions into DecodingError, so malformed text and a wrong member
// reach the caller as the same type.
json Decoder::parse(std::string_view text) const {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::exception& e) {
        throw DecodingError(e.what());
    }
}

Decoder makeDecoder() { return Decoder(); }

} // namespace RidovUVOZ

namespace {

// Being noreturn lets a helper end on this call without a return statement, as readInteger does.
[[noreturn]] void fail(const std::string& key, const std::string& what) {
    throw RidovUVOZ::DecodingError("Invalid value for key \"" + key + "\": " + what);
}

// The reference points into `j` and is valid only as long as `j` is. A member that is present but
// null is returned too, so it fails later on its type and not as a missing key.
const json& required(const json& j, const char* key) {
    if (!j.is_object()) throw RidovUVOZ::DecodingError("Expected an object");
    auto it = j.find(key);
    if (it == j.end()) throw RidovUVOZ::DecodingError(std::string("Missing key \"") + key + "\"");
    return *it;
}

std::string readString(const json& j, const char* key) {
    const json& v = required(j, key);
    if (!v.is_string()) fail(key, "expected a string");
    return v.get<std::string>();
}

// Accepts a whole number written as a float: 5.0 reads as 5, while 5.5 is refused.
int64_t readInteger(const json& j, const char* key) {
    const json& v = required(j, key);
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = v.get<double>();
        // The limit lies just below 2^63 (about 9.223e18), so the cast cannot overflow.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
    }
    fail(key, "expected an integer");
}

// Integers are accepted as well: a weight written as 1 reads as 1.0.
double readDouble(const json& j, const char* key) {
    const json& v = required(j, key);
    if (!v.is_number()) fail(key, "expected a number");
    return v.get<double>();
}

bool readBool(const json& j, const char* key) {
    const json& v = required(j, key);
    if (!v.is_boolean()) fail(key, "expected a boolean");
    return v.get<bool>();
}

Date readDate(const json& j, const char* key) {
    const json& v = required(j, key);
    if (!v.is_string()) fail(key, "expected an ISO-8601 date string");
    auto d = RidovUVOZ::parseDate(v.get_ref<const std::string&>());
    if (!d) fail(key, "expected an ISO-8601 date string");
    return *d;
}

// Takes the list itself and not its parent object, so a caller can decide first what an absent
// list means. One item that is not a string refuses the whole list.
std::vector<std::string> readStrings(const json& v, const char* key) {
    if (!v.is_array()) fail(key, "expected an array of strings");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string()) fail(key, "expected an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// An unknown name is an error that quotes the name; there is no fallback to a default value.
template <class E>
E readEnum(const json& j, const char* key, std::optional<E> (*parse)(std::string_view)) {
    const json& v = required(j, key);
    if (!v.is_string()) fail(key, "expected a string");
    auto parsed = parse(v.get_ref<const std::string&>());
    if (!parsed) fail(key, "unknown value \"" + v.get<std::string>() + "\"");
    return *parsed;
}

// Decodes each item with the from_json overload of T, found by argument-dependent lookup. The
// first bad item ends the whole read, and its message carries the item's own key, not its position
// in the list.
template <class T>
std::vector<T> readList(const json& j, const char* key) {
    const json& v = required(j, key);
    if (!v.is_array()) fail(key, "expected an array");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        T element;
        from_json(item, element);
        out.push_back(std::move(element));
    }
    return out;
}

} // namespace

// Without these overloads the JSON library would write an enum as its number; with them a layer is
// written as "L2".
void to_json(json& j, MemoryLayer v) { j = std::string(rawValue(v)); }
void to_json(json& j, MemoryStatus v) { j = std::string(rawValue(v)); }
void to_json(json& j, BudgetTier v) { j = std::string(rawValue(v)); }

void from_json(const json& j, MemoryLayer& v) {
    // The type is tested first because get_ref throws the library's own exception for anything but
    // a string, and callers expect DecodingError.
    auto p = j.is_string() ? parseMemoryLayer(j.get_ref<const std::string&>()) : std::nullopt;
    if (!p) throw RidovUVOZ::DecodingError("Not a memory layer");
    v = *p;
}
void from_json(const json& j, MemoryStatus& v) {
    auto p = j.is_string() ? parseMemoryStatus(j.get_ref<const std::string&>()) : std::nullopt;
    if (!p) throw RidovUVOZ::DecodingError("Not a memory status");
    v = *p;
}
void from_json(const json& j, BudgetTier& v) {
    auto p = j.is_string() ? parseBudgetTier(j.get_ref<const std::string&>()) : std::nullopt;
    if (!p) throw RidovUVOZ::DecodingError("Not a budget tier");
    v = *p;
}

void to_json(json& j, const MemoryNode& v) {
    j = json::object();
    j["id"] = v.id;
    j["label"] = v.label;
    j["layer"] = v.layer;
    j["kind"] = v.kind;
    j["repoId"] = v.repoId;
    j["path"] = v.path;
    // A node without a parent has no parentId key at all, rather than a null one.
    if (v.parentId) j["parentId"] = *v.parentId;
    j["summary"] = v.summary;
    j["content"] = v.content;
    j["status"] = v.status;
    j["revision"] = v.revision;
    j["citations"] = v.citations;
    j["createdAt"] = RidovUVOZ::formatDate(v.createdAt);
    j["updatedAt"] = RidovUVOZ::formatDate(v.updatedAt);
    // Derived values for the reader of the JSON. The decoder ignores them, so editing them in the
    // text changes nothing.
    j["tokensFull"] = v.tokensFull();
    j["tokensSummary"] = v.tokensSummary();
}

void from_json(const json& j, MemoryNode& v) {
    MemoryNode n;
    n.id = readString(j, "id");
    n.label = readString(j, "label");
    n.layer = readEnum<MemoryLayer>(j, "layer", parseMemoryLayer);
    n.kind = readString(j, "kind");
    n.repoId = readString(j, "repoId");
    n.path = readString(j, "path");
    // Absent and null both mean no parent, but any other value that is not a string is refused.
    if (auto it = j.find("parentId"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) fail("parentId", "expected a string");
        n.parentId = it->get<std::string>();
    }
    n.summary = readString(j, "summary");
    n.content = readString(j, "content");
    n.status = readEnum<MemoryStatus>(j, "status", parseMemoryStatus);
    n.revision = readInteger(j, "revision");
    // Optional as well: absent or null leaves the default, while a list that is present must hold
    // only strings.
    if (auto it = j.find("citations"); it != j.end() && !it->is_null()) n.citations = readStrings(*it, "citations");
    n.createdAt = readDate(j, "createdAt");
    n.updatedAt = readDate(j, "updatedAt");
    v = std::move(n);
}

void to_json(json& j, const MemoryEdge& v) {
    // A list whose entries are all pairs beginning with a string becomes a JSON object.
    j = json{{"id", v.id}, {"source", v.source}, {"target", v.target}, {"kind", v.kind}, {"weight", v.weight}};
}
void from_json(const json& j, MemoryEdge& v) {
    // Values are matched to fields by position. The first four are all strings, so swapping two of
    // them would still compile. The reads run left to right, and the first bad member is the one
    // reported.
    v = MemoryEdge{readString(j, "id"), readString(j, "source"), readString(j, "target"), readString(j, "kind"),
                   readDouble(j, "weight")};
}

void to_json(json& j, const WatchedRepository& v) {
    j = json{{"id", v.id},
             {"name", v.name},
             {"path", v.path},
             {"fileCount", v.fileCount},
             {"nodeCount", v.nodeCount},
             {"lastIndexedAt", RidovUVOZ::formatDate(v.lastIndexedAt)}};
}
void from_json(const json& j, WatchedRepository& v) {
    // Positional too, with three strings and two integers side by side, so this order must follow
    // the order of the struct's fields.
    v = WatchedRepository{readString(j, "id"),         readString(j, "name"),       readString(j, "path"),
                          readInteger(j, "fileCount"), readInteger(j, "nodeCount"), readDate(j, "lastIndexedAt")};
}

void to_json(json& j, const ActivityEvent& v) {
    j = json{{"id", v.id},
             {"timestamp", RidovUVOZ::formatDate(v.timestamp)},
             {"agent", v.agent},
             {"action", v.action},
             {"detail", v.detail},
             {"elapsedMs", v.elapsedMs},
             {"tokensUsed", v.tokensUsed},
             {"targetNodeIds", v.targetNodeIds}};
}
void from_json(const json& j, ActivityEvent& v) {
    ActivityEvent e;
    e.id = readString(j, "id");
    e.timestamp = readDate(j, "timestamp");
    e.agent = readString(j, "agent");
    e.action = readString(j, "action");
    e.detail = readString(j, "detail");
    e.elapsedMs = readDouble(j, "elapsedMs");
    e.tokensUsed = readInteger(j, "tokensUsed");
    // Unlike a node's citations, this list must be present; an empty one is accepted.
    e.targetNodeIds = readStrings(required(j, "targetNodeIds"), "targetNodeIds");
    v = std::move(e);
}

void to_json(json& j, const SecretFinding& v) { j = json{{"type", v.type}, {"preview", v.preview}}; }
void from_json(const json& j, SecretFinding& v) { v = SecretFinding{readString(j, "type"), readString(j, "preview")}; }

void to_json(json& j, const SecretScanResult& v) {
    j = json{{"clean", v.clean}, {"findings", v.findings}, {"redacted", v.redacted}};
}
void from_json(const json& j, SecretScanResult& v) {
    SecretScanResult r;
    r.clean = readBool(j, "clean");
    r.findings = readList<SecretFinding>(j, "findings");
    r.redacted = readString(j, "redacted");
    v = std::move(r);
}

void to_json(json& j, const QueryHit& v) {
    j = json{{"node", v.node},
             {"rrfScore", v.rrfScore},
             {"bm25Score", v.bm25Score},
             {"vectorScore", v.vectorScore},
             {"pagerankScore", v.pagerankScore},
             {"tier", v.tier},
             {"tokensUsed", v.tokensUsed},
             {"excerpt", v.excerpt}};
}
void from_json(const json& j, QueryHit& v) {
    QueryHit h;
    // The nested node is decoded in full, so one bad member of it refuses the hit. The message
    // names the node's key, such as "label", without saying that it lies under "node".
    from_json(required(j, "node"), h.node);
    h.rrfScore = readDouble(j, "rrfScore");
    h.bm25Score = readDouble(j, "bm25Score");
    h.vectorScore = readDouble(j, "vectorScore");
    h.pagerankScore = readDouble(j, "pagerankScore");
    h.tier = readEnum<BudgetTier>(j, "tier", parseBudgetTier);
    h.tokensUsed = readInteger(j, "tokensUsed");
    h.excerpt = readString(j, "excerpt");
    v = std::move(h);
}

void to_json(json& j, const QueryResponse& v) {
    j = json{{"query", v.query},
             {"elapsedMs", v.elapsedMs},
             {"maxTokens", v.maxTokens},
             {"tokensUsed", v.tokensUsed},
             {"baselineTokens", v.baselineTokens},
             {"savingsPct", v.savingsPct},
             {"hits", v.hits},
             {"assembledContext", v.assembledContext}};
}
void from_json(const json& j, QueryResponse& v) {
    QueryResponse r;
    r.query = readString(j, "query");
    r.elapsedMs = readDouble(j, "elapsedMs");
    r.maxTokens = readInteger(j, "maxTokens");
    r.tokensUsed = readInteger(j, "tokensUsed");
    r.baselineTokens = readInteger(j, "baselineTokens");
    r.savingsPct = readDouble(j, "savingsPct");
    r.hits = readList<QueryHit>(j, "hits");
    r.assembledContext = readString(j, "assembledContext");
    v = std::move(r);
}

void to_json(json& j, const DodovArovu& v) {
    j = json{{"nodeCount", v.nodeCount},
             {"edgeCount", v.edgeCount},
             {"decisionCount", v.decisionCount},
             {"repoCount", v.repoCount},
             {"totalQueries", v.totalQueries},
             {"avgLatencyMs", v.avgLatencyMs},
             {"totalTokensSaved", v.totalTokensSaved},
             {"secretsBlocked", v.secretsBlocked},
             {"dbPath", v.dbPath},
             {"serverPort", v.serverPort}};
}
void from_json(const json& j, DodovArovu& v) {
    DodovArovu s;
    s.nodeCount = readInteger(j, "nodeCount");
    s.edgeCount = readInteger(j, "edgeCount");
    s.decisionCount = readInteger(j, "decisionCount");
    s.repoCount = readInteger(j, "repoCount");
    s.totalQueries = readInteger(j, "totalQueries");
    s.avgLatencyMs = readDouble(j, "avgLatencyMs");
    s.totalTokensSaved = readInteger(j, "totalTokensSaved");
    s.secretsBlocked = readInteger(j, "secretsBlocked");
    s.dbPath = readString(j, "dbPath");
    int64_t port = readInteger(j, "serverPort");
    // Checked while still 64 bits wide: the cast alone would turn 65537 into 1. Port 0 is allowed.
    if (port < 0 || port > 65535) fail("serverPort", "out of range 0...65535");
    s.serverPort = static_cast<uint16_t>(port);
    v = std::move(s);
}

} // namespace zavri
