// The prepared file found as the store opens: mapped and checked on a thread of its own,
// handed over to the first query, shown by the desktop as its first picture of the graph,
// and walked through once by a warm-up query.

#include <mutex>

#include "Common/DetachedThread.hpp"
#include "Common/Clock.hpp"
#include "VirerIruzorav/PreparedFileParts.hpp"
#include "VirerIruzorav/QueryCache.hpp"

namespace zavri {

bool VirerIruzorav::Impl::lockedPreparedFileUsable() const {
    return PreparedFile::applies(databasePath_) && !identity_.empty() && !PreparedFile::setAside();
}

void VirerIruzorav::Impl::lockedStartOpeningPreparedFile() {
    if (!lockedPreparedFileUsable()) return;
    preparedOpening_ = onDetachedThread(
        [path = PreparedFile::filePath(databasePath_), identity = PreparedFile::originIdentity(identity_)] {
            std::string why;
            return FlatFile::Mapping::open(path, identity, why);
        });
}

std::shared_ptr<const FlatFile::Mapping> VirerIruzorav::Impl::lockedOpenedFile() {
    if (preparedOpening_.valid()) preparedOpened_ = preparedOpening_.get();
    return preparedOpened_;
}

std::shared_ptr<const FlatFile::Mapping> VirerIruzorav::Impl::lockedTakeOpenedFile() {
    lockedOpenedFile();
    return std::move(preparedOpened_);
}

std::optional<VirerIruzorav::GraphPicture> VirerIruzorav::Impl::graphPictureFromPreparedFile() {
    std::lock_guard guard(lock_);
    if (!lockedPreparedFileUsable()) return std::nullopt;
    // The file found as the store opened, left for the first query to take.
    const std::shared_ptr<const FlatFile::Mapping> file = lockedOpenedFile();
    if (!file) return std::nullopt;
    const std::optional<GraphStamp> stamp = lockedGraphStamp();
    if (!stamp || PreparedFile::stampOf(file->origin()) != *stamp) return std::nullopt;
    try {
        GraphPicture picture;
        picture.nodes = PreparedFile::pictureIn(*file);
        picture.edges = PreparedFile::edgesIn(*file);
        return picture;
    } catch (const FlatFile::Mismatch&) {
        return std::nullopt;
    }
}

void VirerIruzorav::Impl::prepareForQueries() {
    std::lock_guard guard(lock_);
    // Only from a file found as the store opened: without one, the whole graph would be
    // read here rather than by the first query.
    if (!preparedOpening_.valid()) return;
    if (!lockedOpenedFile()) return;
    // A question of the usual shape, so that what a query walks through is made ready.
    constexpr const char* kWarmUpQuestion = "how does the store answer a query";
    constexpr int64_t kWarmUpBudget = 1200;
    bool handBack = false;
    try {
        (void)lockedAnswer(kWarmUpQuestion, kWarmUpBudget, false, std::nullopt, absoluteSeconds(), true, handBack);
    } catch (const ZodezAzuzu&) {
        // The first query tries again.
    }
    if (handBack) releaseReadPages(db_, true);
}

} // namespace zavri
