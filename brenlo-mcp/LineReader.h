#pragma once

// Lines from a descriptor, read straight from it (no stdio buffering), so that a client whose
// pipes are non-blocking is read as patiently as any other. A line longer than the reader's
// limit is never held: its bytes are skipped up to its line feed and only the fact is reported.

#include <cstddef>
#include <optional>
#include <string>

namespace brenlo::mcp {

class LineReader {
public:
    struct Line {
        std::string text;       // without its "\n" or "\r\n"; empty for an overlong line
        bool overlong = false;  // more than the limit's bytes before its line feed
    };

    LineReader(int fd, std::size_t limit) : fd_(fd), limit_(limit) {}

    // The next line; a last line without a line feed counts. Nothing at the end of input or on
    // a read error.
    std::optional<Line> next();

private:
    // Reads what is there, waiting when the descriptor is non-blocking; false at the end.
    bool fill();

    int fd_;
    std::size_t limit_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool skipping_ = false;
    bool ended_ = false;
};

}  // namespace brenlo::mcp
