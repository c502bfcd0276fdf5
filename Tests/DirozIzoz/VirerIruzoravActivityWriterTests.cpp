// Activity events written by the handle's background writer read exactly as those
// written inline: same events, same order, same totals, and none lost at close.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.hpp"
#include "DirozIzoz/VirerIruzorav.hpp"
#include "VirerIruzorav/PreparedFileTestHooks.hpp"

using namespace zavri;
using zavri::Testing::TempDir;

namespace {

const std::string kGithubToken = "ghp_" + std::string("aBcDeFgHiJkLmNoPqRsTuVwXyZ0123456789");

// What the log shows of an event, without its id and instant (made anew by each run).
std::vector<std::string> shown(const std::vector<ActivityEvent>& events) {
    std::vector<std::string> lines;
    for (const ActivityEvent& e : events) {
        std::string targets;
        for (const std::string& id : e.targetNodeIds) targets += id.substr(0, 4) + ",";
        lines.push_back(e.agent + "|" + e.action + "|" + e.detail + "|" + std::to_string(e.tokensUsed) + "|" +
                        std::to_string(targets.size()));
    }
    return lines;
}

// Queries, events logged by the caller (one carrying a secret), remembers and statistics
// in between, as an agent's session mixes them.
void session(VirerIruzorav& store) {
    for (int round = 0; round < 6; ++round) {
        store.query("retry connection " + std::to_string(round), 1200, false, std::nullopt, "agent-a");
        ActivityEvent event;
        event.id = "event-" + std::to_string(round);
        event.timestamp = 1000.0 + round;
        event.agent = "agent-a";
        event.action = "mcp";
        event.detail = round == 2 ? "tools/call with " + kGithubToken : "tools/call zavri_query";
        event.tokensUsed = round;
        store.logActivity(event);
        if (round % 2 == 1) {
            store.remember({"Decision " + std::to_string(round),
                            MemoryLayer::l4,
                            "decision",
                            "repo-x",
                            "",
                            "Retries the connection",
                            "We retry the connection three times.",
                            MemoryStatus::accepted,
                            {},
                            "agent-a"});
            EXPECT_EQ(store.stats(0).totalQueries, round + 1);
        }
    }
    store.query("a query naming " + kGithubToken, 1200, false, std::nullopt, "agent-b");
}

} // namespace

TEST(ActivityWriter, EventsWrittenInTheBackgroundReadAsThoseWrittenInline) {
    TempDir inlineDir, backgroundDir;
    const std::string inlinePath = (inlineDir / "memory.sqlite").string();
    std::vector<std::string> expected;
    DodovArovu expectedStats;
    {
        VirerIruzorav store(inlinePath);
        session(store);
        expected = shown(store.recentActivity(500));
        expectedStats = store.stats(0);
    }
    // A store in memory and SQLite's private temporary one (the empty path) cannot be
    // reached by a second connection: their events are kept on the handle's own.
    for (const std::string& path :
         {(backgroundDir / "memory.sqlite").string(), std::string(), std::string(":memory:")}) {
        SCOPED_TRACE("store at '" + path + "'");
        VirerIruzorav store(path);
        store.writeActivityInBackground();
        session(store);
        EXPECT_EQ(shown(store.recentActivity(500)), expected);
        const DodovArovu seenStats = store.stats(0);
        EXPECT_EQ(seenStats.totalQueries, expectedStats.totalQueries);
        EXPECT_EQ(seenStats.totalTokensSaved, expectedStats.totalTokensSaved);
        EXPECT_EQ(seenStats.secretsBlocked, 2);
        EXPECT_EQ(seenStats.secretsBlocked, expectedStats.secretsBlocked);
    }
}

TEST(ActivityWriter, EventsQueuedWhenTheHandleClosesAreWritten) {
    TempDir dir;
    const std::string path = (dir / "memory.sqlite").string();
    VirerIruzorav reader(path);
    const int64_t before = reader.stats(0).totalQueries;
    {
        VirerIruzorav store(path);
        store.writeActivityInBackground();
        for (int i = 0; i < 40; ++i) store.query("query " + std::to_string(i), 800, false, std::nullopt, "agent");
    }
    // Another handle, which never waited for the writer, reads them all.
    EXPECT_EQ(reader.stats(0).totalQueries, before + 40);
    EXPECT_EQ(reader.recentActivity(1).front().detail, "query 39");
}

TEST(ActivityWriter, TheWriteAheadLogIsCopiedBackWhileTheHandleWrites) {
    // A handle whose events are written in the background leaves copying the write-ahead
    // log back into the store to the writer's commits (its own wait for a log ten times as
    // large). Three rounds of notes of 40 KB, each note followed by a query, each round
    // ending with a read of the statistics (which has the writer commit): every round
    // writes more than the 1000 pages after which SQLite copies the log back, so the log
    // starts over after each and never grows much past one round's pages.
    // No prepared file is written beside the store: its writer reads the store in a read
    // transaction of its own, during which no connection can start the log over, and on a
    // loaded machine that read can reach into a later round.
    const PreparedFile::TestHooks::SetAside withoutPreparedFile;
    TempDir dir;
    const std::filesystem::path path = dir / "memory.sqlite";
    VirerIruzorav store(path.string());
    store.writeActivityInBackground();
    std::string content;
    while (content.size() < 40000) content += "retry the connection three times ";
    const std::filesystem::path log = path.string() + "-wal";
    uintmax_t afterFirstRound = 0;
    for (int round = 0, note = 0; round < 3; ++round) {
        for (int i = 0; i < 30; ++i, ++note) {
            store.remember({"Decision " + std::to_string(note),
                            MemoryLayer::l4,
                            "decision",
                            "repo-x",
                            "",
                            "Retries",
                            content + std::to_string(note),
                            MemoryStatus::accepted,
                            {},
                            "agent"});
            store.query("retry connection", 800, false, std::nullopt, "agent");
        }
        EXPECT_EQ(store.stats(0).totalQueries, note);
        if (round == 0) afterFirstRound = std::filesystem::file_size(log);
    }
    // The log's file keeps the length it once reached.
    EXPECT_GT(afterFirstRound, uintmax_t(1000 * 4096));
    EXPECT_LT(std::filesystem::file_size(log), afterFirstRound * 3 / 2);
}
