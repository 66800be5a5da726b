#include "Brenlo/live/LiveYouTube.h"

#include <cstring>

#include <glib.h>

#include "Brenlo/address/Uri.h"
#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

namespace {

// Address text is ASCII once parsed; the host's letter case does not matter.
std::string lowerASCII(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool sitePage(const Uri& uri) {
    if (uri.scheme() != "https" || uri.userinfo()) return false;
    if (uri.port() != -1 && uri.port() != 443) return false;
    std::string host = lowerASCII(uri.host().value_or(""));
    std::string domain = LiveYouTube::domain;
    return host == domain || host == LiveYouTube::mainHost() || host == "m." + domain;
}

}  // namespace

std::string LiveYouTube::mainHost() { return std::string("www.") + domain; }

bool LiveYouTube::site(const std::optional<std::string>& address) {
    if (!address) return false;
    auto uri = Uri::parse(*address);
    return uri && sitePage(*uri);
}

std::optional<std::string> LiveYouTube::results(const std::optional<std::string>& address) {
    if (!address) return std::nullopt;
    // A "+" in a query stands for a blank; an encoded plus ("%2B") stays a plus.
    auto uri = Uri::parse(replaceAll(*address, "+", "%20"), G_URI_FLAGS_ENCODED);
    if (!uri || !sitePage(*uri) || uri->path() != resultsPath) return std::nullopt;
    auto query = uri->query();
    if (!query) return std::nullopt;
    GUriParamsIter iter;
    g_uri_params_iter_init(&iter, query->c_str(), -1, "&", G_URI_PARAMS_NONE);
    char* name = nullptr;
    char* value = nullptr;
    std::optional<std::string> found;
    // A malformed item (a broken escape) ends the reading, as it would end any reader's.
    while (!found && g_uri_params_iter_next(&iter, &name, &value, nullptr)) {
        GCharHolder heldName(name), heldValue(value);
        if (name && std::string(name) == queryItem && value) {
            size_t length = strlen(value);
            // A query that decodes to something other than text is no query.
            if (!g_utf8_validate(value, static_cast<gssize>(length), nullptr)) return std::nullopt;
            found = std::string(value, length);
        }
    }
    return found;
}

}  // namespace brenlo
