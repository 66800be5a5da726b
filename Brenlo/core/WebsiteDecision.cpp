/*
 * Carries one approve-or-deny request from creation to its single answer. The request is tied to
 * the document and origin present when it was made, and validate checks that tie again before a
 * review or decision acts. A token selects the route: with one, the workspace page's function is
 * called and awaited; without one, the details are held here and the decision goes to the stored
 * reply. Callers must keep the object alive while review or decide is suspended.
 */
#include "Brenlo/core/WebsiteDecision.h"

#include <algorithm>
#include <chrono>

#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteBadges.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BoundedJSON.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

// WebsiteBadges passes details and a reply for a page's request, or a token with neither of them
// for a workspace request.
WebsiteDecision::WebsiteDecision(const Tab& tab, std::string site, std::string heading,
                                 std::optional<std::string> workspaceToken, std::optional<std::string> text,
                                 std::shared_ptr<PageScripts::Reply> reply)
    : id(newUUID()),
      siteID(std::move(site)),
      title(std::move(heading)),
      document(tab.documentID),
      origin(tab.badgeOrigin->value_or("")),
      token(std::move(workspaceToken)),
      details(std::move(text)),
      reply_(std::move(reply)) {}

bool WebsiteDecision::safeLabel(std::string_view text, std::size_t limit) {
    // The limit is in UTF-8 bytes, so a two-byte letter uses two of it.
    if (text.size() > limit || characters::trimmed(text).empty()) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t at = 0; at < length;) {
        UChar32 c;
        // Advances past one whole character and yields a negative value for malformed UTF-8, which
        // is refused like a hidden character.
        U8_NEXT(bytes, at, length, c);
        if (c < 0 || characters::isHidden(static_cast<char32_t>(c))) return false;
    }
    return true;
}

GObjectPtr<WebKitWebView> WebsiteDecision::validate(const Tab& tab) const {
    auto unavailable = [] { return BrenloError(unavailableText); };
    if (submitted_ || tab.agent || tab.badgeMuted.get()) throw unavailable();
    auto owner = tab.browser.lock();
    if (!owner || !owner->session.showWebsiteBadges.get()) throw unavailable();
    if (tab.documentID != document || !tab.badgeOrigin.get() || *tab.badgeOrigin.get() != origin) throw unavailable();
    if (tab.failure.get()) throw unavailable();
    const auto& list = tab.decisions.get();
    if (std::none_of(list.begin(), list.end(), [this](const auto& d) { return d.get() == this; })) throw unavailable();
    auto view = tab.web.get();
    const char* uri = view ? webkit_web_view_get_uri(view.get()) : nullptr;
    if (!uri || FaviconCache::origin(uri) != origin) throw unavailable();
    // The checked view is returned so the caller acts on that same one.
    return view;
}

Task<std::string> WebsiteDecision::review(std::shared_ptr<Tab> tab) {
    auto view = validate(*tab);
    if (!token) co_return details.value_or("");
    auto asking = workspace(tab, view, reviewAction);
    auto answer = co_await asking;
    auto parsed = answer ? BoundedJSON::parseOrDiscard(*answer) : nlohmann::json();
    // No answer, a discarded parse and any JSON other than a string all fail alike.
    if (!parsed.is_string()) throw BrenloError(unavailableText);
    // The tab may have navigated, or the request been decided, during the wait; the text is then
    // withheld.
    validate(*tab);
    co_return parsed.get<std::string>();
}

Task<void> WebsiteDecision::decide(std::shared_ptr<Tab> tab, bool approve) {
    auto view = validate(*tab);
    // From here the request no longer validates, so nothing can decide it a second time.
    submitted_ = true;
    std::string action = approve ? approveAction : denyAction;
    if (!token) {
        // Moved out first, so a later cancel finds no reply to answer again.
        auto reply = std::move(reply_);
        // The reply takes JSON text, so the action is sent as a quoted string.
        if (reply) reply->value(nlohmann::json(action).dump());
        removeFrom(*tab);
        co_return;
    }
    auto calling = workspace(tab, view, action);
    std::optional<std::string> answer;
    try {
        answer = co_await calling;
    } catch (...) {
        // A failed call also uses up the request: it leaves the list and cannot be retried.
        removeFrom(*tab);
        throw;
    }
    removeFrom(*tab);
    // A missing answer differs from "true" as well, so anything but an explicit confirmation is an
    // error.
    if (answer != "true") throw BrenloError(unavailableText);
}

Task<std::optional<std::string>> WebsiteDecision::workspace(std::shared_ptr<Tab> tab, GObjectPtr<WebKitWebView> view,
                                                            std::string action) {
    auto owner = tab->browser.lock();
    if (!owner || owner->session.workspaceOrigin.empty() || origin != owner->session.workspaceOrigin || !token)
        throw BrenloError(unavailableText);
    PageScripts* scripts = tab->scripts();
    if (!scripts) throw BrenloError(unavailableText);
    auto calling = scripts->callJSON(std::move(view), workspaceScript, {{"token", *token}, {"action", action}},
                                     PageScripts::world(WebsiteBadges::worldSuffix), std::chrono::milliseconds::zero());
    PageScripts::Answer answer = co_await calling;
    // The page's own failure (a throw in its function) reaches the caller as it is.
    if (answer.error) throw BrenloError(*answer.error);
    // A JSON null becomes nullopt, which review and decide both treat as failure.
    if (answer.json == "null") co_return std::nullopt;
    co_return answer.json;
}

// Taking the reply out makes a second cancel do nothing, as does cancelling a workspace request,
// which has no reply.
void WebsiteDecision::cancel() {
    if (auto reply = std::move(reply_)) reply->error(withdrawnText);
}

void WebsiteDecision::removeFrom(Tab& tab) {
    // Matches by object identity on a copy, then writes the whole list back.
    auto list = tab.decisions.get();
    std::erase_if(list, [this](const auto& d) { return d.get() == this; });
    tab.decisions = std::move(list);
}

}  // namespace brenlo
