#pragma once

// Base64 in its original alphabet with padding, read strictly: every character must belong to
// the encoding, so a key or signature with a stray newline is refused rather than read.

#include <optional>
#include <string>
#include <string_view>

namespace brenlo::base64 {

std::string encode(std::string_view bytes);

// The bytes of `text`; none when any character is not part of a well-formed encoding.
std::optional<std::string> decode(std::string_view text);

}  // namespace brenlo::base64
