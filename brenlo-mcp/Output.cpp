/*
 * Writes JSON values as lines to a descriptor. printJSON builds the whole line before it calls
 * writeAll, so a value that cannot be serialised leaves no bytes behind.
 */
#include "brenlo-mcp/Output.h"

#include <cerrno>

#include <poll.h>
#include <unistd.h>

#include "agentwire/BrenloError.h"

namespace brenlo {

void printJSON(const nlohmann::json& value, int fd) {
    std::string line;
    try {
        if (!value.is_object() && !value.is_array()) throw BrenloError("Invalid JSON value.");
        line = value.dump();
    } catch (const nlohmann::json::exception&) {
        throw BrenloError("Invalid JSON value.");
    }
    line += '\n';
    if (!writeAll(fd, line)) throw BrenloError(mcp::outputFailed);
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A reader that made the pipe non-blocking is still a reader: wait until it drains.
            pollfd ready{fd, POLLOUT, 0};
            // An interrupted wait is no failure: the loop simply tries the write again.
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
            continue;
        }
        // A write of 0 bytes counts as failure, otherwise the loop could spin without progress.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace brenlo
