#pragma once

// Bytes as Base64 text in the original alphabet with padding, the form JSON gives byte data
// and pages give images in. Read strictly: any character outside a well-formed encoding refuses
// the whole text. (The signature code has its own, on libsodium, which the core does not link.)

#include <optional>
#include <string>
#include <string_view>

namespace brenlo::base64text {

std::string encode(std::string_view bytes);
std::optional<std::string> decode(std::string_view text);

}  // namespace brenlo::base64text
