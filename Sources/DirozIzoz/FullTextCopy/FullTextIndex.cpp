/*
 * Copies SQLite's FTS5 table nodes_fts into a LexicalIndex in memory and keeps that copy in step
 * with it. loadIndex builds the copy whole within one read: the state records, then the rows, then
 * the terms. updateIndex tokenizes just the named rows again and checks its counts against the
 * table's own. Both deliver an IndexState that names the state of the table the copy matches. A
 * failed check gives null or nullopt instead of a copy that may differ. The search statements and
 * phraseTerms serve queries with the same columns, weights and tokenizer.
 */
#include "FullTextCopy/FullTextIndex.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <unordered_set>

namespace zavri::FullText {

namespace {

using HybridRetrieval::Detail::LexicalIndex;

// The table's columns (node_id, then the texts) as kColumnWeights lists them; its content
// table holds them as c0, c1, ... in that order.
constexpr int kColumns = int(std::size(kColumnWeights));

// Twice the weight of each column, in the table's order.
std::vector<uint32_t> halvesByColumn(const HalfWeights& weights) {
    // A column that the weights do not name stays at 0, and a name outside kColumnWeights is
    // ignored.
    std::vector<uint32_t> halves(kColumns, 0);
    for (int column = 0; column < kColumns; ++column) {
        for (const auto& [name, half] : weights) {
            if (name == kColumnWeights[column].column) halves[size_t(column)] = half;
        }
    }
    return halves;
}

// Rowids of the index's own records: the table's totals, and its structure, which
// changes whenever segments are written, merged or deleted from.
constexpr int64_t kTotalsRecord = 1;
constexpr int64_t kStructureRecord = 10;

// A statement on the given connection (the store's own, or a benchmark's or a test's),
// finalised when the value goes away; empty when it cannot be compiled.
class Query {
public:
    Query(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &handle_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(handle_);
            handle_ = nullptr;
        }
    }
    // Finalising a null handle does nothing, so an empty Query needs no test here.
    ~Query() { sqlite3_finalize(handle_); }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    explicit operator bool() const { return handle_ != nullptr; }
    sqlite3_stmt* get() const { return handle_; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int step() { return sqlite3_step(handle_); }
    std::string text(int column) const {
        // The text is fetched before its size, so that the byte count is that of the UTF-8 form;
        // NULL becomes an empty string.
        const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(handle_, column));
        return data ? std::string(data, size_t(sqlite3_column_bytes(handle_, column))) : std::string();
    }

private:
    sqlite3_stmt* handle_ = nullptr;
};

// SQLite's variable-length integer (as the full-text index writes its records): up to
// nine bytes, seven bits from each of the first eight, eight from the ninth. The number
// of bytes read, or 0 when the data ends first.
size_t readVarint(const unsigned char* data, size_t size, uint64_t& value) {
    value = 0;
    for (size_t i = 0; i < 9; ++i) {
        if (i >= size) return 0;
        // Eight bytes of seven bits make 56, so the ninth fills the 64 with all its bits and
        // carries no continuation flag.
        if (i == 8) {
            value = (value << 8) | data[i];
            return 9;
        }
        // The high bit says that another byte follows: 0x81 0x00 gives 1, then (1 << 7) | 0 = 128,
        // with 2 bytes read.
        value = (value << 7) | (data[i] & 0x7f);
        if (!(data[i] & 0x80)) return i + 1;
    }
    return 0;
}

// A declaration in lower case without white space, to compare two declarations
// however they are laid out.
std::string canonical(std::string_view sql) {
    // White space goes inside the declaration too, so "CREATE TABLE a" becomes "createtablea":
    // good for comparing, not for running.
    std::string out;
    for (const char c : sql) {
        if (!std::isspace(static_cast<unsigned char>(c))) out += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}


// Tokens of all columns of every row, by rowid, from the table's size records: the
// lengths its bm25() reads. false when a record does not hold one size per column, or
// the rows of sizes and of content differ.
bool readRows(sqlite3* db, LexicalIndex& index) {
    // Node ids without the content's texts: in any order, from the index on them when
    // the store has it, put in rowid order here.
    std::vector<std::pair<int64_t, std::string>> nodeIds;
    {
        Query ids(db, "SELECT id, c0 FROM main.nodes_fts_content;");
        if (!ids) return false;
        int rc;
        while ((rc = ids.step()) == SQLITE_ROW) {
            if (sqlite3_column_type(ids.get(), 1) != SQLITE_TEXT) return false;
            nodeIds.emplace_back(sqlite3_column_int64(ids.get(), 0), ids.text(1));
        }
        if (rc != SQLITE_DONE) return false;
    }
    std::sort(nodeIds.begin(), nodeIds.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    Query sizes(db, "SELECT id, sz FROM main.nodes_fts_docsize ORDER BY id;");
    if (!sizes) return false;
    // Both lists ascend by rowid, so one cursor pairs them. With content rows 1, 2, 4 and size
    // rows 1, 3, the second step compares 2 with 3 and fails; content rows left over at the end
    // fail the last check.
    size_t next = 0;
    int rc;
    while ((rc = sizes.step()) == SQLITE_ROW) {
        const int64_t rowid = sqlite3_column_int64(sizes.get(), 0);
        if (next >= nodeIds.size() || nodeIds[next].first != rowid) return false;
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(sizes.get(), 1));
        const size_t size = size_t(sqlite3_column_bytes(sizes.get(), 1));
        size_t offset = 0;
        int tokens = 0;
        for (int column = 0; column < kColumns; ++column) {
            uint64_t value = 0;
            const size_t read = offset < size ? readVarint(blob + offset, size - offset, value) : 0;
            if (read == 0) return false;
            offset += read;
            tokens += int(uint32_t(value));
        }
        // Bytes left over mean that the record holds more than one size per column.
        if (offset != size) return false;
        index.addRow(rowid, std::move(nodeIds[next].second), tokens);
        ++next;
    }
    return rc == SQLITE_DONE && next == nodeIds.size();
}

// Every occurrence of every term with its place, through a vocabulary table over the
// index (terms in order, then rows).
bool readTerms(sqlite3* db, LexicalIndex& index) {
    Query q(db, "SELECT term, doc, col, offset FROM temp.nodes_fts_occurrences;");
    if (!q) return false;
    std::string term;
    bool first = true;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        const auto* termData = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
        const size_t termSize = size_t(sqlite3_column_bytes(q.get(), 0));
        if (!termData) return false;
        // Occurrences of one term are adjacent, so a change of bytes starts the next term. The
        // flag is needed because an empty first term would equal the still empty `term`, and
        // beginTerm would not be called.
        if (first || termSize != term.size() || std::memcmp(termData, term.data(), termSize) != 0) {
            term.assign(termData, termSize);
            if (!index.beginTerm(term)) return false;
            first = false;
        }
        const auto* column = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 2));
        if (!column) return false;
        const std::string_view name(column, size_t(sqlite3_column_bytes(q.get(), 2)));
        // Stays at kColumns, one past the last column, when no name matches; addOccurrence then
        // receives that number.
        uint32_t number = kColumns;
        for (uint32_t c = 0; c < uint32_t(kColumns); ++c) {
            if (name == kColumnWeights[c].column) {
                number = c;
                break;
            }
        }
        const int64_t offset = sqlite3_column_int64(q.get(), 3);
        if (offset < 0 || offset > int64_t(UINT32_MAX - 1) ||
            !index.addOccurrence(sqlite3_column_int64(q.get(), 1), number, uint32_t(offset)))
            return false;
    }
    return rc == SQLITE_DONE;
}

