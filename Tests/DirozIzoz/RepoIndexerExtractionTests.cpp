// The indexer's building blocks: which files a walk collects, relative paths, the
// short hash, language names, symbol and import extraction, summaries and reading.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RepoIndexer/Internal.hpp"
#include "TempDir.hpp"
#include "DirozIzoz/TextMeasure.hpp"

namespace fs = std::filesystem;
using namespace zavri::RepoIndexer;
using zavri::Testing::TempDir;

namespace {

// The collected paths relative to the fixture root, in the order returned.
std::vector<std::string> collectRelative(const TempDir& dir) {
    std::vector<std::string> out;
    std::string root = dir.path().string();
    for (const auto& file : collectFiles(root)) {
        // rfind with position 0 only tests the start of the string. The check guards the cut
        // below, which drops the root and one slash by length alone. It also pins that
        // collectFiles returns paths beginning with the root as it was given.
        EXPECT_EQ(file.rfind(root + "/", 0), 0u) << file;
        out.push_back(file.substr(root.size() + 1));
    }
    return out;
}

std::vector<std::string> names(const std::vector<ExtractedSymbol>& symbols) {
    std::vector<std::string> out;
    for (const auto& s : symbols) out.push_back(s.name);
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Walk

TEST(RepoIndexerCollection, FolderRulesExtensionsAndDotFiles) {
    // Folder names are matched with their case, so "build" is passed over at each depth while
    // "Build" is walked; extensions are matched without it, so README.MD and schema.SQL are taken.
    // Of the dot folders here only .github is entered, yet a dot file with a known extension is
    // collected. A folder such as App.app is walked like any other.
    TempDir dir;
    for (const char* path : {"src/app.ts",
                             "build/out.ts",
                             "node_modules/pkg/index.js",
                             "deep/a/build/gen.ts",
                             "deep/a/node_modules/x.js",
                             "Build/kept.ts",
                             ".github/workflows/ci.yml",
                             ".vscode/settings.json",
                             ".config/app.json",
                             ".prettierrc.json",
                             "README.MD",
                             "notes.txt",
                             "Makefile",
                             "target/debug/x.rs",
                             "venv/lib.py",
                             "pkg/__pycache__/m.py",
                             "DerivedData/x.swift",
                             "Pods/p.swift",
                             "lib/schema.SQL",
                             "App.app/Contents/Info.json",
                             "noext.",
                             ".hiddenfile"}) {
        dir.write(path, "x");
    }
    EXPECT_EQ(collectRelative(dir),
              (std::vector<std::string>{".github/workflows/ci.yml", ".prettierrc.json", "App.app/Contents/Info.json",
                                        "Build/kept.ts", "README.MD", "lib/schema.SQL", "src/app.ts"}));
}

// The rule against dot folders holds for what lies below the root. A root that was named by the
// caller is walked whatever its own name is.
TEST(RepoIndexerCollection, RootWhoseNameBeginsWithADotIsWalked) {
    TempDir dir;
    dir.write(".hidden-root/main.go", "package main");
    auto files = collectFiles((dir.path() / ".hidden-root").string());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], (dir.path() / ".hidden-root/main.go").string());
}

TEST(RepoIndexerCollection, SizeBounds) {
    TempDir dir;
    dir.write("empty.ts", "");
    dir.write("one.ts", "x");
    // 262144 bytes, 256 times 1024, is the largest size still collected; one byte more is passed
    // over. At the lower end an empty file is left out and a single byte is enough.
    dir.write("exact.ts", std::string(262144, 'a'));
    dir.write("over.ts", std::string(262145, 'a'));
    EXPECT_EQ(collectRelative(dir), (std::vector<std::string>{"exact.ts", "one.ts"}));
}

