#pragma once

// JSON text from outside (a socket, a client's line, a file anyone could have written, a web
// page, the voice provider, the update service) parsed with bounds on nesting and size. The
// parser itself keeps its own stack, but copying, comparing and writing a value recurse once per
// level, so a value nested a hundred thousand levels deep, only a few hundred kilobytes of
// brackets, would overflow the thread's stack long after the parse succeeded. Refusing such text
// where it enters keeps every later step shallow.
//
// 64 levels is far more than any request, reply or stored record holds (they nest four or five
// deep) and far less than any stack needs. 16 MiB is the largest text any reader takes (a signed
// app's manifest); every reader with a smaller bound of its own passes it.
//
// A NUL byte is refused wherever it stands: the parser would take it for the end of the text and
// accept whatever valid value came before it, garbage after it included. JSON text never holds a
// raw NUL (inside strings it is written \u0000).
//
// Used by the browser, brenlo-mcp and brenlo-sign alike; it needs nothing but the JSON library.

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brenlo::BoundedJSON {

inline constexpr std::size_t depthLimit = 64;
inline constexpr std::size_t sizeLimit = std::size_t(16) << 20;
inline constexpr const char* tooDeepMessage = "Invalid JSON: arrays and objects nested more than 64 levels deep.";
inline constexpr const char* tooLargeMessage = "Invalid JSON: the text is larger than its reader takes.";
inline constexpr const char* nulMessage = "Invalid JSON: the text holds a NUL byte.";

// True when no array or object in `text` lies more than `limit` levels deep. Reads the text once,
// without recursion, and stops at the first level over the limit. For text that is not JSON the
// answer only holds up to the point where a parser would have failed anyway.
bool withinDepth(std::string_view text, std::size_t limit = depthLimit);

// The message `text` is refused with before any parsing (too large, a NUL byte, too deep), or
// none when it may be parsed.
const char* refusal(std::string_view text, std::size_t largest = sizeLimit);

// The value of `text` (any JSON value, also a bare one) when it is at most `largest` bytes.
// Throws BrenloError with the parser's own text, or with one of the messages above.
nlohmann::json parse(std::string_view text, std::size_t largest = sizeLimit);

// The same, but a failure gives a discarded value instead of an exception.
nlohmann::json parseOrDiscard(std::string_view text, std::size_t largest = sizeLimit) noexcept;

}  // namespace brenlo::BoundedJSON