// bm25() takes its weights by position, so every column is listed, those of weight 0 included. One
// decimal is printed here while halfWeightsOf doubles to an integer: 2.5 becomes ", 2.5" here and
// 5 there. Weights must stay multiples of one half for the two to agree.
std::string searchStatement(bool inRepository) {
    std::string weights;
    for (const ColumnWeight& c : kColumnWeights) {
        char number[32];
        std::snprintf(number, sizeof number, ", %.1f", c.weight);
        weights += number;
    }
    // FTS5's bm25() is lower for better matches, so ascending order puts the best first and LIMIT
    // keeps those. The match expression is the first parameter, the repository id the second where
    // it is asked for.
    return "SELECT node_id, bm25(nodes_fts" + weights +
           ") AS score\n"
           "FROM nodes_fts\n"
           "WHERE nodes_fts MATCH ?" +
           std::string(inRepository ? " AND node_id IN (SELECT id FROM nodes WHERE repo_id = ?)" : "") +
           "\n"
           "ORDER BY score ASC\n"
           "LIMIT " +
           std::to_string(kSearchRows) + ";";
}

// Columns of weight 0 are left out, and halvesByColumn gives them 0 again.
HalfWeights halfWeightsOf() {
    HalfWeights halves;
    for (const ColumnWeight& c : kColumnWeights) {
        if (c.weight > 0) halves.emplace_back(c.column, uint32_t(c.weight * 2));
    }
    return halves;
}

