#include "brenlo-mcp/LineReader.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

namespace brenlo::mcp {

std::optional<std::string> LineReader::next() {
    for (;;) {
        auto end = buffer_.find('\n', scanned_);
        if (end != std::string::npos) {
            std::string line = buffer_.substr(0, end);
            buffer_.erase(0, end + 1);
            scanned_ = 0;
            if (line.ends_with('\r')) line.pop_back();
            return line;
        }
        scanned_ = buffer_.size();
        if (ended_) {
            if (buffer_.empty()) return std::nullopt;
            std::string line = std::move(buffer_);
            buffer_.clear();
            scanned_ = 0;
            if (line.ends_with('\r')) line.pop_back();
            return line;
        }
        char chunk[65536];
        ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n > 0) {
            buffer_.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) ended_ = true;
        } else {
            ended_ = true;
        }
    }
}

}  // namespace brenlo::mcp
