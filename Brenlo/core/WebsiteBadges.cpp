/*
 * Turns script messages from a personal tab's page into badge state and pending approval requests,
 * and reduces that state to one number for the tab. For a personal tab, construction connects
 * handlers that clear the state when a page starts, fails or goes away, and record the new origin
 * on commit. A message is parsed, checked by accepts against that origin, then applied by badge,
 * decision or updateWorkspace. Writes to the value, count, requests or mute state refresh the
 * session's dock badge through signals, so the appliers do not call for it themselves.
 */
#include "Brenlo/core/WebsiteBadges.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Brenlo/address/Uri.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/JsonFields.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

constexpr int httpsPort = 443;
constexpr int httpPort = 80;

// Exact match only: the host must already be lowercase, and other spellings of a loopback address
// count as remote.
bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "127.0.0.1" || host == "[::1]" || host == "::1";
}

const std::string& pageScript() {
    static const std::string text = Resources::text(WebsiteBadges::scriptResource);
    return text;
}

const std::string& adapterScript() {
    static const std::string text = Resources::text(WebsiteBadges::adapterResource);
    return text;
}

std::optional<nlohmann::json> parsed(const std::string& json) {
    auto value = BoundedJSON::parseOrDiscard(json);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The text under `key` when it is a label safe to show, within `limit`.
std::optional<std::string> safeText(const nlohmann::json& body, const char* key, std::size_t limit) {
    auto value = JsonFields::lenient<std::string>(body, key);
    if (!value || !WebsiteDecision::safeLabel(*value, limit)) return std::nullopt;
    return value;
}

}  // namespace

void WebsiteBadges::install(BrowserSession& session) {
    session.tabFeatures.add("websiteBadges",
                            [](Tab& tab) -> std::unique_ptr<TabFeature> { return std::make_unique<WebsiteBadges>(tab); });
}

WebsiteBadges* WebsiteBadges::find(const Tab& tab) { return tab.feature<WebsiteBadges>(); }

WebsiteBadges& WebsiteBadges::of(const Tab& tab) {
    auto* badges = find(tab);
    if (!badges) throw std::logic_error("The tab's session has no website badges.");
    return *badges;
}

int WebsiteBadges::visibleBadge(const Tab& tab) {
    auto* badges = find(tab);
    if (!badges || tab.agent || badges->badgeMuted.get()) return 0;
    // The two counts are alternatives and are not added: a workspace count of 3 with 5 requests
    // gives 5.
    int counted = std::max(badges->workspaceCount.get(), static_cast<int>(badges->decisions->size()));
    // A page badge of 7 raises that 5 to 7, while -1 loses to it. With nothing counted, -1 passes
    // through as the dot.
    return counted >= 1 ? std::max(counted, badges->badgeValue.get()) : badges->badgeValue.get();
}

bool WebsiteBadges::keepForBadges(const Tab& tab) {
    auto* badges = find(tab);
    auto owner = tab.browser.lock();
    // The empty check comes first because an empty workspace origin names no workspace; a tab
    // without a committed origin holds nullopt, which equals no string.
    return badges && owner && !owner->session.workspaceOrigin.empty() &&
           badges->badgeOrigin.get() == owner->session.workspaceOrigin && !badges->badgeMuted.get() &&
           owner->session.showWebsiteBadges.get();
}

void WebsiteBadges::clear(Tab& tab) {
    if (auto* badges = find(tab)) badges->clearBadge();
}

WebsiteBadges::WebsiteBadges(Tab& tab) : tab_(tab) {
    // This object owns these fields and their signals, so the handlers go with it.
    for (auto* written : {&badgeValue.signalWritten(), &workspaceCount.signalWritten(), &decisions.signalWritten(),
                          &badgeMuted.signalWritten()})
        written->connect([this] { refreshDockBadge(); });
    // An agent tab gets the dock refresh handlers above but no page handlers, so page events and
    // script messages do not reach its state.
    if (!tab.agent) follow();
}

void WebsiteBadges::refreshDockBadge() const {
    if (auto owner = tab_.browser.lock()) owner->session.refreshDockBadge();
}

// The mute state is left alone, so a muted tab stays muted across navigations.
void WebsiteBadges::clearBadge() {
    badgeOrigin = std::nullopt;
    // An equal write would still signal and refresh the dock badge, so values already at zero are
    // not written.
    if (badgeValue.get() != 0) badgeValue = 0;
    if (workspaceCount.get() != 0) workspaceCount = 0;
    if (decisions->empty()) return;
    // Emptied before anyone is told, so a page answered now finds no request left to act on.
    auto removed = decisions.get();
    decisions = std::vector<std::shared_ptr<WebsiteDecision>>();
    for (const auto& decision : removed) decision->cancel();
}

