// The full-text table read into memory gives what the full-text statement gives: the
// same rows in the same order with the same scores, bit for bit, for the whole store
// and within a repository, with ties past the row limit, shared prefixes, stemming,
// non-ASCII words and deleted rows, and for words the table's tokenizer parts into a
// phrase of several terms (snake_case identifiers and the like), also with rows
// rewritten since it was read and when taken from a prepared file; a table declared otherwise, when the store opens or
// anew behind its back, is not read; and a
// store searching in memory answers like a fresh handle after the full-text table
// alone is written behind its back, also when its totals stay as they were.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RawDB.hpp"
#include "TempDir.hpp"
#include "Common/FlatFile.hpp"
#include "DirozIzoz/HybridRetrieval.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "FullTextCopy/FullTextIndex.hpp"

using namespace zavri;
using zavri::Testing::RawDB;
using zavri::Testing::TempDir;

namespace {

// The statements and weights the store searches with.
const char* const kStatement = FullText::searchSQL().c_str();
const char* const kStatementInRepository = FullText::searchInRepositorySQL().c_str();
const FullText::HalfWeights& kHalfWeights = FullText::kHalfWeights;

// Words sharing prefixes and stems, short and long ones, non-ASCII ones and joined ones.
const std::vector<std::string> kWords = {"config",
                                         "configuration",
                                         "configure",
                                         "conf",
                                         "connection",
                                         "connected",
                                         "connecting",
                                         "connects",
                                         "retry",
                                         "retries",
                                         "retried",
                                         "server",
                                         "servers",
                                         "serving",
                                         "http",
                                         "https",
                                         "the",
                                         "then",
                                         "there",
                                         "how",
                                         "does",
                                         "doe",
                                         "loader",
                                         "loading",
                                         "naïve",
                                         "façade",
                                         "Ünïcode",
                                         "straße",
                                         "日本語",
                                         "x1",
                                         "42",
                                         "a",
                                         "retryHTTPServer",
                                         "snake_case",
                                         "dash-ed",
                                         "it's",
                                         "superlongidentifierwithoutanybreaksatall"};

// Random text drawn from kWords with a fixed seed, so a run repeats the one before it under the
// same standard library. The draws share one generator: adding, removing or reordering a call
// changes the text of the rows and queries that follow it in the test.
class Words {
public:
    explicit Words(uint32_t seed) : random_(seed) {}
    // Gives a number from 0 to n - 1, so pick(8) gives 0 to 7. n must be at least 1: for 0 the
    // unsigned n - 1 wraps round to the largest size_t, and the result would no longer be a usable
    // index.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }
    std::string words(size_t count) {
        std::string text;
        // Words are parted by a space, or by a comma and a space when pick(4) gives 0, about one
        // time in four, so the tokenizer meets punctuation too. The first word takes no separator
        // and no draw for one; a count of 0 gives the empty string.
        for (size_t i = 0; i < count; ++i) text += (i ? (pick(4) ? " " : ", ") : "") + kWords[pick(kWords.size())];
        return text;
    }

private:
    std::mt19937 random_;
};

// Fills a node so that its id, repository and three texts are what tells it from the others.
// Layer, kind, status and both times are the same for every node made here, so they cannot be what
// sets two of them apart in a ranking.
MemoryNode node(const std::string& id, const std::string& repo, std::string label, std::string summary,
                std::string content) {
    MemoryNode n;
    n.id = id;
    n.label = std::move(label);
    n.layer = MemoryLayer::l2;
    n.kind = "module";
    n.repoId = repo;
    n.path = "src/" + id + ".cpp";
    n.summary = std::move(summary);
    n.content = std::move(content);
    n.status = MemoryStatus::recorded;
    n.createdAt = 1000;
    n.updatedAt = 1000;
    return n;
}

// Rows as "node id score" lines, the score written exactly.
using Rows = std::vector<std::string>;

// "%a" writes a double in hexadecimal with no rounding, so two lines compare equal when node and
// score agree to the last bit. A decimal format of fixed precision could hide a small difference.
// The 64 characters hold the longest such number with room to spare.
std::string row(std::string_view id, double score) {
    char number[64];
    std::snprintf(number, sizeof number, "%a", score);
    return std::string(id) + " " + number;
}

// The expected side of the comparisons: runs the store's own search statement on this connection
// and keeps its rows in the order SQLite gives them. Parameter 1 is the match expression;
// parameter 2, the repository, is bound just for the statement that has it.
Rows statementRows(sqlite3* db, const std::string& match, const std::optional<std::string>& repo) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, repo ? kStatementInRepository : kStatement, -1, &statement, nullptr), SQLITE_OK);
    sqlite3_bind_text(statement, 1, match.c_str(), -1, SQLITE_TRANSIENT);
    if (repo) sqlite3_bind_text(statement, 2, repo->c_str(), -1, SQLITE_TRANSIENT);
    Rows rows;
    // SQLite's text pointer holds until the next step of the statement, so row() copies the id
    // into a string of its own before the loop steps again.
    while (sqlite3_step(statement) == SQLITE_ROW)
        rows.push_back(
            row(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), sqlite3_column_double(statement, 1)));
    sqlite3_finalize(statement);
    return rows;
}

