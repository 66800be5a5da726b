#pragma once

// Lines from a descriptor, read straight from it (no stdio buffering), so that a client whose
// pipes are non-blocking is read as patiently as any other.

#include <optional>
#include <string>

namespace brenlo::mcp {

class LineReader {
public:
    explicit LineReader(int fd) : fd_(fd) {}

    // The next line without its "\n" or "\r\n"; a last line without a line feed counts. Nothing
    // at the end of input or on a read error.
    std::optional<std::string> next();

private:
    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool ended_ = false;
};

}  // namespace brenlo::mcp