TEST(RepoIndexerCollection, StopsAtTheTwoHundredFiftiethFileAndSorts) {
    TempDir dir;
    // The 400 files are spread over seven folders, so the limit must hold across the whole walk
    // and not folder by folder. Which 250 are found is left open here; the next test settles the
    // order.
    for (int i = 0; i < 400; ++i) dir.write("d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".py", "x");
    auto files = collectFiles(dir.path().string());
    EXPECT_EQ(files.size(), 250u);
    EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
}

TEST(RepoIndexerCollection, StopsInWalkOrderCountingOnlyCollectedFiles) {
    // Folder "a" is walked before the file "a.ts" beside it although "a.ts" sorts
    // first: once "a" has given the 250th file, "a.ts" is never reached.
    TempDir full;
    // Adding 1000 gives all names four digits, so their order as text is also their order as
    // numbers.
    for (int i = 0; i < 250; ++i) full.write("a/f" + std::to_string(1000 + i) + ".ts", "x");
    full.write("a.ts", "x");
    auto files = collectRelative(full);
    ASSERT_EQ(files.size(), 250u);
    // The limit applies during the walk and the sorting comes after it. Sorting first would have
    // put "a.ts" at the front, because "." comes before "/", and it would have been among the 250.
    EXPECT_EQ(std::count(files.begin(), files.end(), "a.ts"), 0);

    // Files that are not collected (empty, too large, other extensions, in ignored or
    // dot folders) do not count toward the 250.
    TempDir mixed;
    // Folder "a" holds 249 files that count and five entries that do not. One place is left for
    // b/one.py, and b/two.py comes too late. If a passed-over entry were counted, the result would
    // end earlier.
    for (int i = 0; i < 249; ++i) mixed.write("a/f" + std::to_string(1000 + i) + ".py", "x");
    mixed.write("a/empty.py", "");
    mixed.write("a/huge.py", std::string(262145, 'x'));
    mixed.write("a/notes.txt", "x");
    mixed.write("a/build/gen.py", "x");
    mixed.write("a/.cache/c.py", "x");
    mixed.write("b/one.py", "x");
    mixed.write("b/two.py", "x");
    files = collectRelative(mixed);
    ASSERT_EQ(files.size(), 250u);
    EXPECT_EQ(files.back(), "b/one.py");
}

TEST(RepoIndexerCollection, SortsAsPlainText) {
    TempDir dir;
    dir.write("a/b.ts", "x");
    dir.write("a.ts", "x");
    dir.write("B.ts", "x");
    // Whole paths are compared byte by byte: "B" is below "a", and "." is below "/", which puts
    // a.ts before a/b.ts. Comparing folder by folder or without case would give another order.
    EXPECT_EQ(collectRelative(dir), (std::vector<std::string>{"B.ts", "a.ts", "a/b.ts"}));
}

TEST(RepoIndexerCollection, NeverFollowsLinksAndSurvivesALinkLoop) {
    // The targets live in a separate folder and have a wanted extension and size, so a followed
    // link would show up as an extra file in the result.
    TempDir outside;
    outside.write("secret/far.ts", "x");
    outside.write("far.ts", "x");
    TempDir dir;
    dir.write("src/real.ts", "x");
    fs::create_directory_symlink(outside.path() / "secret", dir.path() / "linked");
    fs::create_symlink(outside.path() / "far.ts", dir.path() / "src/link.ts");
    // This link leads back to the root. A walk that followed it would meet src/real.ts again and
    // again on ever longer paths.
    fs::create_directory_symlink(dir.path(), dir.path() / "src/loop");
    fs::create_symlink(dir.path() / "missing.ts", dir.path() / "dangling.ts");
    EXPECT_EQ(collectRelative(dir), (std::vector<std::string>{"src/real.ts"}));
}

// Runs `body` with the rights of an ordinary user: in a child process that gives up
// the super-user's rights when the tests run as root. Returns what `body` wrote.
std::string asOrdinaryUser(const std::function<std::string()>& body) {
    // Without super-user rights the permission bits already apply, so no child process is needed.
    if (::geteuid() != 0) return body();
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    // Rights given up with setuid cannot be taken back by the process, so only a child gives them
    // up and the test process keeps its own.
    pid_t child = ::fork();
    // The child must not return into the test runner, where it would go on with the remaining
    // tests. It leaves through _exit, which runs no destructors or exit handlers on its copies of
    // the parent's objects.
    if (child == 0) {
        ::close(fds[0]);
        // The group has to change first: once the user has changed, the process no longer has the
        // right to change its group. If either call fails, the body does not run and the text
        // returned says so.
        std::string out = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? body() : "setuid failed";
        // Memory is not shared after the fork, so the pipe is the way back for the result.
        ssize_t ignored = ::write(fds[1], out.data(), out.size());
        (void)ignored;
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent's own writing end has to be closed by now. While it stayed open, the read loop
    // would never see the end of the data and would wait forever.
    std::string out;
    char buffer[4096];
    // All output is read before the child is waited for. The other way round, a child with more
    // output than the pipe holds would block in write while the parent blocked in waitpid.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

TEST(RepoIndexerCollection, UnreadableEntriesArePassedOver) {
    TempDir dir;
    dir.write("locked/hidden.ts", "x");
    dir.write("open/seen.ts", "x");
    dir.write("open/secret.ts", "x");
    // Others get the right to list and enter the fixture's root; otherwise the ordinary user in
    // the child could see nothing in it at all.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    // With no bits set even the owner is kept out, which matters when the tests do not run as root
    // and the body runs in this process under the owner's name.
    fs::permissions(dir.path() / "locked", fs::perms::none);
    fs::permissions(dir.path() / "open/secret.ts", fs::perms::none);
    std::string root = dir.path().string();
    // The lambda returns text and makes no checks of its own, because a failure recorded inside
    // the child process would not reach the parent's test result.
    std::string seen = asOrdinaryUser([&] {
        std::string out;
        for (const auto& file : collectFiles(root)) {
            out += file.substr(root.size() + 1);
            out += readSourceText(file) ? " read\n" : " unreadable\n";
        }
        return out;
    });
    // The unreadable file is still collected; reading it fails and the indexer skips it.
    EXPECT_EQ(seen, "open/secret.ts unreadable\nopen/seen.ts read\n");
}

TEST(RepoIndexerCollection, NameThatIsNotTextIsPassedOver) {
    TempDir dir;
    dir.write("ok.ts", "x");
    // The byte 0xFF does not occur in UTF-8. Extension and size would qualify the file, so the
    // name alone must be what keeps it out.
    dir.write(std::string("bad\xff.ts"), "x");
    EXPECT_EQ(collectRelative(dir), (std::vector<std::string>{"ok.ts"}));
}

TEST(RepoIndexerCollection, MissingRootGivesNothing) {
    TempDir dir;
    EXPECT_TRUE(collectFiles((dir.path() / "nope").string()).empty());
    // A root that exists but is a plain file gives nothing either, although a walk would collect
    // that file if it met it inside a folder.
    dir.write("file.ts", "x");
    EXPECT_TRUE(collectFiles((dir.path() / "file.ts").string()).empty());
}

// ---------------------------------------------------------------------------
// Paths, hash, languages

TEST(RepoIndexerPaths, RelativePath) {
    TempDir dir;
    dir.write("repo/src/app/main.ts", "x");
    dir.write("elsewhere/out.ts", "x");
    fs::create_directory_symlink(dir.path() / "repo", dir.path() / "alias");
    std::string root = (dir.path() / "repo").string();
    EXPECT_EQ(relativePath(root + "/src/app/main.ts", root), "src/app/main.ts");
    // Dot segments in the file's path and a slash at the end of the root are both evened out
    // before the two are compared.
    EXPECT_EQ(relativePath(root + "/src/./app/../app/main.ts", root + "/"), "src/app/main.ts");
    // Links resolve on both sides.
    EXPECT_EQ(relativePath((dir.path() / "alias/src/app/main.ts").string(), root), "src/app/main.ts");
    EXPECT_EQ(relativePath(root + "/src/app/main.ts", (dir.path() / "alias").string()), "src/app/main.ts");
    // Outside the root only the file name remains; a sibling sharing the prefix is outside.
    EXPECT_EQ(relativePath((dir.path() / "elsewhere/out.ts").string(), root), "out.ts");
    // "repo-two" starts with the same letters as "repo", so comparing bare text would leave
    // "-two/x.ts". The match has to end at a slash.
    dir.write("repo-two/x.ts", "x");
    EXPECT_EQ(relativePath((dir.path() / "repo-two/x.ts").string(), root), "x.ts");
}

TEST(RepoIndexerPaths, ResolvePathNormalises) {
    TempDir dir;
    dir.write("a/b/c.ts", "x");
    fs::create_directory_symlink(dir.path() / "a", dir.path() / "link");
    std::string base = dir.path().string();
    // The link is replaced by its target and the slash at the end is dropped. The expected value
    // reuses base unchanged, which holds only while the temporary folder's own path has no links
    // in it.
    EXPECT_EQ(resolvePath(base + "/link/b/"), base + "/a/b");
    EXPECT_EQ(resolvePath(base + "//a/./b/../b"), base + "/a/b");
    // Where nothing exists there are no links to ask about, so the rest is worked out from the
    // text: "x/.." cancels and "y" remains.
    EXPECT_EQ(resolvePath(base + "/missing/x/../y"), base + "/missing/y");
    // A relative location is taken from the current folder, whether it exists or not.
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(resolvePath("zavri-no-such-folder/x/../y/"), cwd + "/zavri-no-such-folder/y");
    EXPECT_EQ(resolvePath("."), cwd);
}

TEST(RepoIndexerPaths, NamePartsAndCase) {
    // The extension keeps its case, so whoever looks it up in a table has to lower it first.
    EXPECT_EQ(extensionOf("main.TS"), "TS");
    EXPECT_EQ(extensionOf(".eslintrc.json"), "json");
    // A single dot at the front starts a name and not an extension. ".eslintrc.json" has a second
    // dot, and the last one decides.
    EXPECT_EQ(extensionOf(".prettierrc"), "");
    EXPECT_EQ(extensionOf("Makefile"), "");
    EXPECT_EQ(stemOf(".eslintrc.json"), ".eslintrc");
    EXPECT_EQ(stemOf(".prettierrc"), ".prettierrc");
    EXPECT_EQ(stemOf("app.models"), "app");
    // Letters outside ASCII are lowered too, so a loop over single bytes would not do.
    EXPECT_EQ(lowercased("ÄPFEL.Swift"), "äpfel.swift");
    EXPECT_EQ(uppercased("yml"), "YML");
}

TEST(RepoIndexerPaths, ShortHash) {
    EXPECT_EQ(shortHash(""), "e3b0c44298fc");
    // These are the first 12 hexadecimal digits, or 48 bits, of the text's SHA-256. A change of
    // algorithm or length would change each hash produced.
    EXPECT_EQ(shortHash("abc"), "ba7816bf8f01");
    EXPECT_EQ(shortHash("root").size(), 12u);
}

// The keys are lower-case extensions without the dot. "yml" gives "YML" and is not folded into the
// "YAML" of the longer spelling.
TEST(RepoIndexerPaths, LanguageNames) {
    const std::vector<std::pair<std::string, std::string>> table{
        {"swift", "Swift"},   {"rs", "Rust"},        {"ts", "TypeScript"},  {"tsx", "TypeScript"},
        {"js", "JavaScript"}, {"jsx", "JavaScript"}, {"mjs", "JavaScript"}, {"cjs", "JavaScript"},
        {"py", "Python"},     {"go", "Go"},          {"md", "Markdown"},    {"markdown", "Markdown"},
        {"sql", "SQL"},       {"toml", "TOML"},      {"json", "JSON"},      {"yaml", "YAML"},
        {"yml", "YML"}};
    for (const auto& [ext, name] : table) EXPECT_EQ(languageName(ext), name) << ext;
}

// ---------------------------------------------------------------------------
// Text helpers

TEST(RepoIndexerText, LinesCountEveryBreakCharacter) {
    // CR and LF each end a line here, so a CR LF pair leaves an empty line between "a" and "b".
    // Symbol line numbers depend on this count.
    EXPECT_EQ(splitLines("a\r\nb").size(), 3u);
    EXPECT_EQ(splitLines("").size(), 1u);
    // A break at the very end opens one more line, which is empty; the empty text is likewise one
    // line and not none.
    EXPECT_EQ(splitLines("a\n").size(), 2u);
    // Five different breaks make six lines. The literal is split because a hexadecimal escape
    // takes in all hex digits that follow, so "\x0be" written together would be read as one
    // escape.
    EXPECT_EQ(splitLines("a\u2028b\u2029c\u0085d\x0b"
                         "e\x0c"
                         "f")
                  .size(),
              6u);
    // The second argument ends the splitting early, which spares callers that need just the head
    // of a file. The lines are views and own no text, so they must not outlive what they point
    // into.
    EXPECT_EQ(splitLines("a\nb\nc\nd", 2), (std::vector<std::string_view>{"a", "b"}));
}

TEST(RepoIndexerText, PrefixCountsUserPerceivedCharacters) {
    EXPECT_EQ(prefixCharacters("abcdef", 3), "abc");
    // The pair CR LF is the third character, so three characters are four bytes here. splitLines,
    // by contrast, counts the same pair as two breaks.
    EXPECT_EQ(prefixCharacters("ab\r\ncd", 3), "ab\r\n");
    EXPECT_EQ(prefixCharacters("abc", 10), "abc");
    EXPECT_EQ(prefixCharacters("abe\u0301cd", 3), "abe\u0301"); // e + combining accent is one
    EXPECT_EQ(prefixCharacters("h\u00e9llo w\u00f6rld", 5), "h\u00e9llo");
    EXPECT_EQ(prefixCharacters("\U0001F468\u200D\U0001F469\u200D\U0001F467xyz", 2),
              "\U0001F468\u200D\U0001F469\u200D\U0001F467x");
    EXPECT_EQ(prefixCharacters("abc", 0), "");
}

TEST(RepoIndexerText, Trimming) {
    // Spaces beyond ASCII go as well, here the no-break and the ideographic one.
    EXPECT_EQ(trimSpacesAndTabs(" \t\u00a0\u3000x y\t "), "x y");
    EXPECT_EQ(trimSpacesAndTabs("\nx\n"), "\nx\n");
    // This variant also removes CR, LF and the line separator U+2028, which the spaces-and-tabs
    // one leaves in place.
    EXPECT_EQ(trimWhitespaceAndNewlines("\r\n \u2028x y\n\t"), "x y");
}

// ---------------------------------------------------------------------------
// Symbols

TEST(RepoIndexerSymbols, ExamplesPerLanguage) {
    struct Case {
        std::string ext, line, name, kind, signature;
    };
    // Indented declarations count as well, so methods are found along with top-level names. A Go
    // receiver in brackets is stepped over to reach the method name, and a TypeScript name may
    // begin with "$". The signature is the line with its outer spaces removed, opening brace
    // included.
    const std::vector<Case> cases{
        {"swift", "    public final class GraphStore {", "GraphStore", "type", "public final class GraphStore {"},
        {"swift", "  static func make() -> Self", "make", "func", "static func make() -> Self"},
        {"swift", "actor Cache {}", "Cache", "type", "actor Cache {}"},
        {"go", "func (s *Server) Start(ctx context.Context) error {", "Start", "func",
         "func (s *Server) Start(ctx context.Context) error {"},
        {"go", "type Store struct {", "Store", "type", "type Store struct {"},
        {"ts", "export const MAX_ITEMS = 50;", "MAX_ITEMS", "const", "export const MAX_ITEMS = 50;"},
        {"tsx", "export default async function $load() {", "$load", "func", "export default async function $load() {"},
        {"mjs", "export interface Props {", "Props", "type", "export interface Props {"},
        {"py", "    def run(self):", "run", "func", "def run(self):"},
        {"py", "class Model(Base):", "Model", "class", "class Model(Base):"},
        {"py", "async def fetch():", "fetch", "func", "async def fetch():"},
        {"rs", "pub(crate) async fn spawn() {", "spawn", "func", "pub(crate) async fn spawn() {"},
        {"rs", "pub trait Store {", "Store", "type", "pub trait Store {"},
    };
    for (const auto& c : cases) {
        auto symbols = extractSymbols(c.line, c.ext);
        ASSERT_EQ(symbols.size(), 1u) << c.ext << ": " << c.line;
        // Comparing whole symbols also pins the line number, which starts at 1.
        EXPECT_EQ(symbols[0], (ExtractedSymbol{c.name, c.kind, c.signature, 1})) << c.line;
    }
    // Case matters and "^" is the start of the line.
    EXPECT_TRUE(extractSymbols("Class Foo", "py").empty());
    EXPECT_TRUE(extractSymbols("x = 1; def foo(): pass", "py").empty());
    // A TypeScript constant is taken only when it is exported.
    EXPECT_TRUE(extractSymbols("const x = 1", "ts").empty());
}

// Extensions without a symbol table give an empty result even for text that would match in another
// language.
TEST(RepoIndexerSymbols, NoTableNoSymbols) {
    for (const char* ext : {"md", "markdown", "toml", "json", "yaml", "yml", "sql", "txt"})
        EXPECT_TRUE(extractSymbols("class Foo\nfunc bar()\ndef baz():", ext).empty()) << ext;
}

TEST(RepoIndexerSymbols, CRLFLineNumbers) {
    auto symbols = extractSymbols("struct A {}\r\nstruct B {}\r\n\r\nfunc c()", "swift");
    ASSERT_EQ(symbols.size(), 3u);
    EXPECT_EQ(symbols[0].lineNumber, 1);
    EXPECT_EQ(symbols[1].lineNumber, 3);
    EXPECT_EQ(symbols[2].lineNumber, 7);
    EXPECT_EQ(symbols[1].signature, "struct B {}");
}

TEST(RepoIndexerSymbols, DuplicateNamesAndTheClassFuncCase) {
    // The same type twice: one symbol, from the first line.
    auto dup = extractSymbols("struct A {}\nenum A {}\n", "swift");
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].lineNumber, 1);
    // "class func" matches the type pattern first: a type named "func"; a second such
    // line gives nothing, and the func pattern is not tried on it.
    auto classFunc = extractSymbols("class func make() {}\nclass func other() {}\nfunc make() {}", "swift");
    EXPECT_EQ(classFunc, (std::vector<ExtractedSymbol>{{"func", "type", "class func make() {}", 1},
                                                       {"make", "func", "func make() {}", 3}}));
}

TEST(RepoIndexerSymbols, AtMostSixInLineOrderAndSignatureCut) {
    std::string text;
    // Each function takes two lines, so ten of them are far more than the limit of six. The search
    // stops there, and f6 to f9 are not reported.
    for (int i = 0; i < 10; ++i) text += "def f" + std::to_string(i) + "():\n    pass\n";
    EXPECT_EQ(names(extractSymbols(text, "py")), (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4", "f5"}));

    // The tab is trimmed before the cut and does not count. "func long(" is 10 characters, which
    // leaves 190 of the 200 for the x's and loses the closing bracket.
    std::string longLine = "\tfunc long(" + std::string(300, 'x') + ")";
    auto symbols = extractSymbols(longLine, "swift");
    ASSERT_EQ(symbols.size(), 1u);
    EXPECT_EQ(symbols[0].signature, "func long(" + std::string(190, 'x'));
}

TEST(RepoIndexerSymbols, LinesEndAtUnicodeSeparators) {
    auto symbols = extractSymbols("struct A {}\u2028struct B {}", "swift");
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[1].lineNumber, 2);
    EXPECT_EQ(symbols[1].signature, "struct B {}");
}

// ---------------------------------------------------------------------------
// Imports

TEST(RepoIndexerImports, ExamplesPerLanguage) {
    struct Case {
        std::string ext, text;
        std::vector<std::string> imports;
    };
    // Names are kept in the order of first appearance and repeats are dropped, as with json and
    // Foundation. Lines that open with "pub" or "@testable" do not match, and "import os, sys"
    // yields just the first name. Extensions without an import pattern give an empty list.
    const std::vector<Case> cases{
        {"ts", "import { route } from './api/routes';", {"./api/routes"}},
        {"js", "const fs = require('fs')", {"fs"}},
        {"tsx", "import React from \"react\"; const x = require ( \"./x\" );", {"react", "./x"}},
        {"py", "from app.models import User\nimport os, sys\nimport json\nimport json", {"app.models", "os", "json"}},
        {"rs", "use std::collections::HashMap;\nmod store;\n  pub use x;", {"std::collections::HashMap", "store"}},
        {"go", "import (\n\t\"encoding/json\"\n\t\"fmt\"\n)\nimport \"os\"", {"encoding/json", "fmt", "os"}},
        {"swift", "import Foundation\n@testable import Storage\nimport Foundation", {"Foundation"}},
        {"md", "import x from 'y'", {}},
        {"json", "{\"require\": 1}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(extractImports(c.text, c.ext), c.imports) << c.ext << ": " << c.text;
}

// ---------------------------------------------------------------------------
// Summaries

TEST(RepoIndexerSummary, Cases) {
    // The signatures are empty because the summary uses nothing but the names.
    const std::vector<ExtractedSymbol> storeSymbols{{"Store", "type", "", 2}, {"openStore", "func", "", 5}};
    struct Case {
        std::string text;
        std::vector<ExtractedSymbol> symbols;
        std::string summary;
    };
    const std::string path = "src/store.ts";
    const std::string fallback = "Source module `src/store.ts`";
    // Only the first eight lines are searched, and a comment needs at least 12 characters once its
    // marks are gone. A shorter one ends the search: "# API" leads to the fallback even though a
    // long comment stands two lines below. A "#!" line is not taken as a comment despite its
    // length. Marks are stripped at the two ends and not in the middle, which is why "Bold**"
    // keeps its stars.
    const std::vector<Case> cases{
        {"// Persistent key-value store backed by SQLite\nexport class Store {}", storeSymbols,
         "Persistent key-value store backed by SQLite \u2014 Defines: Store, openStore"},
        {"{\"a\": 1}", {}, fallback},
        {"# API\n\n// a long comment that would be long enough\n", {}, fallback},
        {"#!/usr/bin/env python3\n", {}, fallback},
        {"/// abcdefghijkl", {}, "abcdefghijkl"}, // 12 characters
        {"/// abcdefghijk", {}, fallback},        // 11 characters
        {"  \t\"\"\" Docstring of the module \"\"\"", {}, "Docstring of the module"},
        {"/** Starred comment text */", {}, fallback}, // begins with "/*", not a comment line
        {"// **Bold**  heading here //", {}, "Bold**  heading here"},
        {"\n\n\n\n\n\n\n\n// on the ninth line only", {}, fallback},
        {"\n\n\n\n\n\n\n// on the eighth line counts", {}, "on the eighth line counts"},
        {"# Project heading for the docs", {}, "Project heading for the docs"},
    };
    for (const auto& c : cases) EXPECT_EQ(buildFileSummary(path, c.text, c.symbols), c.summary) << c.text;

    // The head is cut to 180 characters; the tail never.
    std::string longComment = "// " + std::string(250, 'c');
    std::vector<ExtractedSymbol> many;
    // Each name is 4 + 40 + 1 = 45 characters long, so the tail comes to 292 characters, well over
    // the limit for the head. Cutting after the two were joined would therefore show.
    for (int i = 0; i < 6; ++i) many.push_back({"Name" + std::string(40, 'n') + std::to_string(i), "func", "", i + 1});
    std::string summary = buildFileSummary(path, longComment, many);
    std::string expectedTail = " \u2014 Defines: ";
    for (int i = 0; i < 6; ++i) expectedTail += (i ? ", " : "") + many[i].name;
    EXPECT_EQ(summary, std::string(180, 'c') + expectedTail);
}

// ---------------------------------------------------------------------------
// Reading

TEST(RepoIndexerReading, SkipsWhatIsNotText) {
    TempDir dir;
    std::string zeroAt511(1000, 'a');
    // Index 511 is the last of the first 512 bytes, and a zero byte there marks the file as not
    // text. The one at index 600 is let through.
    zeroAt511[511] = '\0';
    std::string zeroAt600(1000, 'a');
    zeroAt600[600] = '\0';
    dir.write("empty.ts", "");
    dir.write("z511.ts", zeroAt511);
    dir.write("z600.ts", zeroAt600);
    // 0xE9 is an accented e in Latin-1, but in UTF-8 it is a lead byte with nothing behind it, so
    // the file is refused as a whole.
    dir.write("latin1.ts", "caf\xe9");
    dir.write("ok.ts", "caf\xc3\xa9");
    EXPECT_FALSE(readSourceText((dir.path() / "empty.ts").string()));
    EXPECT_FALSE(readSourceText((dir.path() / "z511.ts").string()));
    // The text comes back complete, zero byte included; comparing it as std::string covers all
    // 1000 bytes.
    EXPECT_EQ(readSourceText((dir.path() / "z600.ts").string()), zeroAt600);
    EXPECT_FALSE(readSourceText((dir.path() / "latin1.ts").string()));
    EXPECT_EQ(readSourceText((dir.path() / "ok.ts").string()), "caf\xc3\xa9");
    EXPECT_FALSE(readSourceText((dir.path() / "missing.ts").string()));
    fs::create_symlink(dir.path() / "ok.ts", dir.path() / "link.ts");
    // The link's target was read successfully just above, so it is the link itself that is
    // refused, in line with the walk, which does not follow links either.
    EXPECT_FALSE(readSourceText((dir.path() / "link.ts").string()));
    // A plain open for reading on a named pipe waits until someone writes. The reader has to
    // recognise that this is no regular file without such a wait, or the test would hang here.
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.ts").c_str(), 0600), 0);
    EXPECT_FALSE(readSourceText((dir.path() / "pipe.ts").string()));
}

// ---------------------------------------------------------------------------
// The extraction searches only where a match can begin and cuts texts without
// measuring all of them; these compare it with the plain way on tricky texts.

namespace {

std::string utf8(const icu::UnicodeString& u) {
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Every match of the pattern over the whole text, first participating group of each.
std::vector<std::string> plainImports(const char* pattern, std::string_view text) {
    // The reference deliberately takes the slow road: one regex search over the whole text, with
    // none of the shortcuts it is there to judge.
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    // compile hands over a pattern that the caller must delete, hence the unique_ptr. With the
    // multiline flag "^" matches at the start of each line and not just of the text.
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), UREGEX_MULTILINE, pe, status));
    EXPECT_TRUE(U_SUCCESS(status));
    // The matcher keeps a reference to this string and makes no copy, so it must live at least as
    // long. Being declared before the matcher, it is destroyed after it.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(u, status));
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    while (m->find(status)) {
        for (int32_t g = 1; g <= m->groupCount(); ++g) {
            // A group that took no part in the match starts at -1. The Python pattern needs this,
            // since either its "from" or its "import" branch fills a group, but not both.
            if (m->start(g, status) < 0) continue;
            std::string t = utf8(m->group(g, status));
            if (seen.insert(t).second) out.push_back(t);
            break;
        }
    }
    return out;
}

// Every line against every pattern of the table, in order.
std::vector<ExtractedSymbol> plainSymbols(const std::vector<std::pair<std::string, const char*>>& table,
                                          std::string_view text) {
    std::vector<ExtractedSymbol> out;
    std::unordered_set<std::string> seen;
    int64_t number = 0;
    for (std::string_view line : splitLines(text)) {
        // Counted before anything can skip the line, so numbers start at 1 and lines without a
        // symbol count too.
        ++number;
        // The same limit of six that the extractor keeps; without it long random texts would
        // differ for no good reason.
        if (out.size() >= 6) break;
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(
            icu::StringPiece(line.data(), static_cast<int32_t>(line.size())));
        for (const auto& [kind, pattern] : table) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError pe;
            // No multiline flag here: the pattern sees a single line, so "^" can match only at its
            // beginning.
            std::unique_ptr<icu::RegexPattern> compiled(
                icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), 0, pe, status));
            std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(u, status));
            if (!m->find(status)) continue;
            // In the patterns of the tables below the name is the first capturing group, the other
            // brackets being non-capturing. A new pattern has to keep to this.
            std::string name = utf8(m->group(1, status));
            // A name seen before adds nothing, but the line still counts as matched and the later
            // patterns are not tried on it. That is how a second "class func" line comes to give
            // no symbol.
            if (seen.insert(name).second)
                out.push_back({name, kind, zavri::Text::prefixCharacters(trimSpacesAndTabs(line), 200), number});
            break;
        }
    }
    return out;
}

