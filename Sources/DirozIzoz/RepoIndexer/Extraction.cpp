// What the indexer reads out of a file's text: declarations and imports by
// per-language regular expressions (ICU syntax), a one-line summary, the language
// name, and the short hash its identifiers are built from.

#include "RepoIndexer/Internal.hpp"

#include <algorithm>
#include <memory>
#include <unordered_set>
#include <utility>

#include <openssl/evp.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include "DirozIzoz/TextMeasure.hpp"

namespace zavri::RepoIndexer {

// Keeps the first 6 of the 32 SHA-256 bytes as 12 lowercase hex digits, high half first: a byte
// 0xAF gives "af". Equal texts give equal hashes, so identifiers built from them stay the same
// between runs; changing the length or digest would change them all.
std::string shortHash(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(12);
    for (int i = 0; i < 6; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0x0F];
    }
    return out;
}

// Compares exactly, so the extension must already be lowercase and without its dot. One not listed
// is shown in capitals: "toml" gives "TOML".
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
// The order of the patterns matters: extractSymbols tries them from the first and lets the first
// match decide the line.
struct SymbolTable {
    std::vector<SymbolPattern> patterns;
    // Words of which every pattern needs at least one on the line it matches: a line
    // holding none of them cannot give a symbol and is not searched.
    std::vector<std::string_view> keywords;
};

// Gives null when ICU refuses the pattern. The symbol tables then leave that row out, and an
// import pattern that is null yields no imports.
std::unique_ptr<icu::RegexPattern> compile(const char* pattern, uint32_t flags) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError;
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parseError, status));
    if (U_FAILURE(status)) return nullptr;
    return compiled;
}

SymbolTable makeSymbolTable(std::initializer_list<std::pair<const char*, const char*>> rows,
                            std::vector<std::string_view> keywords) {
    SymbolTable table;
    for (const auto& [kind, pattern] : rows)
        if (auto compiled = compile(pattern, 0)) table.patterns.push_back({kind, std::move(compiled)});
    // These are views, so they must refer to text that outlives the table, as the string literals
    // below do.
    table.keywords = std::move(keywords);
    return table;
}

struct SymbolTables {
    SymbolTable swift = makeSymbolTable(
        {
            {"type",
             R"re(^\s*(?:public|internal|open|private|fileprivate)?\s*(?:final\s+)?(?:struct|class|enum|protocol|actor)\s+([A-Za-z_][A-Za-z0-9_]*))re"},
            {"func",
             R"re(^\s*(?:public|internal|open|private|fileprivate)?\s*(?:static\s+|class\s+)?func\s+([A-Za-z_][A-Za-z0-9_]*))re"},
        },
        {"struct", "class", "enum", "protocol", "actor", "func"});
    // The visibility may carry a scope: `pub(crate) struct Node` gives the type Node.
    SymbolTable rust = makeSymbolTable(
        {
            {"type", R"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:struct|enum|trait)\s+([A-Za-z_][A-Za-z0-9_]*))re"},
            {"func", R"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:async\s+)?fn\s+([A-Za-z_][A-Za-z0-9_]*))re"},
        },
        {"struct", "enum", "trait", "fn"});
    // Names may contain `$`. A constant counts only when exported: `export const limit = 5` gives
    // limit, `const limit = 5` nothing.
    SymbolTable script = makeSymbolTable(
        {
            {"type", R"re(^\s*(?:export\s+)?(?:default\s+)?(?:class|interface|type)\s+([A-Za-z_$][A-Za-z0-9_$]*))re"},
            {"func", R"re(^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s+([A-Za-z_$][A-Za-z0-9_$]*))re"},
            {"const", R"re(^\s*export\s+const\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*=)re"},
        },
        {"class", "interface", "type", "function", "const"});
    // Leading spaces are allowed, so an indented method such as `async def run(self):` is taken as
    // the func run.
    SymbolTable python = makeSymbolTable(
        {
            {"class", R"re(^\s*class\s+([A-Za-z_][A-Za-z0-9_]*))re"},
            {"func", R"re(^\s*(?:async\s+)?def\s+([A-Za-z_][A-Za-z0-9_]*))re"},
        },
        {"class", "def"});
    // A receiver before the name is skipped: `func (s *Server) Start()` gives Start. A type counts
    // only when struct or interface follows its name, so `type ID string` gives nothing.
    SymbolTable go = makeSymbolTable(
        {
            {"type", R"re(^\s*type\s+([A-Za-z_][A-Za-z0-9_]*)\s+(?:struct|interface))re"},
            {"func", R"re(^\s*func\s+(?:\([^)]*\)\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*\()re"},
        },
        {"type", "func"});
};

// An import pattern and the texts one of which every match begins with: right at the
// match's start, or, for patterns anchored at line starts ("^\s*"), as the first
// text after the spaces that begin the line.
struct ImportPattern {
    std::unique_ptr<icu::RegexPattern> pattern;
    bool anchoredAtLineStart = false;
    // Has to cover every way a match can begin, since extractImports tries the pattern only where
    // one of these texts occurs; a start left out would hide its imports.
    std::vector<std::u16string_view> starts;
};

