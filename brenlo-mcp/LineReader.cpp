/*
 * Splits a descriptor's bytes into lines. next() searches buffer_ for a line feed and asks fill()
 * for more bytes until one turns up or input ends, with its progress kept in the fields between
 * calls. A buffer that outgrows the limit is emptied, so it holds at most the limit plus one
 * chunk.
 */
#include "brenlo-mcp/LineReader.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace brenlo::mcp {

namespace {

std::string withoutReturn(std::string line) {
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

}  // namespace

std::optional<LineReader::Line> LineReader::next() {
    for (;;) {
        auto end = buffer_.find('\n', scanned_);
        if (end != std::string::npos) {
            Line line;
            // A '\r' counts towards the limit: with a limit of 10, ten bytes before the line feed
            // pass and eleven do not.
            if (skipping_ || end > limit_) {
                line.overlong = true;
            } else {
                line.text = withoutReturn(buffer_.substr(0, end));
            }
            buffer_.erase(0, end + 1);
            scanned_ = 0;
            skipping_ = false;
            return line;
        }
        if (buffer_.size() > limit_) {
            // Only the line's end is still of interest.
            skipping_ = true;
            buffer_.clear();
        }
        // These bytes hold no line feed, so the next search starts behind them.
        scanned_ = buffer_.size();
        if (ended_) {
            // Input ended inside an overlong line. It is reported once; the next call finds an
            // empty buffer and returns nothing.
            if (skipping_) {
                skipping_ = false;
                return Line{{}, true};
            }
            if (buffer_.empty()) return std::nullopt;
            Line line{withoutReturn(std::move(buffer_)), false};
            buffer_.clear();
            scanned_ = 0;
            return line;
        }
        if (!fill()) ended_ = true;
    }
}

bool LineReader::fill() {
    for (;;) {
        char chunk[65536];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        return false;
    }
}

}  // namespace brenlo::mcp