// Random texts made of the pieces the patterns care about.
std::vector<std::string> fuzzTexts(const std::vector<std::string>& pieces, int count, unsigned seed) {
    // The C++ standard fixes the output of mt19937 for a given seed but not that of the
    // distribution classes, so the draws use "%" and come out alike on each platform.
    std::mt19937 rng(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        std::string t;
        // Between 1 and 40 pieces, so the empty text does not come up here.
        int n = 1 + static_cast<int>(rng() % 40);
        for (int k = 0; k < n; ++k) t += pieces[rng() % pieces.size()];
        texts.push_back(t);
    }
    return texts;
}

// Shared by all languages: single and paired line breaks, spaces inside and outside ASCII, names,
// quotes and punctuation. Placed at random they put breaks inside statements and accents against
// keywords, where a search that jumps ahead is most easily misled.
const std::vector<std::string> kCommonPieces{"\n",     "\r\n",   "\r",     " ",     "  ",     "\t",  "\v", "\f",
                                             "\u2028", "\u0085", "\u00a0", "x",     "Foo",    "a.b", "é",  "e\u0301",
                                             "(",      ")",      "'m'",    "\"p\"", "./util", ";",   "{",  "}",
                                             "=",      ",",      "::",     "/",     "_z9",    "$"};

// The list is taken by value and grown, so the shared pieces stay as they are for the next
// language.
std::vector<std::string> withPieces(std::vector<std::string> extra) {
    extra.insert(extra.end(), kCommonPieces.begin(), kCommonPieces.end());
    return extra;
}

} // namespace