// The table's tokenizer ("porter unicode61"), made through the connection's FTS5.
class Tokenizer {
public:
    // FTS5 hands out its interface by writing it through the pointer bound to fts5(?1) when the
    // statement is stepped. Each failure returns with tokenizer_ still null, which operator bool
    // reports, so test that before calling tokenize.
    explicit Tokenizer(sqlite3* db) {
        fts5_api* api = nullptr;
        {
            Query q(db, "SELECT fts5(?1);");
            if (!q) return;
            sqlite3_bind_pointer(q.get(), 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
            if (q.step() != SQLITE_ROW || !api || api->iVersion < 2) return;
        }
        void* context = nullptr;
        if (api->xFindTokenizer(api, "porter", &context, &methods_) != SQLITE_OK) return;
        // porter wraps the tokenizer named by its argument: unicode61 splits and folds the text,
        // then porter stems each token. Another pair would make terms that the table's index does
        // not hold.
        const char* arguments[] = {"unicode61"};
        if (methods_.xCreate(context, arguments, 1, &tokenizer_) != SQLITE_OK) tokenizer_ = nullptr;
    }
    ~Tokenizer() {
        if (tokenizer_) methods_.xDelete(tokenizer_);
    }
    Tokenizer(const Tokenizer&) = delete;
    Tokenizer& operator=(const Tokenizer&) = delete;

    explicit operator bool() const { return tokenizer_ != nullptr; }
    // Calls `each(flags, token)` for every token of `text`; false when tokenizing fails.
    template <class F>
    bool tokenize(int mode, std::string_view text, F&& each) {
        // FTS5 takes a plain function pointer, so the lambda captures nothing and reaches `each`
        // through the context pointer.
        const auto call = [](void* target, int flags, const char* token, int size, int, int) -> int {
            (*static_cast<F*>(target))(flags, std::string_view(token, size_t(size)));
            return SQLITE_OK;
        };
        return methods_.xTokenize(tokenizer_, &each, mode, text.data(), int(text.size()), call) == SQLITE_OK;
    }

private:
    fts5_tokenizer methods_{};
    Fts5Tokenizer* tokenizer_ = nullptr;
};

// The longest term the table's index keeps of a token: longer ones are cut.
constexpr size_t kMaxTokenBytes = 32768;

} // namespace

std::string tableSQL() {
    return std::string("CREATE VIRTUAL TABLE IF NOT EXISTS nodes_fts USING ") + kTableModule + ";\n";
}

bool declaredAsExpected(sqlite3* db) {
    Query q(db, "SELECT sql FROM main.sqlite_master WHERE type = 'table' AND name = 'nodes_fts';");
    // IF NOT EXISTS, which tableSQL writes, is left out here because SQLite stores the declaration
    // without it. A missing table gives no row, and so false.
    static const std::string expected = canonical(std::string("CREATE VIRTUAL TABLE nodes_fts USING ") + kTableModule);
    return q && q.step() == SQLITE_ROW && canonical(q.text(0)) == expected;
}

