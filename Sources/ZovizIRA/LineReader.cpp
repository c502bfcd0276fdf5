/*
 * Cuts lines out of a fixed chunk that is refilled from the descriptor once used up; bytes after a
 * line feed stay in the chunk for the next call. A line that spans chunks is gathered in line_.
 * The returned text is a view of line_, which the next call clears.
 */
#include "LineReader.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace zavri {

namespace {
constexpr size_t kChunkBytes = 1 << 16;
}

LineReader::LineReader(int fd, size_t limit) : fd_(fd), limit_(limit), chunk_(kChunkBytes, '\0') {}

bool LineReader::fill() {
    for (;;) {
        const ssize_t got = ::read(fd_, chunk_.data(), chunk_.size());
        // A signal that interrupts the read is not the end of input.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        chunkUsed_ = 0;
        chunkEnd_ = static_cast<size_t>(got);
        return true;
    }
}

LineReader::Next LineReader::next() {
    line_.clear();
    bool tooLong = false;
    for (;;) {
        if (chunkUsed_ == chunkEnd_ && !fill()) {
            // A last line without a line feed still counts.
            if (tooLong) return {Kind::tooLong, {}};
            if (!line_.empty()) return {Kind::line, line_};
            return {Kind::end, {}};
        }
        const char* begin = chunk_.data() + chunkUsed_;
        const size_t available = chunkEnd_ - chunkUsed_;
        const void* feed = std::memchr(begin, '\n', available);
        const size_t take = feed ? static_cast<size_t>(static_cast<const char*>(feed) - begin) : available;
        if (!tooLong) {
            // The line feed is not counted: with a limit of 10, 8 bytes held and 2 more pass, 3
            // more do not.
            if (line_.size() + take > limit_) {
                tooLong = true;
                line_.clear();
                line_.shrink_to_fit();
            } else {
                line_.append(begin, take);
            }
        }
        chunkUsed_ += take;
        if (feed) {
            ++chunkUsed_; // the line feed itself
            if (tooLong) return {Kind::tooLong, {}};
            return {Kind::line, line_};
        }
    }
}

} // namespace zavri