TEST(RepoIndexerImports, SameMatchesAsASearchOverTheWholeText) {
    struct Language {
        std::string ext;
        const char* pattern;
        std::vector<std::string> pieces;
        std::vector<std::string> fixed;
    };
    // The patterns restate what the extractor is expected to match, so a change to its import
    // rules has to be made here as well. "\s" may cross a line break while "." may not: "import x
    // from" with 'c' on the next line gives c, but a TypeScript list broken over several lines
    // gives nothing. Except for TypeScript, a match has to begin at the start of a line, though
    // blank lines may come before the keyword.
    const std::vector<Language> languages{
        {"swift",
         R"re(^\s*import\s+([A-Za-z_][A-Za-z0-9_]*))re",
         withPieces({"import", "import ", "@testable "}),
         {"import\nFoundation", "\n\n  import A\nimport B", "x import C\n import D", "\u2028import E", "\vimport F",
          "\r\nimport G\r\n", "imports H\nimport I"}},
        {"ts",
         R"re((?:import\s+.*?\s+from\s+|require\s*\(\s*)["']([^"']+)["'])re",
         withPieces({"import ", "from ", "require", "require(", "import{a}", " from", "importfrom"}),
         {"import {\n a,\n b\n} from './m'", "import x from 'a'; import y from \"b\"",
          "require('a') + require (\n\"b\")", "import x from\n'c'", "importrequire('d')",
          "import a from import b from 'e'"}},
        {"py",
         R"re(^\s*(?:from\s+([A-Za-z0-9_\.]+)\s+import|import\s+([A-Za-z0-9_\.]+)))re",
         withPieces({"from ", "import ", "import", "from", "os", "app.models"}),
         {"from x\nimport y", "from a import b\nimport c", "\n\n   import d\nfrom e import f", "x = 1; import g",
          "from\nh\nimport\ni", "import j\n\nimport j"}},
        {"rs",
         R"re(^\s*(?:use|mod)\s+([A-Za-z0-9_:]+))re",
         withPieces({"use ", "mod ", "pub ", "use", "mod", "std::io"}),
         {"use a::b;\nmod c;\n  pub use d;", "mod\ne", "used f\nuse g"}},
        {"go",
         R"re(^\s*(?:import\s+)?"([^"]+)")re",
         withPieces({"import ", "import (", "\"fmt\"", "\"", "encoding/json"}),
         {"import (\n\t\"encoding/json\"\n\t\"fmt\"\n)\nimport \"os\"", "x := \"not\"\n\"yes\"", "import\n\"z\"",
          "\"\"\n\"a\""}},
    };
    for (const auto& lang : languages) {
        std::vector<std::string> texts = lang.fixed;
        // The fixed texts run first, then 400 random ones. The seed is constant, so a failure
        // comes back on the next run.
        for (auto& t : fuzzTexts(lang.pieces, 400, 7)) texts.push_back(t);
        for (const auto& text : texts)
            EXPECT_EQ(extractImports(text, lang.ext), plainImports(lang.pattern, text)) << lang.ext << ": " << text;
    }
}