const std::string& searchSQL() {
    static const std::string sql = searchStatement(false);
    return sql;
}

const std::string& searchInRepositorySQL() {
    static const std::string sql = searchStatement(true);
    return sql;
}

const HalfWeights kHalfWeights = halfWeightsOf();

// The fixed order lets the records of two reads be compared as one string.
const char* const kIndexStateSQL = "SELECT id, block FROM main.nodes_fts_data WHERE id IN (?1, ?2) ORDER BY id;";

std::optional<IndexState> indexState(sqlite3* db) {
    Query q(db, kIndexStateSQL);
    if (!q) return std::nullopt;
    return indexState(q.get());
}

std::optional<IndexState> indexState(sqlite3_stmt* statement) {
    // Left reset whatever happens: a statement stepped and not reset would keep its read open.
    struct Reset {
        sqlite3_stmt* statement;
        ~Reset() { sqlite3_reset(statement); }
    } reset{statement};
    sqlite3_bind_int64(statement, 1, kTotalsRecord);
    sqlite3_bind_int64(statement, 2, kStructureRecord);
    IndexState state;
    bool totals = false;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(statement, 0);
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(statement, 1));
        const size_t size = size_t(sqlite3_column_bytes(statement, 1));
        // Id and size go before the bytes so that the joined records stay unambiguous: a record 1
        // of three bytes adds "1:3:" and then those bytes.
        state.records += std::to_string(id) + ":" + std::to_string(size) + ":";
        if (blob) state.records.append(reinterpret_cast<const char*>(blob), size);
        if (id != kTotalsRecord) continue;
        // The number of rows, then the tokens of each column.
        uint64_t value = 0;
        size_t offset = readVarint(blob, size, value);
        if (offset == 0) return std::nullopt;
        state.rows = int64_t(value);
        // A record that ends after fewer columns is accepted, and the columns it lacks add nothing
        // to the tokens.
        for (int column = 0; column < kColumns && offset < size; ++column) {
            const size_t read = readVarint(blob + offset, size - offset, value);
            if (read == 0) return std::nullopt;
            offset += read;
            state.tokens += int64_t(value);
        }
        totals = true;
    }
    // Only the totals record is required; without the structure record, `records` is just shorter.
    if (rc != SQLITE_DONE || !totals) return std::nullopt;
    return state;
}

// With withinRead the caller already holds the transaction and ends it. Without it the connection
// must be in autocommit mode, as a transaction is opened and closed here. `state` is written only
// on success.
std::unique_ptr<LexicalIndex> loadIndex(sqlite3* db, const HalfWeights& weights, IndexState& state, bool withinRead) {
    if ((!withinRead && !sqlite3_get_autocommit(db)) || !declaredAsExpected(db)) return nullptr;
    // The instance form of the vocabulary lists one row for each occurrence. It is a temporary
    // table, so it stays on this connection for later loads and does not touch the store's file.
    if (sqlite3_exec(db,
                     "CREATE VIRTUAL TABLE IF NOT EXISTS temp.nodes_fts_occurrences "
                     "USING fts5vocab('main', 'nodes_fts', 'instance');",
                     nullptr, nullptr, nullptr) != SQLITE_OK)
        return nullptr;
    // One read transaction: every part comes from the same state of the file, whatever
    // another process writes meanwhile.
    if (!withinRead && sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) != SQLITE_OK) return nullptr;
    auto index = std::make_unique<LexicalIndex>(halvesByColumn(weights));
    const std::optional<IndexState> read = indexState(db);
    // The order counts: readRows fills the index before readTerms names those rows, and the row
    // count is compared before the longer read of the terms. A table without rows gives null too.
    const bool whole = read && read->rows > 0 && readRows(db, *index) && int64_t(index->rowCount()) == read->rows &&
                       readTerms(db, *index);
    if (!withinRead) {
        sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        // A commit that fails can leave the transaction open, which would keep the read and make
        // the next load here refuse; the rollback ends it.
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    }
    if (!whole) return nullptr;
    index->finish(read->rows, read->tokens);
    state = *read;
    return index;
}