// The index's rows for a query, as statementRows gives the statement's.
Rows indexRows(sqlite3* db, const HybridRetrieval::Detail::LexicalIndex& index, const std::string& text,
               const std::optional<std::string>& repo) {
    // The text goes through the same token extraction as the store's queries, and phraseTerms then
    // uses the connection to part each token into terms. A word such as max_retries becomes a
    // phrase of two terms, which the index must find next to each other.
    const auto phrases = FullText::phraseTerms(db, HybridRetrieval::extractQueryTokens(text));
    EXPECT_TRUE(phrases) << text;
    if (!phrases) return {};
    // Without a repository there is no filter and the search gets a null pointer, which means the
    // whole store. With one, repositoryRows must give a value, even when the repository holds no
    // rows; the check below tells that apart from a failed read.
    const std::optional<std::vector<char>> allowed = repo ? FullText::repositoryRows(db, index, *repo) : std::nullopt;
    EXPECT_EQ(bool(allowed), bool(repo));
    Rows rows;
    // Takes the same row limit as the statement, so both sides cut their results at the same place
    // and ties at the cut must fall the same way.
    for (const auto& m : index.search(*phrases, allowed ? &*allowed : nullptr, FullText::kSearchRows))
        rows.push_back(row(index.nodeId(m.row), m.score));
    return rows;
}

// A plain SQLite connection of the test's own, beside the one the store holds, closed when it
// leaves scope. What it reads is what has been committed to the file.
class Connection {
public:
    explicit Connection(const std::string& path) {
        // Opened without SQLITE_OPEN_CREATE, so the database file has to exist already: the tests
        // construct the store, which makes the file, before they construct a Connection.
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    }
    // sqlite3_close_v2 does nothing for a null handle, and when statements are still open it puts
    // off the closing until the last of them is finalized.
    ~Connection() { sqlite3_close_v2(db_); }
    sqlite3* get() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

} // namespace