// Between a page's start and its commit badgeOrigin is empty, so accepts turns down messages from
// the outgoing document and from one not yet committed.
void WebsiteBadges::follow() {
    Tab& tab = tab_;
    // The tab destroys this object before its signals, which no handler here outlives.
    // A new document, a failure or the page's teardown takes the badges with it; the committed
    // page names the origin that may raise new ones.
    tab.pageStarted.connect(sigc::mem_fun(*this, &WebsiteBadges::clearBadge));
    tab.pageFailed.connect(sigc::mem_fun(*this, &WebsiteBadges::clearBadge));
    tab.pageGone.connect(sigc::mem_fun(*this, &WebsiteBadges::clearBadge));
    tab.pageCommitted.connect([this] {
        auto view = tab_.web.get();
        const char* uri = view ? webkit_web_view_get_uri(view.get()) : nullptr;
        badgeOrigin = uri && *uri ? FaviconCache::origin(uri) : std::nullopt;
    });
    // The message handlers capture the tab, not this object, and look up its badge state again for
    // each message.
    tab.installingScripts.connect([&tab](PageScripts& scripts) {
        std::string world = PageScripts::world(WebsiteBadges::worldSuffix);
        scripts.addBridgeHandler(WebsiteBadges::badgeHandler, "",
                                 [&tab](const std::string& json, const PageScripts::Sender& sender, const auto&) {
                                     auto body = parsed(json);
                                     if (body && WebsiteBadges::accepts(tab, sender)) WebsiteBadges::badge(tab, *body);
                                 });
        scripts.addBridgeHandler(WebsiteBadges::decisionHandler, "",
                                 [&tab](const std::string& json, const PageScripts::Sender& sender,
                                        std::shared_ptr<PageScripts::Reply> reply) {
                                     // A request posted without waiting has nobody to answer, so it cannot be one.
                                     if (!reply) return;
                                     auto body = parsed(json);
                                     if (!body || !WebsiteBadges::accepts(tab, sender))
                                         return reply->error(WebsiteBadges::invalidText);
                                     WebsiteBadges::decision(tab, *body, reply);
                                 });
        // Registered in the adapter script's world, not the page's own. Only an object can carry
        // the count and requests, so other JSON stops here.
        scripts.addBridgeHandler(WebsiteBadges::workspaceHandler, world,
                                 [&tab](const std::string& json, const PageScripts::Sender& sender, const auto&) {
                                     auto body = parsed(json);
                                     if (body && body->is_object() && WebsiteBadges::accepts(tab, sender))
                                         WebsiteBadges::updateWorkspace(tab, *body);
                                 });
        scripts.addScript(pageScript(), "", PageScripts::When::documentStart, PageScripts::Frames::mainFrame);
        scripts.addScript(adapterScript(), world, PageScripts::When::documentEnd, PageScripts::Frames::mainFrame);
        // The browser calls the workspace's decision function in that world.
        scripts.addWorld(world);
    });
}

std::string WebsiteBadges::label(long long count) {
    if (count < 0) return "\u2022";
    if (count > 99) return "99+";
    return std::to_string(count);
}

bool WebsiteBadges::originAgrees(std::string_view origin, std::string_view url) {
    auto security = Uri::parse(std::string(origin));
    if (!security || !security->host()) return false;
    std::string protocol = characters::lowercased(security->scheme());
    std::string host = characters::lowercased(*security->host());
    // Port 443 stands for https on any host. Plain http gets 80 and needs a loopback host; other
    // schemes fail even there.
    int defaultPort = httpsPort;
    if (protocol != "https") {
        defaultPort = httpPort;
        if (protocol != "http" || !isLoopback(host)) return false;
    }
    auto address = Uri::parse(std::string(url));
    if (!address || !address->host() || address->host()->empty()) return false;
    if (characters::lowercased(address->scheme()) != protocol) return false;
    if (characters::lowercased(*address->host()) != host) return false;
    // The schemes are equal by now, so one default serves both sides. An https origin without a
    // port matches an address with port 443, but not one with 8443.
    int originPort = security->port() > 0 ? security->port() : defaultPort;
    int addressPort = address->port() > 0 ? address->port() : defaultPort;
    return originPort == addressPort;
}

bool WebsiteBadges::accepts(const Tab& tab, const PageScripts::Sender& sender) {
    // The call came through this tab's current view (its page scripts route it), from that
    // view's main frame (the only one with a bridge).
    auto view = tab.web.get();
    auto* badges = find(tab);
    if (!badges || tab.agent || !view || tab.browser.expired() || tab.failure.get()) return false;
    const char* uri = webkit_web_view_get_uri(view.get());
    if (!uri || !*uri || !badges->badgeOrigin.get()) return false;
    if (!originAgrees(sender.origin, uri)) return false;
    // The sender may agree with an address that has moved to another origin since the commit;
    // comparing with the recorded origin refuses that case.
    auto origin = FaviconCache::origin(uri);
    return origin && origin == badges->badgeOrigin.get();
}

// Values outside -1 to 100 are ignored, not clamped: 150 leaves the current badge as it is. The
// range also keeps the cast to int lossless.
void WebsiteBadges::badge(Tab& tab, const nlohmann::json& body) {
    auto value = JsonFields::as<long long>(body);
    if (!value || *value < -1 || *value > badgeLimit) return;
    auto& badges = of(tab);
    if (*value != badges.badgeValue.get()) badges.badgeValue = static_cast<int>(*value);
}

