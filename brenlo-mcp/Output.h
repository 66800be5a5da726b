#pragma once

// Lines of JSON on standard output.

#include <string_view>

#include <nlohmann/json.hpp>

namespace brenlo {

namespace mcp {
inline constexpr const char* outputFailed = "Could not write to standard output.";
}

// Writes `value` (an object or an array) with sorted keys and "/" unescaped, followed by one line
// feed, to `fd` in a single write, so that a reader never sees half a message. Throws BrenloError
// "Invalid JSON value." for anything else, and mcp::outputFailed when the line cannot be written.
void printJSON(const nlohmann::json& value, int fd = 1);

// Writes all of `bytes` to `fd`, retrying partial and interrupted writes; false on failure.
bool writeAll(int fd, std::string_view bytes);

}  // namespace brenlo
