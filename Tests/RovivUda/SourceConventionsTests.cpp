// Conventions the sources keep, read from the sources themselves: in the library, zavri-mcp and
// the desktop application alike, the fields a mutex member guards follow it without a blank
// line, each saying `// guarded by NAME` (the desktop's DedozIvoZedar/Threads.hpp, the store's
// VirerIruzorav/StoreImpl.hpp); and the desktop's margins, gaps and text sizes are steps of the
// design system's scales (RovorovUdoze/Spacing.hpp, RovorovUdoze/TypeScale.hpp), never numbers
// of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Scan {
    int mutexes = 0;
    std::vector<std::string> faults; // "line N: text"
};

std::string trimmed(const std::string& line) {
    const auto begin = line.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return line.substr(begin, line.find_last_not_of(" \t\r") - begin + 1);
}

// Members only: a mutex named like a member (trailing underscore), not a function's local one.
const std::regex mutexMember(R"(^\s*(mutable\s+)?std::(recursive_|shared_)?mutex\s+(\w+_)\s*;)");
const std::regex guardedBy(R"(guarded by (\w+))");
// Members that need no guard of their own: the mutex's condition variables, atomics, constants.
const std::regex exempt(R"(^(mutable\s+)?(std::condition_variable|std::atomic|const\s|static\s))");

Scan scan(const std::string& source) {
    std::vector<std::string> lines;
    std::istringstream in(source);
    for (std::string line; std::getline(in, line);) lines.push_back(line);

    Scan result;
    std::vector<std::string> guardOf(lines.size()); // the mutex whose block the line is in
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_search(lines[i], m, mutexMember)) continue;
        ++result.mutexes;
        const std::string mutex = m[3];
        for (size_t j = i + 1; j < lines.size(); ++j) {
            const std::string text = trimmed(lines[j]);
            // A comment goes on with the block, even one ending in a colon (as an access label does).
            const bool comment = text.starts_with("//");
            if (text.empty() || text.starts_with("}") || (!comment && text.ends_with(":")) ||
                std::regex_search(text, mutexMember))
                break;
            guardOf[j] = mutex;
            if (comment || std::regex_search(text, exempt)) continue;
            std::smatch g;
            if (!std::regex_search(text, g, guardedBy) || g[1] != mutex)
                result.faults.push_back("line " + std::to_string(j + 1) + ": " + text);
        }
    }
    // A field saying what guards it sits in a mutex's block (inside one, the name was checked
    // above); a comment line may speak of the convention itself.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!guardOf[i].empty() || trimmed(lines[i]).starts_with("//")) continue;
        if (std::regex_search(lines[i], guardedBy))
            result.faults.push_back("line " + std::to_string(i + 1) + ": " + trimmed(lines[i]));
    }
    return result;
}

TEST(GuardedFields, TheConventionIsHeldToOnSmallSources) {
    struct Case {
        const char* name;
        const char* source;
        size_t faults;
    };
    const Case cases[] = {
        {"guarded field", "    std::mutex lock_;\n    int count_ = 0; // guarded by lock_\n", 0},
        {"field without its guard", "    std::mutex lock_;\n    int count_ = 0;\n", 1},
        {"field naming another mutex", "    std::mutex lock_;\n    int count_ = 0; // guarded by other_\n", 1},
        {"condition variable, atomic and constant",
         "    mutable std::mutex lock_;\n    std::condition_variable wake_;\n    std::atomic<bool> done_{false};\n"
         "    const int limit_ = 3;\n    // a remark\n    int count_ = 0; // guarded by lock_\n",
         0},
        {"a blank line ends the block", "    std::mutex lock_;\n    int a_; // guarded by lock_\n\n    int b_;\n", 0},
        {"the class's end ends the block", "    std::mutex lock_;\n};\nint free = 0;\n", 0},
        {"an access label ends the block", "    std::mutex lock_;\nprivate:\n    int free_ = 0;\n", 0},
        {"a comment ending in a colon does not",
         "    std::mutex lock_;\n    // the count, as follows:\n    int count_ = 0;\n", 1},
        {"a claim away from its mutex", "    std::mutex lock_;\n\n    int count_ = 0; // guarded by lock_\n", 1},
        {"the next mutex starts its own block",
         "    std::mutex a_;\n    int x_; // guarded by a_\n    std::mutex b_;\n    int y_; // guarded by a_\n", 1},
        {"a comment about the convention", "// each field says `// guarded by lock_`\nint free = 0;\n", 0},
        {"a function's local mutex", "    std::mutex mutex;\n    int running = 0;\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(scan(c.source).faults.size(), c.faults) << c.name;
}

struct SourceFile {
    std::string name; // relative to the folder it was read from
    std::string text;
};

// Every C++ source under `folder` of the source tree.
std::vector<SourceFile> sourcesUnder(const std::string& folder) {
    const std::filesystem::path root = std::filesystem::path(ZAVRI_SOURCE_ROOT) / folder;
    std::vector<SourceFile> files;
    if (!std::filesystem::is_directory(root)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".hpp" && extension != ".cpp")) continue;
        std::ifstream file(entry.path());
        std::stringstream text;
        text << file.rdbuf();
        files.push_back({entry.path().lexically_relative(root).generic_string(), text.str()});
    }
    return files;
}