TEST(RepoIndexerSymbols, SameSymbolsAsEveryLineAgainstEveryPattern) {
    struct Language {
        std::string ext;
        std::vector<std::pair<std::string, const char*>> table;
        std::vector<std::string> pieces;
    };
    // The order within a table matters, because the first pattern that matches claims the line:
    // for Swift, "class func make()" is a type named "func" only because the type row stands
    // first. As with the imports, a change to the extractor's symbol rules has to be repeated
    // here.
    const std::vector<Language> languages{
        {"swift",
         {{"type",
           R"re(^\s*(?:public|internal|open|private|fileprivate)?\s*(?:final\s+)?(?:struct|class|enum|protocol|actor)\s+([A-Za-z_][A-Za-z0-9_]*))re"},
          {"func",
           R"re(^\s*(?:public|internal|open|private|fileprivate)?\s*(?:static\s+|class\s+)?func\s+([A-Za-z_][A-Za-z0-9_]*))re"}},
         withPieces({"public ", "final ", "struct ", "class ", "enum ", "protocol ", "actor ", "static ", "func ",
                     "open", "private"})},
        {"rs",
         {{"type", R"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:struct|enum|trait)\s+([A-Za-z_][A-Za-z0-9_]*))re"},
          {"func", R"re(^\s*(?:pub(?:\([^)]*\))?\s+)?(?:async\s+)?fn\s+([A-Za-z_][A-Za-z0-9_]*))re"}},
         withPieces({"pub ", "pub(crate) ", "struct ", "enum ", "trait ", "async ", "fn ", "fn"})},
        {"ts",
         {{"type", R"re(^\s*(?:export\s+)?(?:default\s+)?(?:class|interface|type)\s+([A-Za-z_$][A-Za-z0-9_$]*))re"},
          {"func", R"re(^\s*(?:export\s+)?(?:default\s+)?(?:async\s+)?function\s+([A-Za-z_$][A-Za-z0-9_$]*))re"},
          {"const", R"re(^\s*export\s+const\s+([A-Za-z_$][A-Za-z0-9_$]*)\s*=)re"}},
         withPieces({"export ", "default ", "class ", "interface ", "type ", "async ", "function ", "const ", " = "})},
        {"py",
         {{"class", R"re(^\s*class\s+([A-Za-z_][A-Za-z0-9_]*))re"},
          {"func", R"re(^\s*(?:async\s+)?def\s+([A-Za-z_][A-Za-z0-9_]*))re"}},
         withPieces({"class ", "async ", "def ", "def", "class"})},
        {"go",
         {{"type", R"re(^\s*type\s+([A-Za-z_][A-Za-z0-9_]*)\s+(?:struct|interface))re"},
          {"func", R"re(^\s*func\s+(?:\([^)]*\)\s*)?([A-Za-z_][A-Za-z0-9_]*)\s*\()re"}},
         withPieces({"type ", " struct", " interface", "func ", "(s *S) ", "func"})},
    };
    for (const auto& lang : languages)
        for (const auto& text : fuzzTexts(lang.pieces, 600, 11))
            EXPECT_EQ(extractSymbols(text, lang.ext), plainSymbols(lang.table, text)) << lang.ext << ": " << text;
}

TEST(RepoIndexerText, PrefixAgreesWithMeasuringTheWholeText) {
    // Pieces that join their neighbours: combining accents, halves of flags, the zero-width
    // joiner, a sign that attaches to what follows, keycap parts, and Devanagari and Hangul signs.
    // A cut that looks at too little of what follows would split such a cluster.
    const std::vector<std::string> pieces{"a",      "b",      " ",      "\r",         "\n",         "\r\n",
                                          "\u0301", "\u0308", "é",      "\U0001F1E9", "\U0001F1EA", "\U0001F468",
                                          "\u200D", "\u0600", "#",      "\uFE0F",     "\u20E3",     "\u0915",
                                          "\u094D", "\uAC00", "\u11A8", "\t"};
    for (const auto& text : fuzzTexts(pieces, 500, 3)) {
        int64_t count = zavri::Text::characterCount(text);
        // The lengths run from the empty prefix through each possible cut to one past the end,
        // where the whole text must come back.
        for (int64_t n = 0; n <= count + 1; ++n)
            ASSERT_EQ(prefixCharacters(text, n), zavri::Text::prefixCharacters(text, n)) << text << " n=" << n;
    }
}
