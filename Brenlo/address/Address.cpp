#include "Brenlo/address/Address.h"

#include <glib.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <iterator>

#include "Brenlo/address/Uri.h"

namespace brenlo::Address {

namespace {

constexpr std::string_view localPrefixes[] = {"localhost:", "127.", "[::1]"};
// Schemes that typed text must never reach as a search either: they would run or read
// something in place of the page.
constexpr std::string_view refusedPrefixes[] = {"file:", "javascript:", "data:", "about:"};
// Kept as they are in the search text; everything else is percent-encoded, "+", "&" and "="
// too, so that the engine receives exactly what was typed.
constexpr std::string_view queryKeeps = "!$'()*,;:@/?";

// The code point at `i` (advancing `i`), or a negative value for a malformed sequence.
UChar32 next(std::string_view text, size_t& i) {
    UChar32 c;
    auto length = static_cast<int32_t>(text.size());
    auto at = static_cast<int32_t>(i);
    U8_NEXT(text.data(), at, length, c);
    i = static_cast<size_t>(at);
    return c;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string asciiLower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = g_ascii_tolower(c);
    return lower;
}

// Control characters (NUL among them) make a malformed address wherever they stand; GUri would
// let most of them through, and the C string it reads would end early at a NUL.
bool hasControl(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// GUri accepts nearly any byte in a host name (blanks, backslashes, percent-decoded
// delimiters); a name holding one of these is not a host any resolver would find.
bool isUsableHost(const std::string& host) {
    if (g_hostname_is_ip_address(host.c_str())) return true;
    for (unsigned char c : host) {
        if (c <= 0x20 || c == 0x7f) return false;
        if (std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos) return false;
    }
    return true;
}

// The engine's endpoint with the single query item "q" holding the text (no endpoint carries a
// query of its own).
std::string search(std::string_view text, SearchEngine engine) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url(searchEngine::endpoint(engine));
    url += "?q=";
    // Byte by byte: GLib's escaping stops at a NUL.
    for (unsigned char c : text) {
        if (g_ascii_isalnum(c) || std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos ||
            queryKeeps.find(static_cast<char>(c)) != std::string_view::npos) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 0xf];
        }
    }
    return url;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t i = start;
        UChar32 c = next(text, i);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = i;
    }
    size_t end = start;
    for (size_t i = start; i < text.size();) {
        UChar32 c = next(text, i);
        if (c < 0 || !u_isUWhiteSpace(c)) end = i;
    }
    return text.substr(start, end - start);
}

bool containsWhitespace(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        UChar32 c = next(text, i);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

std::optional<std::string> webURL(std::string_view text) {
    if (hasControl(text)) return std::nullopt;
    auto uri = Uri::parse(text);
    if (!uri) return std::nullopt;
    std::string scheme = asciiLower(uri->scheme());
    if (scheme != "http" && scheme != "https") return std::nullopt;
    auto host = uri->host();
    if (!host || host->empty() || !isUsableHost(*host)) return std::nullopt;
    // An empty user ("https://@host") still names a user.
    if (uri->userinfo()) return std::nullopt;
    int port = uri->port();
    if (port != -1 && (port < 1 || port > 65535)) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> signInSite(std::string_view text, bool agent) {
    if (agent) return std::nullopt;
    auto url = webURL(text);
    if (!url) return std::nullopt;
    // An accepted address is "scheme://authority" followed by its path, query and fragment;
    // the origin keeps the first two exactly as written.
    size_t colon = url->find(':');
    if (asciiLower(url->substr(0, colon)) != "https") return std::nullopt;
    size_t authority = colon + 3;
    if (url->compare(colon, 3, "://") != 0) return std::nullopt;
    size_t end = url->find_first_of("/?#", authority);
    return url->substr(0, end) + "/";
}

std::optional<std::string> resolve(std::string_view text, SearchEngine engine) {
    std::string_view typed = trimmed(text);
    if (typed.empty()) return std::nullopt;
    if (typed == playground) return std::string(playground);

    if (typed.find("://") != std::string_view::npos) {
        std::string_view scheme = typed.substr(0, typed.find(':'));
        if (scheme.find(' ') == std::string_view::npos) return webURL(typed);
    }

    std::string_view hostPart = typed.substr(0, typed.find_first_of("/?#"));
    if (!containsWhitespace(hostPart)) {
        std::string_view prefix;
        if (hostPart == "localhost" || std::any_of(std::begin(localPrefixes), std::end(localPrefixes),
                                                   [&](std::string_view p) { return startsWith(hostPart, p); }))
            prefix = "http://";
        else if (hostPart.find('.') != std::string_view::npos || startsWith(hostPart, "["))
            prefix = "https://";
        if (!prefix.empty())
            if (auto url = webURL(std::string(prefix) + std::string(typed))) return url;
    }

    std::string lower = asciiLower(typed);
    for (std::string_view refused : refusedPrefixes)
        if (startsWith(lower, refused)) return std::nullopt;
    return search(typed, engine);
}

std::optional<std::string> httpsOrigin(std::string_view address) {
    auto url = webURL(address);
    if (!url) return std::nullopt;
    // An accepted address is "scheme://authority" followed by its path, query and fragment, and
    // its authority holds no user: what remains is the host and the port as written.
    size_t colon = url->find(':');
    if (asciiLower(url->substr(0, colon)) != "https" || url->compare(colon, 3, "://") != 0) return std::nullopt;
    std::string_view rest(*url);
    rest.remove_prefix(colon + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));

    std::string_view host, port;
    if (authority.starts_with('[')) {
        // An IPv6 literal names its host without the brackets, as the address parser does; the
        // result is then no address of its own, so it is never a valid site.
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) return std::nullopt;
        if (!after.empty()) port = after.substr(1);
    } else {
        size_t separator = authority.find(':');
        host = authority.substr(0, separator);
        if (separator != std::string_view::npos) port = authority.substr(separator + 1);
    }

    std::string lower = asciiLower(host);
    if (lower.empty() || lower.back() == '.') return std::nullopt;
    // The host is taken in its percent-encoded form: a "%" there, or a character that form
    // would write with one, gives no origin, even where the parser would decode it.
    for (unsigned char c : lower)
        if (c == '%' || c >= 0x80) return std::nullopt;

    std::string result = "https://" + lower;
    if (!port.empty()) {
        // The parser has checked that the port is digits from 1 to 65535; leading zeros go.
        int number = 0;
        for (char c : port)
            if ((number = number * 10 + (c - '0')) > 65535) return std::nullopt;
        if (number < 1) return std::nullopt;
        if (number != 443) result += ":" + std::to_string(number);
    }
    return result;
}

}  // namespace brenlo::Address
