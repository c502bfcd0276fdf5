// What the indexer reads out of a file's text: declarations and imports by
// per-language regular expressions (ICU syntax), a one-line summary, the language
// name, and the short hash its identifiers are built from.

#include "RepoIndexer/Internal.hpp"

#include <memory>
#include <unordered_set>
#include <utility>

#include <openssl/evp.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "TextMeasure.hpp"

namespace zavri::RepoIndexer {

std::string shortHash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(12);
    for (int i = 0; i < 6; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

std::string languageName(std::string_view ext) {
    if (ext == "swift") return "Swift";
    if (ext == "rs") return "Rust";
    if (ext == "ts" || ext == "tsx") return "TypeScript";
    if (ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs") return "JavaScript";
    if (ext == "py") return "Python";
    if (ext == "go") return "Go";
    if (ext == "md" || ext == "markdown") return "Markdown";
    if (ext == "sql") return "SQL";
    return uppercased(ext);
}

namespace {

// ---- compiled patterns (compiled once, on first use; a compiled pattern may be
// shared between threads, a matcher may not)

struct SymbolPattern {
    std::string kind;
    std::unique_ptr<icu::RegexPattern> pattern;
};
using SymbolTable = std::vector<SymbolPattern>;

std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

SymbolTable makeSymbolTable(std::initializer_list<std::pair<const char*, const char*>> rows) {
    SymbolTable table;
    for (const auto& [kind, pattern] : rows)
        if (auto compiled = compile(pattern, 0)) table.push_back({kind, std::move(compiled)});
    return table;
}

struct SymbolTables {
    SymbolTable swift = makeSymbolTable({
        {"type", R"re(^\s*(?:public|internal|open|private|fileprivate)?\s*(?:final\s+)?(?:struct|class|enum|protocol|actor)\s+([A-Za-z_][A-Za-z0-9_]*))re"},
        {"func", R"re(^\s*(?:public|internal|open|private|fileprivate)?\s*(?:static\s+|class\s+)?func\s+([A-Za-z_][A-Za-z0-9_]*))re"},
    });
    SymbolTable rust = makeSymbolTable({
        {"type", R"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:struct|enum|trait)\s+([A-Za-z_][A-Za-z0-9_]*))re"},
        {"func", R"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:async\s+)?fn\s+([A-Za-z_][A-Za-z0-9_]*))re"},
    });
    SymbolTable script = makeSymbolTable({
        {"type", R"re(^\s*(?:export\s+)?(?:default\s+)?(?:class|interface|type)\s+([A-Za-z_$][A-Za-z0-9_$]*))re"},
        {"func", R"re(^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s+([A-Za-z_$][A-Za-z0-9_$]*))re"},
        {"const", R"re(^\s*export\s+const\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*=)re"},
    });
    SymbolTable python = makeSymbolTable({
        {"class", R"re(^\s*class\s+([A-Za-z_][A-Za-z0-9_]*))re"},
        {"func", R"re(^\s*(?:async\s+)?def\s+([A-Za-z_][A-Za-z0-9_]*))re"},
    });
    SymbolTable go = makeSymbolTable({
        {"type", R"re(^\s*type\s+([A-Za-z_][A-Za-z0-9_]*)\s+(?:struct|interface))re"},
        {"func", R"re(^\s*func\s+(?:\([^)]*\)\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*\()re"},
    });
};

struct ImportPatterns {
    std::unique_ptr<icu::RegexPattern> swift =
        compile(R"re(^\s*import\s+([A-Za-z_][A-Za-z0-9_]*))re", UREGEX_MULTILINE);
    std::unique_ptr<icu::RegexPattern> script =
        compile(R"re((?:import\s+.*?\s+from\s+|require\s*\(\s*)["']([^"']+)["'])re", UREGEX_MULTILINE);
    std::unique_ptr<icu::RegexPattern> python =
        compile(R"re(^\s*(?:from\s+([A-Za-z0-9_\.]+)\s+import|import\s+([A-Za-z0-9_\.]+)))re", UREGEX_MULTILINE);
    std::unique_ptr<icu::RegexPattern> rust =
        compile(R"re(^\s*(?:use|mod)\s+([A-Za-z0-9_:]+))re", UREGEX_MULTILINE);
    std::unique_ptr<icu::RegexPattern> go =
        compile(R"re(^\s*(?:import\s+)?"([^"]+)")re", UREGEX_MULTILINE);
};

bool isScriptExtension(std::string_view ext) {
    return ext == "ts" || ext == "tsx" || ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs";
}

const SymbolTable* symbolTableFor(std::string_view ext) {
    static const SymbolTables tables;
    if (ext == "swift") return &tables.swift;
    if (ext == "rs") return &tables.rust;
    if (isScriptExtension(ext)) return &tables.script;
    if (ext == "py") return &tables.python;
    if (ext == "go") return &tables.go;
    return nullptr;
}

const icu::RegexPattern* importPatternFor(std::string_view ext) {
    static const ImportPatterns patterns;
    if (ext == "swift") return patterns.swift.get();
    if (isScriptExtension(ext)) return patterns.script.get();
    if (ext == "py") return patterns.python.get();
    if (ext == "rs") return patterns.rust.get();
    if (ext == "go") return patterns.go.get();
    return nullptr;
}

icu::UnicodeString toUTF16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

constexpr size_t maxSymbols = 6;

} // namespace

std::vector<ExtractedSymbol> extractSymbols(std::string_view text, std::string_view ext) {
    std::vector<ExtractedSymbol> symbols;
    const SymbolTable* table = symbolTableFor(ext);
    if (!table || table->empty()) return symbols;

    // The text is converted once; each line is then searched as a region of it, in
    // which "^" matches only at the line's start and nothing beyond the line is seen.
    const icu::UnicodeString utf16 = toUTF16(text);
    std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
    for (const auto& row : *table) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(row.pattern->matcher(utf16, status));
        if (U_FAILURE(status)) matcher.reset();
        matchers.push_back(std::move(matcher));
    }

    std::unordered_set<std::string> seen;
    const char16_t* units = utf16.getBuffer();
    const int32_t length = utf16.length();
    int32_t lineStart = 0;
    int64_t lineNumber = 0;
    while (lineStart <= length) {
        if (symbols.size() >= maxSymbols) break;
        int32_t lineEnd = lineStart;
        while (lineEnd < length && !isLineBreak(units[lineEnd])) ++lineEnd;
        ++lineNumber;

        for (size_t p = 0; p < table->size(); ++p) {
            icu::RegexMatcher* matcher = matchers[p].get();
            if (!matcher) continue;
            UErrorCode status = U_ZERO_ERROR;
            matcher->region(lineStart, lineEnd, status);
            if (U_FAILURE(status) || !matcher->find(status) || U_FAILURE(status)) continue;
            // The first pattern that matches decides the line.
            int32_t nameStart = matcher->start(1, status);
            int32_t nameEnd = matcher->end(1, status);
            if (U_FAILURE(status) || nameStart < 0) break;
            std::string name = toUTF8(utf16.tempSubStringBetween(nameStart, nameEnd));
            if (!seen.insert(name).second) break;
            std::string line = toUTF8(utf16.tempSubStringBetween(lineStart, lineEnd));
            symbols.push_back({std::move(name), (*table)[p].kind,
                               prefixCharacters(trimSpacesAndTabs(line), 200), lineNumber});
            break;
        }
        lineStart = lineEnd + 1; // each break character ends one line on its own
    }
    return symbols;
}

std::vector<std::string> extractImports(std::string_view text, std::string_view ext) {
    std::vector<std::string> imports;
    const icu::RegexPattern* pattern = importPatternFor(ext);
    if (!pattern) return imports;

    const icu::UnicodeString utf16 = toUTF16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(utf16, status));
    if (U_FAILURE(status)) return imports;
    const int32_t groups = matcher->groupCount();

    std::unordered_set<std::string> seen;
    while (matcher->find(status) && U_SUCCESS(status)) {
        for (int32_t g = 1; g <= groups; ++g) {
            int32_t start = matcher->start(g, status);
            if (U_FAILURE(status)) break;
            if (start < 0) continue; // this group took no part in the match
            std::string module = toUTF8(utf16.tempSubStringBetween(start, matcher->end(g, status)));
            if (seen.insert(module).second) imports.push_back(std::move(module));
            break;
        }
        if (U_FAILURE(status)) break;
    }
    return imports;
}

std::string buildFileSummary(std::string_view relativePath, std::string_view text,
                             const std::vector<ExtractedSymbol>& symbols) {
    std::optional<std::string_view> comment;
    for (std::string_view line : splitLines(text, 8)) {
        std::string_view trimmed = trimSpacesAndTabs(line);
        if (trimmed.starts_with("///") || trimmed.starts_with("//") || trimmed.starts_with("# ") ||
            trimmed.starts_with("\"\"\"")) {
            comment = trimmed;
            break;
        }
    }

    std::string head;
    if (comment) {
        std::string_view stripped = *comment;
        auto strip = [](char c) { return c == '/' || c == '#' || c == '"' || c == '*' || c == ' '; };
        while (!stripped.empty() && strip(stripped.front())) stripped.remove_prefix(1);
        while (!stripped.empty() && strip(stripped.back())) stripped.remove_suffix(1);
        if (text::characterCount(stripped) > 11) head = prefixCharacters(stripped, 180);
    }
    if (head.empty()) {
        head = "Source module `";
        head += relativePath;
        head += '`';
    }
    if (symbols.empty()) return head;

    std::string summary = std::move(head);
    summary += " \u2014 Defines: ";
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (i) summary += ", ";
        summary += symbols[i].name;
    }
    return summary;
}

} // namespace zavri::RepoIndexer
