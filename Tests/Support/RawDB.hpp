#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct sqlite3;

namespace zavri::Testing {

// A second, plain connection to a store's file, for looking at or changing things behind
// the store's back.
class RawDB {
public:
    explicit RawDB(const std::filesystem::path& path);
    ~RawDB();
    RawDB(const RawDB&) = delete;
    RawDB& operator=(const RawDB&) = delete;

    // Runs a statement script; throws std::runtime_error with SQLite's message.
    void exec(const std::string& sql);
    // Rows of text columns (NULL as "<null>").
    std::vector<std::vector<std::string>> rows(const std::string& sql);
    // The first column of the first row as text ("<none>" without rows).
    std::string value(const std::string& sql);
    // The first column of the first row as an integer (0 without rows).
    int64_t scalar(const std::string& sql);
    // The first column of the first row as a floating-point number, with every bit of the
    // value SQLite computed (0 without rows): its text forms keep only fifteen or sixteen
    // digits, which can carry a value just under a half over it once rounded.
    double real(const std::string& sql);
    int64_t count(const std::string& table);

private:
    sqlite3* db_ = nullptr;
};

} // namespace zavri::Testing
