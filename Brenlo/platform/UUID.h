#pragma once

// Identifiers written as UUID text: random (version 4) and upper case, as Brenlo writes them
// everywhere (tabs, windows, tickets, generations).

#include <string>
#include <string_view>

namespace brenlo {

// A fresh random UUID in upper-case text form, e.g. "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
std::string newUUID();

// True when `text` is a UUID in the 8-4-4-4-12 hexadecimal form (either case).
bool isUUID(std::string_view text);

}  // namespace brenlo