// Every C++ source of the desktop application.
std::vector<SourceFile> desktopSources() { return sourcesUnder("Sources/RovivUda"); }

// Every mutex member under the folders, held to the convention; how many there are.
int checkGuardedFields(const std::vector<std::string>& folders) {
    int mutexes = 0;
    for (const std::string& folder : folders) {
        const std::vector<SourceFile> files = sourcesUnder(folder);
        EXPECT_FALSE(files.empty()) << ZAVRI_SOURCE_ROOT << "/" << folder;
        for (const SourceFile& file : files) {
            const Scan result = scan(file.text);
            mutexes += result.mutexes;
            for (const std::string& fault : result.faults) ADD_FAILURE() << folder << "/" << file.name << " " << fault;
        }
    }
    return mutexes;
}

TEST(GuardedFields, EveryMutexMemberOfTheDesktopNamesWhatItGuards) {
    // The desktop has mutex members (the frame maker's, the repulsion pass's): a scan that found
    // none read nothing.
    EXPECT_GT(checkGuardedFields({"Sources/RovivUda"}), 0);
}

TEST(GuardedFields, EveryMutexMemberOfTheLibraryAndTheServerNamesWhatItGuards) {
    // The library has mutex members (the store's, the activity writer's, the HTTP server's).
    EXPECT_GT(checkGuardedFields({"Sources/DirozIzoz", "include/DirozIzoz", "Sources/ZovizIRA"}), 0);
}

// The lines of `source` that lay out or size text with a number instead of a scale's step. A
// size of 1 is the unit font that canvas text is scaled from, not a size shown.
std::vector<std::string> literalSizes(const std::string& source) {
    static const std::regex literal(
        R"((setContentsMargins|setSpacing|addSpacing|setHorizontalSpacing|setVerticalSpacing|QMarginsF?|QSpacerItem)\([^;]*?\b\d|Fonts::(sys|mono)\(\s*(\d+\.\d+|[02-9]|\d\d+)\b)");
    std::vector<std::string> found;
    std::istringstream in(source);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (std::regex_search(line, literal)) found.push_back("line " + std::to_string(number) + ": " + trimmed(line));
    }
    return found;
}

TEST(DesignScales, NumbersInLayoutAndTextSizesAreFound) {
    struct Case {
        const char* source;
        size_t found;
    };
    const Case cases[] = {
        {"layout->setContentsMargins(22, 10, 22, 10);", 1},
        {"layout->setContentsMargins(Spacing::kGutter, Spacing::kS10, Spacing::kGutter, Spacing::kS10);", 0},
        {"layout->setContentsMargins(Spacing::kFlush);", 0},
        {"row->setSpacing(8);", 1},
        {"row->setSpacing(Spacing::kS8);", 0},
        {"column->addSpacing(Spacing::kS4);\ncolumn->addSpacing(4);", 1},
        {"look.padding = QMarginsF(8, 5, 8, 5);", 1},
        {"label->setFont(Fonts::mono(9.5));", 1},
        {"label->setFont(Fonts::sys(12, QFont::DemiBold));", 1},
        {"label->setFont(Fonts::sys(TypeSize::kControl, QFont::DemiBold));", 0},
        {"const QFont unit = Fonts::mono(1);", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(literalSizes(c.source).size(), c.found) << c.source;
}

TEST(DesignScales, ScreensTakeTheirMarginsGapsAndTextSizesFromTheScales) {
    const std::vector<SourceFile> files = desktopSources();
    ASSERT_FALSE(files.empty()) << ZAVRI_SOURCE_ROOT;
    for (const SourceFile& file : files) {
        // The platform layer sits below the design system and makes the fonts the scale sizes.
        if (file.name.starts_with("Platform/")) continue;
        for (const std::string& line : literalSizes(file.text)) ADD_FAILURE() << file.name << " " << line;
    }
}

} // namespace