// Builds a store with ties, rewritten rows and deleted rows, reads its full-text table into an
// index once, then runs many queries through both the index and the SQL statement. The index is
// not brought up to date here, so every write has to come before loadIndex.
TEST(FullTextIndex, SearchesLikeTheStatement) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    Words w(7);
    // Nodes in three repositories; 230 of them alike, so that equal scores reach past the
    // row limit; rewritten and removed nodes leave deleted rows in the index.
    const char* const repos[] = {"repo-a", "repo-b", "workspace"};
    // Labels get 1 to 3 words, summaries 0 to 7 and contents 0 to 59, so empty columns and rows of
    // very different length occur. Length matters because bm25 weighs a match by how long its row
    // is.
    for (int i = 0; i < 400; ++i) {
        store.upsertNode(node("n" + std::to_string(i), repos[w.pick(3)], w.words(1 + w.pick(3)), w.words(w.pick(8)),
                              w.words(w.pick(60))));
    }
    // The ids differ but the texts and the number of words do not, so these rows score alike. 230
    // is more than the limit of 200 in the whole store, while i % 3 leaves 77 of them in repo-b,
    // which the limit does not cut.
    for (int i = 0; i < 230; ++i) {
        store.upsertNode(node("same" + std::to_string(i), repos[i % 3], "retry config", "", "how the server retries"));
    }
    // The ids fall among n0 to n399, which exist already, so these calls replace nodes instead of
    // adding them, and the old text must no longer be found.
    for (int i = 0; i < 60; ++i) {
        store.upsertNode(
            node("n" + std::to_string(w.pick(400)), repos[w.pick(3)], w.words(2), w.words(3), w.words(20)));
    }
    RawDB raw(dir / "memory.sqlite");
    std::vector<int64_t> rowids;
    for (const auto& r : raw.rows("SELECT rowid FROM nodes_fts WHERE node_id IN ('case9', 'n7');"))
        rowids.push_back(std::stoll(r[0]));
    // The nodes and their full-text rows are removed together, which keeps the two tables in step
    // for the repository search, where rows are picked by the repository of their node.
    raw.exec(
        "DELETE FROM nodes WHERE id IN ('n3', 'n5', 'n8');"
        "DELETE FROM nodes_fts WHERE node_id IN ('n3', 'n5', 'n8');");

    Connection connection(path);
    FullText::IndexState state;
    const auto index = FullText::loadIndex(connection.get(), kHalfWeights, state);
    ASSERT_TRUE(index);
    // The index must hold one row for each row now in the table, so deleted and replaced rows are
    // not counted. The state that loadIndex filled in must also equal one read afresh, since
    // nothing was written in between.
    EXPECT_EQ(int64_t(index->rowCount()), raw.scalar("SELECT COUNT(*) FROM nodes_fts;"));
    EXPECT_EQ(FullText::indexState(connection.get())->records, state.records);

    std::vector<std::string> queries = {"How does the config loader retry the HTTP server connection?",
                                        "retry config",
                                        "naïve façade ünïcode straße",
                                        "日本語",
                                        "conf",
                                        "x1 42",
                                        "zzz nothing matches"};
    for (int i = 0; i < 150; ++i) queries.push_back(w.words(1 + w.pick(5)));
    // Words joined by underscores: phrases of several terms ("retry_config" stands in the
    // 230 rows alike, past the row limit).
    queries.push_back("retry_config");
    // Each of these holds a joined word of two or three parts, such as retry_config, after 0 to 2
    // plain words. Some of the parts, dash-ed or it's for example, are themselves split by the
    // tokenizer, which makes the phrase longer still.
    for (int i = 0; i < 60; ++i) {
        std::string joined = w.words(1) + "_" + w.words(1) + (w.pick(2) ? "_" + w.words(1) : "");
        queries.push_back(w.words(w.pick(3)) + " " + joined);
    }
    size_t compared = 0;
    size_t tied = 0;
    for (const std::string& text : queries) {
        // No match expression means the text has nothing to search for, so there is no statement
        // to compare with. The count checked after the loop keeps such skips from emptying the
        // test.
        const std::optional<std::string> match = HybridRetrieval::ftsMatchExpression(text);
        if (!match) continue;
        const auto terms = FullText::phraseTerms(connection.get(), HybridRetrieval::extractQueryTokens(text));
        ASSERT_TRUE(terms) << text;
        ++compared;
        // The three scopes are the whole store, a repository with rows and one that no node
        // belongs to. In the last, both sides must come out empty, which shows that an empty
        // filter is not taken for no filter.
        for (const std::optional<std::string>& repo :
             {std::optional<std::string>(), std::optional<std::string>("repo-b"),
              std::optional<std::string>("nowhere")}) {
            const std::optional<std::vector<char>> allowed =
                repo ? FullText::repositoryRows(connection.get(), *index, *repo) : std::nullopt;
            if (repo) {
                ASSERT_TRUE(allowed);
            }
            Rows found;
            for (const auto& m : index->search(*terms, repo ? &*allowed : nullptr, 200))
                found.push_back(row(index->nodeId(m.row), m.score));
            const Rows expected = statementRows(connection.get(), *match, repo);
            // Both sides are lists in result order, so this compares ids, exact scores and the
            // order of ties at once. The first difference ends the test, as one cause would
            // otherwise be reported for many queries.
            ASSERT_EQ(found, expected) << text << " in " << repo.value_or("the store");
            // The part of a line from its first space on is the score, since the ids here have no
            // spaces. With rows in score order, equal first and last scores in a full 200 mean
            // that they all tie, and the tie order alone decides which rows are kept. The size is
            // tested first, so front() is not called on an empty list.
            if (expected.size() == 200 && expected.front().substr(expected.front().find(' ')) ==
                                              expected.back().substr(expected.back().find(' ')))
                ++tied;
        }
    }
    // There are 7 + 150 + 1 + 60 = 218 queries, so at most 17 of them may be skipped for want of a
    // match expression.
    EXPECT_GT(compared, 200u);
    EXPECT_GT(tied, 0u); // the limit cut through equal scores at least once
}