// One list of terms for each token, in order: "running" gives run, "a-b" gives a and b, and
// punctuation alone gives an empty list. One token that cannot be handled refuses them all.
std::optional<std::vector<std::vector<std::string>>> phraseTerms(sqlite3* db, const std::vector<std::string>& tokens) {
    Tokenizer tokenizer(db);
    if (!tokenizer) return std::nullopt;
    std::vector<std::vector<std::string>> phrases;
    for (const std::string& token : tokens) {
        std::vector<std::string> made;
        bool colocated = false;
        bool empty = false;
        // A phrase of one long term is cut short by the query parser: not made here.
        if (token.size() >= 1000 ||
            !tokenizer.tokenize(FTS5_TOKENIZE_QUERY | FTS5_TOKENIZE_PREFIX, token,
                                [&](int flags, std::string_view term) {
                                    // A colocated term shares the position of the one before it,
                                    // which a plain sequence of terms cannot express.
                                    if (flags & FTS5_TOKEN_COLOCATED) colocated = true;
                                    if (term.empty()) empty = true;
                                    made.emplace_back(term);
                                }) ||
            colocated || empty)
            return std::nullopt;
        phrases.push_back(std::move(made));
    }
    return phrases;
}

// The columns come in the table's order, so a result column's number is also its number in
// kColumnWeights; updateIndex relies on this.
std::string contentColumnList() {
    std::string list;
    for (int c = 0; c < kColumns; ++c) list += (c == 0 ? "c" : ", c") + std::to_string(c);
    return list;
}

