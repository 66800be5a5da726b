#include "Brenlo/core/NavigationPolicy.h"

#include <webkit/webkit.h>

#include "Brenlo/address/Address.h"

namespace brenlo {

namespace {

constexpr std::string_view blankPage = "about:blank";

// The scheme in lower case, or the empty text when the address has none.
std::string schemeOf(const std::string& url) {
    const char* scheme = g_uri_peek_scheme(url.c_str());
    return scheme ? std::string(scheme) : std::string();
}

}  // namespace

NavigationPolicy::Decision NavigationPolicy::navigation(const Action& action, bool backgroundLinks) {
    if (!action.url || action.url->empty()) return {Verdict::cancel};
    std::string scheme = schemeOf(*action.url);
    // Local files and script addresses load in no frame.
    if (scheme == "file" || scheme == "javascript") return {Verdict::cancel};
    if (action.newWindow && !mainFrameAccepts(*action.url)) return {Verdict::cancel};
    // A Ctrl-click on a link to an address the main frame could not show falls through: in the
    // main frame its start is refused, in a sub-frame it loads there.
    if (action.linkActivated && action.control && mainFrameAccepts(*action.url))
        return {Verdict::openInNewTab, action.shift == backgroundLinks};
    return {Verdict::allow};
}

bool NavigationPolicy::mainFrameAccepts(std::string_view url) {
    return url == blankPage || Address::webURL(url).has_value();
}

bool NavigationPolicy::response(bool mainFrame, std::string_view url, bool attachment, bool supportedType) {
    if (mainFrame && !mainFrameAccepts(url)) return false;
    // Refusing is what keeps WebKit from downloading what it cannot show.
    return !attachment && supportedType;
}

bool NavigationPolicy::ignoredFailure(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
}

bool NavigationPolicy::filePicker(bool agent, bool inWindow) { return !agent && inWindow; }

}  // namespace brenlo