// Checks phrases against the statement on two copies of the index, one read from the table and one
// taken from a file, first as read and then after both are told of the same changes. The rows
// place the terms next to each other, apart, in reverse order or across a column boundary.
TEST(FullTextIndex, PhrasesOfSeveralTermsSearchLikeTheStatement) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    // Rows made for the cases below (label, summary, content), among others of random words
    // that share their terms.
    const std::vector<std::vector<std::string>> rows = {
        {"max_retries", "how max retries are configured",
         "max_retries = 3\nfor i in range(max_retries): retry(max_retries_total)"},
        {"max retries", "the max of all retries", "retries first, max after"}, // next to each other in one column only
        {"something max", "retries later", "none here"},                       // only across a column boundary
        {"the retries", "max", "the max, and then retries"},                   // in the row, never next to each other
        {"class Widget", "__init__ sets a__b", "def __init__(self):\n    self.a__b = _private_name\n"},
        {"codec", "utf8_decode of v2_api", "utf8 decoder, UTF8_DECODES, v2 apis and v2_api_key"},
        {"na\u00efve_fa\u00e7ade", "stra\u00dfe_gr\u00f6\u00dfe", "NA\u00cfVE FA\u00c7ADES \u65e5\u672c_\u8a9e"},
        {"\u0939\u093f\u0928\u094d\u0926\u0940", "cafe\u0301_menu",
         "caf\u00e9 menu \u0939\u093f\u0928\u094d\u0926\u0940 text"},
        {"retry configuration", "retry config and retry confirm", "retry conf, retry confusing, retry_configured"},
        {"configuration retry", "get_max_retries", "get max retries; get the max retries; get max retry"},
        {"rewind_body", "seeks the request body", "def rewind_body(body): body.seek(0)"},
    };
    // Odd cases go to repo-a and even ones to repo-b, so the runs limited to repo-a must leave out
    // about half of the matching rows.
    for (size_t i = 0; i < rows.size(); ++i)
        store.upsertNode(
            node("case" + std::to_string(i), i % 2 ? "repo-a" : "repo-b", rows[i][0], rows[i][1], rows[i][2]));
    // A phrase standing many times in one long column (places far apart and many to a column).
    std::string longContent;
    // Gives 30 times max_retries, with 99 * 3 = 297 filler words between one and the next, about
    // 8970 terms in one column. "filler" stands there 2970 times, far more than the 255 a byte can
    // count, which the last two cases rely on.
    for (int i = 0; i < 3000; ++i) longContent += i % 100 == 0 ? "max_retries " : "filler words here ";
    store.upsertNode(node("long", "repo-a", "long", "max retries", longContent));
    Words w(3);
    // The plain words "max retries" stand next to each other in each of these rows, so a query for
    // max_retries has many matches beyond the handmade ones, with scores that depend on the random
    // text around them.
    for (int i = 0; i < 150; ++i)
        store.upsertNode(node("n" + std::to_string(i), i % 2 ? "repo-a" : "repo-b", w.words(2), w.words(4),
                              w.words(30) + " max retries get_max " + w.words(5)));

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a snake_case identifier", "where is max_retries configured"},
        {"leading and trailing underscores", "__init__"},
        {"doubled underscores", "a__b"},
        {"a leading underscore", "_private_name"},
        {"a word of underscores alone matches nothing", "__ max"},
        {"digits", "utf8_decode v2_api"},
        {"non-ASCII letters", "na\u00efve_fa\u00e7ade stra\u00dfe_gr\u00f6\u00dfe \u65e5\u672c_\u8a9e"},
        {"marks", "\u0939\u093f\u0928\u094d\u0926\u0940 cafe\u0301_menu"},
        {"a last term that begins several terms", "retry_conf"},
        {"three terms", "get_max_retries"},
        {"the first terms are not prefixes", "conf_retry max_retri"},
        {"next to each other in one column, apart in another", "max_retries"},
        {"twice in one row, and across a column boundary only", "max_retries_total something_max"},
        {"with phrases of one term", "How does rewind_body seek the request body"},
        {"a phrase that stands nowhere", "retries_max zzz_yyy"},
        {"a term weighing more than a byte holds in one row", "filler here"},
        {"a phrase of such terms", "filler_words_here"},
    };
    Connection connection(path);
    FullText::IndexState state;
    const auto index = FullText::loadIndex(connection.get(), kHalfWeights, state);
    ASSERT_TRUE(index);

    // The same index taken from a prepared file.
    FlatFile::Writer out;
    ASSERT_TRUE(index->save(out));
    std::string error;
    const std::string file = (dir / "copy").string();
    ASSERT_TRUE(out.write(file, file + ".tmp", 0600, FlatFile::Origin{"test", {1, 2, 3}}, error)) << error;
    const auto mapping = FlatFile::Mapping::open(file, "test", error);
    ASSERT_TRUE(mapping) << error;
    // Declared after the mapping, so it is destroyed before it; keep this order, as the index is
    // built from the mapped file.
    HybridRetrieval::Detail::LexicalIndex fromFile(*mapping);

    // Runs each case in both scopes and holds both copies of the index to the statement. The
    // statement reads the table as it is at the time of the call, so the same lambda serves before
    // and after the rows are rewritten. An ASSERT inside it leaves the lambda, not the test.
    const auto compareAll = [&](const std::string& when) {
        for (const auto& [name, text] : cases) {
            const std::optional<std::string> match = HybridRetrieval::ftsMatchExpression(text);
            ASSERT_TRUE(match) << name;
            for (const std::optional<std::string>& repo :
                 {std::optional<std::string>(), std::optional<std::string>("repo-a")}) {
                const Rows expected = statementRows(connection.get(), *match, repo);
                const std::string where = when + ", " + name + ": " + text + " in " + repo.value_or("the store");
                EXPECT_EQ(indexRows(connection.get(), *index, text, repo), expected) << where;
                EXPECT_EQ(indexRows(connection.get(), fromFile, text, repo), expected) << where << " (from the file)";
            }
        }
    };
    compareAll("as read");

    // Rows rewritten and deleted since the index was read, brought in as the store brings the
    // record of changes in: the phrases then stand elsewhere.
    RawDB raw(dir / "memory.sqlite");
    std::vector<int64_t> rowids;
    // Read before the deletes below: once the rows are gone, their rowids can no longer be looked
    // up by node id, and updateIndex needs them to know which rows to drop.
    for (const auto& r : raw.rows("SELECT rowid FROM nodes_fts WHERE node_id IN ('case9', 'n7');"))
        rowids.push_back(std::stoll(r[0]));
    raw.exec(
        "UPDATE nodes_fts SET content = 'retries max_retries max' WHERE node_id = 'case1';"
        "UPDATE nodes_fts SET label = 'max', summary = 'retries' WHERE node_id = 'case0';"
        "UPDATE nodes_fts SET summary = 'retry confusion get max retries' WHERE node_id = 'n4';"
        "DELETE FROM nodes_fts WHERE node_id IN ('case9', 'n7');"
        "INSERT INTO nodes_fts (node_id, label, summary, content, path, kind) VALUES "
        "('late', 'utf8_decode', 'a__b max_retries', '__init__ rewind_body max retries', 'src/late.py', 'module');");
    // Rows that still exist are named by node id: three rewritten in place and one inserted. The
    // two deleted rows are known by their rowids alone.
    const std::vector<std::string> written = {"case1", "case0", "n4", "late"};
    // The highest rowid now belongs to 'late', since a new row is numbered above those present and
    // an UPDATE keeps the rowid. With case9 and n7 that makes three, which also shows that each of
    // those two had exactly one row.
    for (const auto& r : raw.rows("SELECT MAX(rowid) FROM nodes_fts;")) rowids.push_back(std::stoll(r[0]));
    ASSERT_EQ(rowids.size(), 3u);
    // The two copies are separate objects, so each has to be given the changes; otherwise its
    // phrases would still stand where they stood when the table was read.
    ASSERT_TRUE(FullText::updateIndex(connection.get(), *index, rowids, written));
    ASSERT_TRUE(FullText::updateIndex(connection.get(), fromFile, rowids, written));
    compareAll("after rows were rewritten");
}