struct ImportPatterns {
    ImportPattern swift{compile(R"re(^\s*import\s+([A-Za-z_][A-Za-z0-9_]*))re", UREGEX_MULTILINE), true, {u"import"}};
    ImportPattern script{compile(R"re((?:import\s+.*?\s+from\s+|require\s*\(\s*)["']([^"']+)["'])re", UREGEX_MULTILINE),
                         false,
                         {u"import", u"require"}};
    // Two alternatives with a group each: `from os.path import join` fills the first with os.path,
    // `import sys` the second with sys.
    ImportPattern python{
        compile(R"re(^\s*(?:from\s+([A-Za-z0-9_\.]+)\s+import|import\s+([A-Za-z0-9_\.]+)))re", UREGEX_MULTILINE),
        true,
        {u"from", u"import"}};
    ImportPattern rust{compile(R"re(^\s*(?:use|mod)\s+([A-Za-z0-9_:]+))re", UREGEX_MULTILINE), true, {u"use", u"mod"}};
    // The word import is optional, so that a line inside an import block holding just `"net/http"`
    // is matched too.
    ImportPattern go{compile(R"re(^\s*(?:import\s+)?"([^"]+)")re", UREGEX_MULTILINE), true, {u"import", u"\""}};
};

bool isScriptExtension(std::string_view ext) {
    return ext == "ts" || ext == "tsx" || ext == "js" || ext == "jsx" || ext == "mjs" || ext == "cjs";
}

// The first call compiles the tables of all languages, whatever `ext` is; initialization of a
// local static is thread-safe. The returned pointer stays valid until the program ends, and null
// means the language has no symbol patterns.
const SymbolTable* symbolTableFor(std::string_view ext) {
    static const SymbolTables tables;
    if (ext == "swift") return &tables.swift;
    if (ext == "rs") return &tables.rust;
    if (isScriptExtension(ext)) return &tables.script;
    if (ext == "py") return &tables.python;
    if (ext == "go") return &tables.go;
    return nullptr;
}

const ImportPattern* importPatternFor(std::string_view ext) {
    static const ImportPatterns patterns;
    if (ext == "swift") return &patterns.swift;
    if (isScriptExtension(ext)) return &patterns.script;
    if (ext == "py") return &patterns.python;
    if (ext == "rs") return &patterns.rust;
    if (ext == "go") return &patterns.go;
    return nullptr;
}

