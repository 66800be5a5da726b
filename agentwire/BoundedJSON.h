#pragma once

// JSON text from outside (a socket, a client's line, a file anyone could have written) parsed
// with a bound on nesting. The parser itself keeps its own stack, but copying, comparing and
// writing a value recurse once per level, so a value nested a hundred thousand levels deep,
// only a few hundred kilobytes of brackets, would overflow the thread's stack long after the
// parse succeeded. Refusing such text where it enters keeps every later step shallow.
//
// 64 levels is far more than any request, reply or stored record holds (they nest four or five
// deep) and far less than any stack needs.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenlo::BoundedJSON {

inline constexpr std::size_t depthLimit = 64;
inline constexpr const char* tooDeepMessage = "Invalid JSON: arrays and objects nested more than 64 levels deep.";

// True when no array or object in `text` lies more than `limit` levels deep. Reads the text once,
// without recursion, and stops at the first level over the limit. For text that is not JSON the
// answer only holds up to the point where a parser would have failed anyway.
bool withinDepth(std::string_view text, std::size_t limit = depthLimit);

// The value of `text` (any JSON value, also a bare one). Throws BrenloError with the parser's own
// text, or with tooDeepMessage.
nlohmann::json parse(std::string_view text);

// The same, but a failure gives a discarded value instead of an exception.
nlohmann::json parseOrDiscard(std::string_view text) noexcept;

}  // namespace brenlo::BoundedJSON