// A table made without the porter tokenizer is there before the store opens. The loader must
// refuse it, and the store must go on answering by the table's own rules however often it is
// asked.
TEST(FullTextIndex, TableDeclaredOtherwiseIsNotRead) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    {
        RawDB raw(dir / "memory.sqlite");
        // The inner block closes this connection before the store opens, so the store finds the
        // table already there.
        raw.exec("CREATE VIRTUAL TABLE nodes_fts USING fts5(node_id UNINDEXED, label, summary, content, path, kind);");
    }
    VirerIruzorav store(path);
    store.upsertNode(node("n1", "repo-a", "retries", "config", "connection"));
    store.upsertNode(node("n2", "repo-a", "retry", "config", "server"));

    Connection connection(path);
    FullText::IndexState state;
    EXPECT_FALSE(FullText::loadIndex(connection.get(), kHalfWeights, state));
    // Stemmed here, but not by that table: the store still answers as the table does.
    for (int i = 0; i < 40; ++i) {
        // Forty rounds give the store ample occasion to turn to searching in memory, as it does
        // for a table it can read. Here the scores must stay those of the table in every round.
        const QueryResponse response = store.query("retry", 600, false, std::nullopt, "t");
        ASSERT_EQ(response.hits.size(), 2u);
        for (const QueryHit& hit : response.hits) {
            // Without stemming "retry" does not match "retries", not even as a prefix, because the
            // words part at the fifth letter. So n1 is a hit with no full-text score, while n2
            // holds the word itself. With stemming both would score.
            if (hit.node.id == "n1") {
                EXPECT_EQ(hit.bm25Score, 0) << i;
            } else {
                EXPECT_GT(hit.bm25Score, 0) << i;
            }
        }
    }
}

