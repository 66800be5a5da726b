/*
 * Accepts an address only when it parses as http or https with a host, no user info and a usable
 * port, and hands the text back unchanged.
 */
#include "Brenlo/core/Address.h"

#include <glib.h>

namespace brenlo::Address {

std::optional<std::string> webURL(std::string_view text) {
    std::string s(text);
    GUri* uri = g_uri_parse(s.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return std::nullopt;
    std::string scheme = g_uri_get_scheme(uri);
    for (auto& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
    const char* host = g_uri_get_host(uri);
    bool ok = (scheme == "http" || scheme == "https") && host && *host && !g_uri_get_userinfo(uri);
    int port = g_uri_get_port(uri);
    // GLib reports -1 when the text names no port; an explicit port 0 is refused.
    ok = ok && (port == -1 || (port >= 1 && port <= 65535));
    g_uri_unref(uri);
    if (!ok) return std::nullopt;
    return s;
}

std::optional<std::string> signInSite(std::string_view, bool) { return std::nullopt; }

std::optional<std::string> resolve(std::string_view, SearchEngine) { return std::nullopt; }

}  // namespace brenlo::Address
