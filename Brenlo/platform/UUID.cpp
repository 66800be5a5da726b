/*
 * Makes and checks UUID text with GLib, raising its lower-case output to upper case.
 */
#include "Brenlo/platform/UUID.h"

#include <algorithm>
#include <cctype>

#include <glib.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

std::string newUUID() {
    std::string text = GCharHolder(g_uuid_string_random()).c_str();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool isUUID(std::string_view text) {
    // GLib reads up to a NUL, which a view need not have.
    std::string owned(text);
    return g_uuid_string_is_valid(owned.c_str());
}

}  // namespace brenlo