// Letter case and white space in the declaration must make no difference. A missing porter
// tokenizer, an additional column or an indexed node_id must each count as another table, since
// the index would then not give what the statement gives.
TEST(FullTextIndex, TheDeclarationIsComparedWhateverItsLayout) {
    const std::vector<std::pair<std::string, bool>> declarations = {
        {"fts5(node_id UNINDEXED, label, summary, content, path, kind, tokenize = 'porter unicode61')", true},
        {"FTS5(\n  node_id unindexed,\n  label, summary, content, path, kind,\n  TOKENIZE='porter unicode61'\n)", true},
        {"fts5(node_id UNINDEXED, label, summary, content, path, kind, tokenize = 'unicode61')", false},
        {"fts5(node_id UNINDEXED, label, summary, content, path, kind)", false},
        {"fts5(node_id UNINDEXED, label, summary, content, path, kind, extra, tokenize = 'porter unicode61')", false},
        {"fts5(node_id, label, summary, content, path, kind, tokenize = 'porter unicode61')", false},
    };
    for (const auto& [declaration, expected] : declarations) {
        TempDir dir;
        {
            RawDB raw(dir / "memory.sqlite");
            raw.exec("CREATE VIRTUAL TABLE nodes_fts USING " + declaration + ";");
        }
        VirerIruzorav store((dir / "memory.sqlite").string());
        Connection connection((dir / "memory.sqlite").string());
        // Asked after the store has opened the file, so a false here also shows that the store
        // left the differing table as it was declared.
        EXPECT_EQ(FullText::declaredAsExpected(connection.get()), expected) << declaration;
    }
}

// The store has the table in memory when another connection drops it and makes one with the same
// columns but no stemming. From then on its answers must be those of a handle that has never seen
// the old table.
TEST(FullTextIndex, ATableDeclaredAnewBehindTheStoresBackIsNoLongerMirrored) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    Words w(5);
    for (int i = 0; i < 60; ++i)
        store.upsertNode(node("n" + std::to_string(i), "repo-a", w.words(2), w.words(4), w.words(20)));
    const std::string text = "retries configuration";
    for (int i = 0; i < 40; ++i) store.query(text, 600, false, std::nullopt, "test"); // searched in memory by now

    // Declared anew without stemming, its rows written again, by a plain connection.
    RawDB raw(dir / "memory.sqlite");
    std::vector<int64_t> rowids;
    for (const auto& r : raw.rows("SELECT rowid FROM nodes_fts WHERE node_id IN ('case9', 'n7');"))
        rowids.push_back(std::stoll(r[0]));
    // The rows are copied in the order of the nodes' rowids, so the new full-text rows keep that
    // order among themselves.
    raw.exec(
        "DROP TABLE nodes_fts;"
        "CREATE VIRTUAL TABLE nodes_fts USING fts5(node_id UNINDEXED, label, summary, content, path, kind);"
        "INSERT INTO nodes_fts (node_id, label, summary, content, path, kind) "
        "SELECT id, label, summary, content, path, kind FROM nodes ORDER BY rowid;");
    for (int i = 0; i < 40; ++i) {
        const QueryResponse kept = store.query(text, 600, false, std::nullopt, "test");
        // A handle opened for this one query and closed at the end of the statement. It carries
        // nothing over from earlier rounds, so it serves as the reference.
        const QueryResponse fresh = VirerIruzorav(path).query(text, 600, false, std::nullopt, "test");
        // Ends the test when the counts differ, as the loop below uses one index for both lists.
        ASSERT_EQ(kept.hits.size(), fresh.hits.size()) << i;
        for (size_t k = 0; k < kept.hits.size(); ++k) {
            EXPECT_EQ(kept.hits[k].node.id, fresh.hits[k].node.id) << i;
            EXPECT_EQ(kept.hits[k].bm25Score, fresh.hits[k].bm25Score) << i;
        }
    }
}

