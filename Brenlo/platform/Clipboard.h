#pragma once

// The desktop clipboard, for the few places that hand text to the user to paste elsewhere.

#include <string>

namespace brenlo {

// Replaces the clipboard's contents with `text` as plain text. Without a display it does nothing.
void copyText(const std::string& text);

}  // namespace brenlo
