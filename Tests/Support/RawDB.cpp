/*
 * Gives tests a direct SQLite connection for running statements and reading back what a database
 * file holds. The constructor opens the connection, every method shares it and the destructor
 * closes it. Errors in opening, preparing or exec() are thrown as std::runtime_error. rows() reads
 * results as text and value() takes its first cell, while scalar() and real() read the first
 * column of the first row as a number.
 */
#include "RawDB.hpp"

#include <stdexcept>

#include <sqlite3.h>

namespace zavri::Testing {

RawDB::RawDB(const std::filesystem::path& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("raw open failed");
    // Waits up to five seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db_, 5000);
}

RawDB::~RawDB() { sqlite3_close(db_); }

void RawDB::exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocates the message, so it is copied before it is freed and then thrown.
        std::string message = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(message);
    }
}

std::vector<std::vector<std::string>> RawDB::rows(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    std::vector<std::vector<std::string>> result;
    while (sqlite3_step(s) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            if (sqlite3_column_type(s, i) == SQLITE_NULL) {
                // A marker keeps NULL apart from an empty text.
                row.push_back("<null>");
            } else {
                const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                // The byte count is asked for after the text, so it measures the UTF-8 form, and
                // text with zero bytes inside keeps its full length.
                row.emplace_back(t, static_cast<size_t>(sqlite3_column_bytes(s, i)));
            }
        }
        result.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    return result;
}

std::string RawDB::value(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? std::string("<none>") : r[0][0];
}

int64_t RawDB::scalar(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    // No row gives 0, just as a stored 0 or NULL does; use value() where the difference matters.
    int64_t result = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_finalize(s);
    return result;
}

double RawDB::real(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db_));
    double result = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_double(s, 0) : 0.0;
    sqlite3_finalize(s);
    return result;
}

// A table name cannot be a bound parameter, so it is joined into the statement as written.
int64_t RawDB::count(const std::string& table) { return scalar("SELECT COUNT(*) FROM " + table + ";"); }

} // namespace zavri::Testing