// Each row is taken out of the index and, if the table still holds it, put back from its content.
// The lists must name every changed row, deleted ones by rowid, since their content can no longer
// be found by node id. After nullopt the index may be partly changed, and so is no longer a copy
// of one state.
std::optional<IndexState> updateIndex(sqlite3* db, LexicalIndex& index, const std::vector<int64_t>& written,
                                      const std::vector<std::string>& nodeIds) {
    std::vector<int64_t> rowids = written;
    if (!nodeIds.empty()) {
        Query rowsOfNode(db, "SELECT id FROM main.nodes_fts_content WHERE c0 = ?;");
        if (!rowsOfNode) return std::nullopt;
        for (const std::string& id : nodeIds) {
            // SQLite refuses to bind a statement that was stepped and not reset.
            sqlite3_reset(rowsOfNode.get());
            sqlite3_bind_text(rowsOfNode.get(), 1, id.data(), int(id.size()), SQLITE_TRANSIENT);
            int rc;
            while ((rc = rowsOfNode.step()) == SQLITE_ROW) rowids.push_back(sqlite3_column_int64(rowsOfNode.get(), 0));
            if (rc != SQLITE_DONE) return std::nullopt;
        }
        // A row may be named both by its rowid and by its node id; this leaves it once.
        std::sort(rowids.begin(), rowids.end());
        rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
    }
    Tokenizer tokenizer(db);
    if (!tokenizer) return std::nullopt;
    static const std::string kContentSQL = "SELECT " + contentColumnList() +
                                           " FROM main.nodes_fts_content WHERE id = ?;";
    Query content(db, kContentSQL.c_str());
    Query sizes(db, "SELECT sz FROM main.nodes_fts_docsize WHERE id = ?;");
    if (!content || !sizes) return std::nullopt;
    for (const int64_t rowid : rowids) {
        // Removal comes first whatever happened to the row: a deleted one then needs nothing more,
        // and a changed one is not held twice.
        index.removeRow(rowid);
        sqlite3_reset(content.get());
        sqlite3_bind_int64(content.get(), 1, rowid);
        const int rc = content.step();
        if (rc == SQLITE_DONE) continue; // deleted
        if (rc != SQLITE_ROW || sqlite3_column_type(content.get(), 0) != SQLITE_TEXT) return std::nullopt;
        sqlite3_reset(sizes.get());
        sqlite3_bind_int64(sizes.get(), 1, rowid);
        if (sizes.step() != SQLITE_ROW) return std::nullopt;
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(sizes.get(), 0));
        const size_t size = size_t(sqlite3_column_bytes(sizes.get(), 0));
        // The map gathers the places of a term across columns and yields the terms in ascending
        // byte order.
        std::map<std::string, std::vector<uint64_t>> places;
        int64_t tokens = 0;
        size_t offset = 0;
        for (int column = 0; column < kColumns; ++column) {
            uint64_t expected = 0;
            const size_t read = offset < size ? readVarint(blob + offset, size - offset, expected) : 0;
            if (read == 0) return std::nullopt;
            offset += read;
            uint64_t count = 0;
            // The node id (column 0) and NULL texts are not tokenized: their count stays 0, and
            // the size record must say 0 as well.
            if (column > 0 && sqlite3_column_type(content.get(), column) != SQLITE_NULL) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(content.get(), column));
                const size_t bytes = size_t(sqlite3_column_bytes(content.get(), column));
                const bool searched = index.searches(uint32_t(column));
                // Every token counts one position but a colocated one; each is an occurrence.
                const bool ok = tokenizer.tokenize(FTS5_TOKENIZE_DOCUMENT, std::string_view(text ? text : "", bytes),
                                                   [&](int flags, std::string_view token) {
                                                       // Tokens a, b and a colocated c give counts 1, 2, 2,
                                                       // so c takes position 1 beside b. A colocated token
                                                       // at the very start still counts, or count - 1 below
                                                       // would wrap around.
                                                       if (!(flags & FTS5_TOKEN_COLOCATED) || count == 0) ++count;
                                                       if (token.size() > kMaxTokenBytes)
                                                           token = token.substr(0, kMaxTokenBytes);
                                                       // Tokens of a column that is not searched still
                                                       // count towards the row's length, but leave no
                                                       // places.
                                                       if (searched)
                                                           places[std::string(token)].push_back(LexicalIndex::placeOf(
                                                               uint32_t(column), uint32_t(count - 1)));
                                                   });
                if (!ok) return std::nullopt;
            }
            // A different count means that the text was split in another way than when the table
            // indexed it, or that text and sizes do not belong together.
            if (count != expected) return std::nullopt;
            tokens += int64_t(uint32_t(count));
        }
        if (offset != size) return std::nullopt;
        const std::vector<std::pair<std::string, std::vector<uint64_t>>> termPlaces(places.begin(), places.end());
        if (!index.addLateRow(rowid, content.text(0), tokens, termPlaces)) return std::nullopt;
    }
    // The state is read after the rows, and its totals must equal the index's own: a changed row
    // missing from the lists shows here when it moved the number of rows or tokens.
    std::optional<IndexState> state = indexState(db);
    if (!state || state->rows != index.totalRows() || state->tokens != index.totalTokens()) return std::nullopt;
    return state;
}

// One flag for each row of the index, by row number: 1 where the row's node belongs to the
// repository.
std::optional<std::vector<char>> repositoryRows(sqlite3* db, const LexicalIndex& index, const std::string& repoId) {
    Query q(db, "SELECT id FROM main.nodes WHERE repo_id = ?;");
    if (!q) return std::nullopt;
    sqlite3_bind_text(q.get(), 1, repoId.data(), int(repoId.size()), SQLITE_TRANSIENT);
    // A deque does not move its elements as it grows. In a vector, short strings that keep their
    // characters inside the object would move, and the views would dangle.
    std::deque<std::string> read; // what `ids` views
    std::unordered_set<std::string_view> ids;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        if (sqlite3_column_type(q.get(), 0) != SQLITE_TEXT) return std::nullopt;
        ids.insert(read.emplace_back(q.text(0)));
    }
    if (rc != SQLITE_DONE) return std::nullopt;
    std::vector<char> rows(index.rowCount(), 0);
    // A row whose node id is not among the repository's gets 0, whether the node lies elsewhere or
    // no longer exists.
    for (size_t row = 0; row < rows.size(); ++row) rows[row] = ids.count(index.nodeId(row)) ? 1 : 0;
    return rows;
}

} // namespace zavri::FullText