// A cancel or a refusal is answered at once. An accepted request gets no answer here: its reply
// moves into the new WebsiteDecision, to be used when it is decided or cancelled.
void WebsiteBadges::decision(Tab& tab, const nlohmann::json& body, const std::shared_ptr<PageScripts::Reply>& reply) {
    auto given = safeText(body, "id", WebsiteDecision::idLimit);
    if (!given) return reply->error(invalidText);
    const std::string& id = *given;
    auto& badges = of(tab);
    const auto& list = badges.decisions.get();
    // Only requests without a token match, so a page using a workspace request's id can neither
    // withdraw that request nor be refused as its duplicate.
    auto existing = std::find_if(list.begin(), list.end(), [&](const auto& d) { return !d->token && d->siteID == id; });
    // A shared copy, because replacing the list below invalidates the iterator.
    std::shared_ptr<WebsiteDecision> found = existing == list.end() ? nullptr : *existing;
    auto action = JsonFields::lenient<std::string>(body, "action");
    if (action == "cancel") {
        if (found) {
            // Taken off the list before it is cancelled, as in clearBadge. The withdrawal error
            // goes to the original request's reply, while this call's own reply says whether
            // anything was withdrawn.
            auto rest = list;
            std::erase(rest, found);
            badges.decisions = std::move(rest);
            found->cancel();
        }
        return reply->value(found ? "true" : "false");
    }
    auto owner = tab.browser.lock();
    auto title = safeText(body, "title", WebsiteDecision::titleLimit);
    auto details = JsonFields::lenient<std::string>(body, "details");
    // The limit counts both kinds of request, so 8 pending workspace requests leave no room for a
    // page's. An id is refused again only while its first request is pending, and an unknown or
    // missing action also ends here.
    bool acceptable = action == "request" && !found && !badges.badgeMuted.get() && owner &&
                      owner->session.showWebsiteBadges.get() && list.size() < decisionLimit && title && details &&
                      !characters::trimmed(*details).empty() && details->size() <= detailsLimit;
    if (!acceptable) return reply->error(refusedText);
    auto made = std::make_shared<WebsiteDecision>(tab, id, *title, std::nullopt, *details, reply);
    auto next = list;
    next.push_back(std::move(made));
    badges.decisions = std::move(next);
}

void WebsiteBadges::updateWorkspace(Tab& tab, const nlohmann::json& body) {
    auto owner = tab.browser.lock();
    auto& badges = of(tab);
    // The sender check proves only that the tab's page is speaking; this test requires that page
    // to be the workspace.
    if (!owner || owner->session.workspaceOrigin.empty() || badges.badgeOrigin.get() != owner->session.workspaceOrigin)
        return;
    auto count = JsonFields::lenient<long long>(body, "count");
    auto requests = body.find("requests");
    if (!count || requests == body.end() || !requests->is_array()) return;
    long long value = *count;
    if (value < 0 || value > badgeLimit || requests->size() > decisionLimit) return;
    // A malformed message is rejected whole, before any state changes; an object with bad fields
    // is merely skipped in the loop below.
    if (!std::all_of(requests->begin(), requests->end(), [](const auto& entry) { return entry.is_object(); })) return;

    const auto& current = badges.decisions.get();
    std::vector<std::shared_ptr<WebsiteDecision>> next;
    // Page requests are carried over first. Workspace requests are rebuilt from this message, so
    // one it no longer lists drops out.
    std::copy_if(current.begin(), current.end(), std::back_inserter(next), [](const auto& d) { return !d->token; });
    for (const auto& entry : *requests) {
        auto token = JsonFields::lenient<std::string>(entry, "token");
        auto title = safeText(entry, "title", WebsiteDecision::titleLimit);
        auto id = safeText(entry, "id", WebsiteDecision::idLimit);
        if (entry.empty() || !token || !isUUID(*token) || !title || !id) continue;
        // An unchanged request keeps its object, and so its id and submitted state. A new title
        // under the same token makes a new object with a new id.
        auto same = std::find_if(current.begin(), current.end(), [&](const auto& d) {
            return d->token == *token && d->siteID == *id && d->title == *title;
        });
        next.push_back(same != current.end()
                           ? *same
                           : std::make_shared<WebsiteDecision>(tab, *id, *title, *token, std::nullopt, nullptr));
    }
    auto ids = [](const std::vector<std::shared_ptr<WebsiteDecision>>& list) {
        std::vector<std::string> out;
        for (const auto& d : list) out.push_back(d->id);
        return out;
    };
    // Fresh ids make additions, removals, reorderings and replacements all visible here, while a
    // repeated identical feed writes nothing and sends no signal.
    if (ids(next) != ids(current)) badges.decisions = std::move(next);
    if (value != badges.workspaceCount.get()) badges.workspaceCount = static_cast<int>(value);
}

}  // namespace brenlo