// Has to be the set after which ICU lets "^" match in multiline mode. With one missing, two lines
// would be taken as one and an import on the second would not be tried.
bool isLineTerminator(char16_t c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

// ICU counts in int32_t, so the text must be shorter than 2 GiB.
icu::UnicodeString toUTF16(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

constexpr size_t kMaxSymbols = 6;

} // namespace

std::vector<ExtractedSymbol> extractSymbols(std::string_view text, std::string_view ext) {
    std::vector<ExtractedSymbol> symbols;
    const SymbolTable* table = symbolTableFor(ext);
    if (!table || table->patterns.empty()) return symbols;

    std::vector<std::unique_ptr<icu::RegexMatcher>> matchers; // made at the first candidate line
    // Holds names without their kind, so a func named like an earlier type is dropped.
    std::unordered_set<std::string> seen;
    LineReader lines(text);
    std::string_view line;
    int64_t lineNumber = 0;
    while (symbols.size() < kMaxSymbols && lines.next(line)) {
        // Counted before the keyword filter, so skipped lines count too and the number is the
        // 1-based line in the file.
        ++lineNumber;
        bool candidate = false;
        // A plain substring test that only saves work: "prototype" passes for "type", and the
        // patterns then decide.
        for (std::string_view keyword : table->keywords)
            if (line.find(keyword) != std::string_view::npos) {
                candidate = true;
                break;
            }
        if (!candidate) continue;

        if (matchers.empty()) {
            for (const auto& row : table->patterns) {
                UErrorCode status = U_ZERO_ERROR;
                std::unique_ptr<icu::RegexMatcher> matcher(row.pattern->matcher(status));
                // A matcher that could not be made stays in the list as null, which keeps the
                // positions equal to those of the patterns.
                if (U_FAILURE(status)) matcher.reset();
                matchers.push_back(std::move(matcher));
            }
        }
        // Each line is searched on its own, so "^" is its start.
        const icu::UnicodeString utf16 = toUTF16(line);
        for (size_t p = 0; p < table->patterns.size(); ++p) {
            icu::RegexMatcher* matcher = matchers[p].get();
            if (!matcher) continue;
            UErrorCode status = U_ZERO_ERROR;
            // The matcher refers to this string without copying it, so `utf16` must be a named
            // object that lives through the reads of start and end below.
            matcher->reset(utf16);
            if (!matcher->find(status) || U_FAILURE(status)) continue;
            // The first pattern that matches decides the line.
            int32_t nameStart = matcher->start(1, status);
            int32_t nameEnd = matcher->end(1, status);
            if (U_FAILURE(status) || nameStart < 0) break;
            std::string name = toUTF8(utf16.tempSubStringBetween(nameStart, nameEnd));
            // A repeated name ends the line as well; the remaining patterns are not tried for it.
            if (!seen.insert(name).second) break;
            symbols.push_back(
                {std::move(name), table->patterns[p].kind, prefixCharacters(trimSpacesAndTabs(line), 200), lineNumber});
            break;
        }
    }
    return symbols;
}

std::vector<std::string> extractImports(std::string_view text, std::string_view ext) {
    std::vector<std::string> imports;
    const ImportPattern* import = importPatternFor(ext);
    if (!import || !import->pattern) return imports;

    const icu::UnicodeString utf16 = toUTF16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(import->pattern->matcher(utf16, status));
    if (U_FAILURE(status)) return imports;
    const int32_t groups = matcher->groupCount();
    // A view of the string's own UTF-16 buffer, so positions in `units` and those of the matcher
    // are the same numbers. `utf16` must stay unchanged while it is in use.
    const std::u16string_view units(utf16.getBuffer(), static_cast<size_t>(utf16.length()));
    const int32_t length = utf16.length();

    // The matches, left to right and without overlap, are those a search over the
    // whole text finds. The search is only tried where a match can begin: at each
    // occurrence of a start text, or, for line-anchored patterns, at the start of each
    // line holding one (a match that begins on a blank line before it takes the same
    // text). `matchEnd` is where the previous match ended; no match begins before it.
    std::unordered_set<std::string> seen;
    int32_t matchEnd = 0;
    auto tryAt = [&](int32_t start) {
        UErrorCode s = U_ZERO_ERROR;
        // Sets the region and resets the matcher. lookingAt then accepts only a match that begins
        // exactly at `start`, though it need not reach the end of the text.
        matcher->region(start, length, s);
        if (U_FAILURE(s) || !matcher->lookingAt(s) || U_FAILURE(s)) return;
        // Set before the module is looked up among the seen ones, so a repeated import also moves
        // the search past its text.
        matchEnd = matcher->end(s);
        for (int32_t g = 1; g <= groups && U_SUCCESS(s); ++g) {
            int32_t groupStart = matcher->start(g, s);
            if (U_FAILURE(s) || groupStart < 0) continue; // this group took no part in the match
            std::string module = toUTF8(utf16.tempSubStringBetween(groupStart, matcher->end(g, s)));
            if (seen.insert(module).second) imports.push_back(std::move(module));
            break;
        }
    };

    if (import->anchoredAtLineStart) {
        for (int32_t lineStart = 0; lineStart <= length;) {
            int32_t lineEnd = lineStart;
            while (lineEnd < length && !isLineTerminator(units[static_cast<size_t>(lineEnd)])) ++lineEnd;
            // Spaces in a pattern can span a line end, so a match may reach into later lines;
            // lines that begin inside it are skipped.
            if (lineStart >= matchEnd) {
                std::u16string_view line = units.substr(static_cast<size_t>(lineStart),
                                                        static_cast<size_t>(lineEnd - lineStart));
                for (std::u16string_view start : import->starts)
                    if (line.find(start) != std::u16string_view::npos) {
                        tryAt(lineStart);
                        break;
                    }
            }
            // In a CR LF pair the LF forms an empty line of its own, which holds no start text and
            // is passed over.
            lineStart = lineEnd + 1;
        }
    } else {
        size_t cursor = 0;
        for (;;) {
            size_t next = std::u16string_view::npos;
            // Takes the nearest start text. npos is the largest size_t, so a text that no longer
            // occurs never wins the minimum.
            for (std::u16string_view start : import->starts) next = std::min(next, units.find(start, cursor));
            if (next == std::u16string_view::npos) break;
            tryAt(static_cast<int32_t>(next));
            // After a match from 10 to 30 the cursor is max(11, 30) = 30; after a failed try at 40
            // it is 41. It grows each time, so the loop ends.
            cursor = std::max(next + 1, static_cast<size_t>(matchEnd));
        }
    }
    return imports;
}

std::string buildFileSummary(std::string_view relativePath, std::string_view text,
                             const std::vector<ExtractedSymbol>& symbols) {
    std::optional<std::string_view> comment;
    // Only the first 8 lines are looked at, and the first comment-like line is final even if it
    // proves too short below. "# " needs its space, so a "#!" line is not taken.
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
        // At least 12 characters must remain. "// Parser" strips to 6, so the summary falls back
        // to naming the path.
        if (Text::characterCount(stripped) > 11) head = prefixCharacters(stripped, 180);
    }
    if (head.empty()) {
        head = "Source module `";
        head += relativePath;
        head += '`';
    }
    if (symbols.empty()) return head;

    std::string summary = std::move(head);
    summary += " \u2014 Defines: ";
    // Lists the names in the order given: symbols Node and open after the head "Walks the tree"
    // give "Walks the tree — Defines: Node, open".
    for (size_t i = 0; i < symbols.size(); ++i) {
        if (i) summary += ", ";
        summary += symbols[i].name;
    }
    return summary;
}

} // namespace zavri::RepoIndexer