// Keeps one store open while another connection changes the full-text table or the graph, and
// after each change compares its answers with those of a handle opened just then. It covers
// changes that the store could miss if it watched one kind of sign alone.
TEST(FullTextIndex, StoreAnswersLikeAFreshHandleAfterTheTableAloneChanges) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav store(path);
    store.seedDefaultMemoriesIfEmpty();
    Words w(11);
    for (int i = 0; i < 120; ++i)
        store.upsertNode(
            node("n" + std::to_string(i), i % 2 ? "repo-a" : "repo-b", w.words(2), w.words(4), w.words(30)));
    RawDB raw(dir / "memory.sqlite");

    // Written to the full-text table alone: a delete of its rows (and so an update) moves the
    // graph stamp, an insert or a merge of its segments only the table's state.
    const std::vector<std::pair<std::string, std::string>> changes = {
        {"a row added",
         "INSERT INTO nodes_fts (node_id, label, summary, content, path, kind) "
         "VALUES ('n7', 'retry retry', 'config', 'server connection', 'src/x', 'module');"},
        {"a row removed", "DELETE FROM nodes_fts WHERE node_id = 'n9';"},
        {"segments merged", "INSERT INTO nodes_fts(nodes_fts) VALUES('optimize');"},
        {"a row changed", "UPDATE nodes_fts SET content = 'how does the loader retry' WHERE node_id = 'n12';"},
        {"a write rolled back", "BEGIN; DELETE FROM nodes_fts WHERE node_id = 'n14'; ROLLBACK;"},
    };
    const std::vector<std::string> texts = {"How does the config loader retry the HTTP server connection?",
                                            "naïve façade", "retry", "the storage engine"};
    // Asks each text in the whole store and in repo-a. Scores are compared with no tolerance, and
    // the assembled context as well, so a difference that leaves the order of hits alone still
    // shows.
    auto compare = [&](const std::string& when) {
        for (const std::string& text : texts) {
            for (const std::optional<std::string>& scope :
                 {std::optional<std::string>(), std::optional<std::string>("repo-a")}) {
                const QueryResponse kept = store.query(text, 600, false, scope, "test");
                const QueryResponse fresh = VirerIruzorav(path).query(text, 600, false, scope, "test");
                ASSERT_EQ(kept.hits.size(), fresh.hits.size()) << when << ": " << text;
                for (size_t i = 0; i < kept.hits.size(); ++i) {
                    EXPECT_EQ(kept.hits[i].node.id, fresh.hits[i].node.id) << when << ": " << text;
                    EXPECT_EQ(kept.hits[i].bm25Score, fresh.hits[i].bm25Score) << when << ": " << text;
                    EXPECT_EQ(kept.hits[i].rrfScore, fresh.hits[i].rrfScore) << when << ": " << text;
                }
                EXPECT_EQ(kept.assembledContext, fresh.assembledContext) << when << ": " << text;
            }
        }
    };
    // Enough queries on an unchanged graph for the store to search in memory.
    for (int i = 0; i < 30; ++i) compare("unchanged, round " + std::to_string(i));
    // The changes pile up on one store, in this order. After the first, n7 has two full-text rows,
    // its own and the added one. The write rolled back must change nothing, though it took place
    // on another connection.
    for (const auto& [name, sql] : changes) {
        raw.exec(sql);
        // The first comparison comes straight after the write, when a copy in memory would be out
        // of date. The ten rounds after it cover the store's later answers, when it may have read
        // the table into memory again.
        compare(name);
        for (int i = 0; i < 10; ++i) compare(name + ", round " + std::to_string(i));
    }
    // And through the graph: an edge, a node written by the store, one moved to another
    // repository by a plain connection.
    raw.exec("INSERT INTO edges (id, source, target, kind, weight) VALUES ('e1', 'n1', 'n2', 'calls', 1.0);");
    for (int i = 0; i < 10; ++i) compare("an edge written, round " + std::to_string(i));
    // n20 exists already, as an even number in repo-b, so this rewrites its texts and leaves it in
    // its repository. The update further down then moves it into repo-a.
    store.upsertNode(node("n20", "repo-b", "retry loader", "config", "how does the server connection retry"));
    for (int i = 0; i < 10; ++i) compare("a node written, round " + std::to_string(i));
    raw.exec("UPDATE nodes SET repo_id = 'repo-a' WHERE id = 'n20';");
    // The move touches the nodes table alone, as the full-text table has no repository column. The
    // search limited to repo-a must now take n20 in, so a list of that repository's rows kept from
    // before would give a wrong answer.
    for (int i = 0; i < 10; ++i) compare("a node moved, round " + std::to_string(i));
}

