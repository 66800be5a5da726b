#pragma once

// What counts as a web address, and what typed text opens. No GTK, no WebKit: brenlo-mcp
// compiles this too.

#include <optional>
#include <string>
#include <string_view>

#include "Brenlo/address/SearchEngine.h"

namespace brenlo::Address {

inline constexpr std::string_view playground = "brenlo://playground";

// The text itself when it is a usable web address (http or https, a host, no user or password,
// a port from 1 to 65535 if any), else nothing. The text is returned as written, not normalised.
std::optional<std::string> webURL(std::string_view text);

// The HTTPS origin of a personal page with path "/"; nothing for agent tabs and other addresses.
std::optional<std::string> signInSite(std::string_view text, bool agent);

// The HTTPS origin of `address`: "https://" and the lower-cased host, with ":" and the port when
// one other than 443 is given. None unless the address is a web address (webURL) whose scheme is
// "https", and its host as written holds no "%" (nor anything that would be written with one)
// and does not end with ".".
std::optional<std::string> httpsOrigin(std::string_view address);

// The address to open for text typed into an address field: a web address or a search.
std::optional<std::string> resolve(std::string_view text, SearchEngine engine);

// The text without whitespace and line breaks (Unicode White_Space) at either end.
std::string_view trimmed(std::string_view text);
// Whether any code point of the text is whitespace or a line break.
bool containsWhitespace(std::string_view text);

}  // namespace brenlo::Address
