#pragma once

// Reads standard input a line at a time without ever holding more than one message's worth
// of it: a line longer than the limit is skipped to its end as it arrives and reported as
// too long, so one oversized message costs neither memory nor the session.

#include <cstddef>
#include <string>
#include <string_view>

namespace zavri {

class LineReader {
public:
    enum class Kind { line, tooLong, end };
    struct Next {
        Kind kind;
        std::string_view text; // the line without its line feed; valid until the next call
    };

    LineReader(int fd, size_t limit);
    Next next();

private:
    bool fill(); // false at the end of input (or a read error)

    int fd_;
    size_t limit_;
    std::string chunk_;
    size_t chunkUsed_ = 0;
    size_t chunkEnd_ = 0;
    std::string line_;
};

} // namespace zavri