TEST(FullTextIndex, ARowRewrittenWithItsTotalsKeptIsSeenAfterTheNextWrite) {
    // Rewrites that leave the table's row and token totals as they were, each followed by a
    // remember of another handle before the store searching in memory asks again: the
    // store must search the rows as they are now, then and after later writes.
    const std::vector<std::pair<std::string, std::string>> rewrites = {
        {"a row's content rewritten with as many words",
         "UPDATE nodes_fts SET content = 'zulu bravo charlie delta' WHERE node_id = 'a';"},
        {"a row written again under its rowid",
         "REPLACE INTO nodes_fts (rowid, node_id, label, summary, content, path, kind) SELECT rowid, node_id, label, "
         "summary, 'zulu bravo charlie delta', path, kind FROM nodes_fts WHERE node_id = 'a';"},
        {"two rows' contents swapped",
         "UPDATE nodes_fts SET content = CASE node_id WHEN 'a' THEN (SELECT content FROM nodes_fts WHERE node_id = "
         "'b') ELSE (SELECT content FROM nodes_fts WHERE node_id = 'a') END WHERE node_id IN ('a', 'b');"},
    };
    // Each rewrite gets a store and a directory of its own, so none of them starts from rows that
    // another one changed.
    for (const auto& [name, sql] : rewrites) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string path = (dir / "memory.sqlite").string();
        VirerIruzorav store(path);
        // Each content has four words, and so have the texts the rewrites put in, which keeps the
        // totals as they were. "zulu" stands in b alone at first. The first two rewrites bring it
        // into a as well; the swap moves it from b to a.
        store.upsertNode(node("a", "repo-a", "first note", "notes", "alpha bravo charlie delta"));
        store.upsertNode(node("b", "repo-a", "second note", "notes", "zulu echo foxtrot golf"));
        store.upsertNode(node("c", "repo-b", "third note", "notes", "hotel india juliett kilo"));
        auto compare = [&](const std::string& when) {
            const QueryResponse kept = store.query("zulu", 600, false, std::nullopt, "test");
            const QueryResponse fresh = VirerIruzorav(path).query("zulu", 600, false, std::nullopt, "test");
            ASSERT_EQ(kept.hits.size(), fresh.hits.size()) << when;
            for (size_t i = 0; i < kept.hits.size(); ++i) {
                EXPECT_EQ(kept.hits[i].node.id, fresh.hits[i].node.id) << when;
                EXPECT_EQ(kept.hits[i].bm25Score, fresh.hits[i].bm25Score) << when << ": " << kept.hits[i].node.id;
            }
        };
        // Enough queries for the store to search in memory.
        for (int i = 0; i < 5; ++i) compare("before");
        // Both the rewrite and the remember go through handles that close at the end of their
        // statements, and the store is not asked in between. It thus meets the two changes at
        // once, and must not take the remembered note for the whole difference.
        RawDB(dir / "memory.sqlite").exec(sql);
        VirerIruzorav(path).remember({"lima note",
                                      MemoryLayer::l3,
                                      "note",
                                      "repo-b",
                                      "",
                                      "notes",
                                      "lima mike november",
                                      MemoryStatus::recorded,
                                      {},
                                      "other"});
        compare("after the remember");
        // This write comes from the store itself, and its text has no "zulu". The hits must
        // therefore stay the same, while the scores may move with the number of rows. A row left
        // stale by the step before would still show here.
        store.upsertNode(node("d", "repo-b", "fourth note", "notes", "oscar papa quebec"));
        compare("after a later write");
    }
}
