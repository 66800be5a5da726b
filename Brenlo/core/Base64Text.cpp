/*
 * Wraps GLib's Base64 functions with a strict check before decoding, so malformed text gives no
 * value instead of partial bytes.
 */
#include "Brenlo/core/Base64Text.h"

#include <glib.h>

#include "Brenlo/platform/Freed.h"
#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo::base64text {

namespace {

// GLib's decoder skips what does not belong; the text is checked whole first.
bool wellFormed(std::string_view text) {
    if (text.size() % 4 != 0) return false;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding may stand only in the last two places, and nothing else may follow it:
            // "QQ==" passes, "QQ=A" does not.
            if (i + 2 < text.size()) return false;
            ++padding;
        } else if (padding || !(g_ascii_isalnum(c) || c == '+' || c == '/')) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string encode(std::string_view bytes) {
    return GCharHolder(g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size())).c_str();
}

std::optional<std::string> decode(std::string_view text) {
    if (!wellFormed(text)) return std::nullopt;
    // Empty text is valid and gives an empty string, not a missing value.
    if (text.empty()) return std::string();
    // GLib reads up to a terminating zero, which a string_view does not promise.
    std::string terminated(text);
    gsize length = 0;
    Freed<guchar, g_free> bytes(g_base64_decode(terminated.c_str(), &length));
    return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

}  // namespace brenlo::base64text
