#include "Brenlo/core/WebsiteBadges.h"

#include <algorithm>
#include <vector>

#include "Brenlo/address/Uri.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/FaviconCache.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/core/WebsiteDecision.h"
#include "Brenlo/platform/Characters.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

constexpr int httpsPort = 443;
constexpr int httpPort = 80;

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

const std::string* text(const nlohmann::json& body, const char* key) {
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool safe(const nlohmann::json& body, const char* key, std::size_t limit) {
    const std::string* value = text(body, key);
    return value && WebsiteDecision::safeLabel(*value, limit);
}

void follow(Tab& tab) {
    if (tab.agent) return;
    // The tab owns its scripts and this signal, so the handlers go with it.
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

}  // namespace

void WebsiteBadges::install(BrowserSession& session) { session.tabFeatures.add("websiteBadges", follow); }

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
    int defaultPort = httpsPort;
    if (protocol != "https") {
        defaultPort = httpPort;
        if (protocol != "http" || !isLoopback(host)) return false;
    }
    auto address = Uri::parse(std::string(url));
    if (!address || !address->host() || address->host()->empty()) return false;
    if (characters::lowercased(address->scheme()) != protocol) return false;
    if (characters::lowercased(*address->host()) != host) return false;
    int originPort = security->port() > 0 ? security->port() : defaultPort;
    int addressPort = address->port() > 0 ? address->port() : defaultPort;
    return originPort == addressPort;
}

bool WebsiteBadges::accepts(const Tab& tab, const PageScripts::Sender& sender) {
    // The call came through this tab's current view (its page scripts route it), from that
    // view's main frame (the only one with a bridge).
    auto view = tab.web.get();
    if (tab.agent || !view || tab.browser.expired() || tab.failure.get()) return false;
    const char* uri = webkit_web_view_get_uri(view.get());
    if (!uri || !*uri || !tab.badgeOrigin.get()) return false;
    if (!originAgrees(sender.origin, uri)) return false;
    auto origin = FaviconCache::origin(uri);
    return origin && origin == tab.badgeOrigin.get();
}

void WebsiteBadges::badge(Tab& tab, const nlohmann::json& body) {
    if (!body.is_number_integer()) return;
    auto value = body.get<long long>();
    if (value < -1 || value > badgeLimit) return;
    if (value != tab.badgeValue.get()) tab.badgeValue = static_cast<int>(value);
}

void WebsiteBadges::decision(Tab& tab, const nlohmann::json& body, const std::shared_ptr<PageScripts::Reply>& reply) {
    if (!body.is_object() || !safe(body, "id", WebsiteDecision::idLimit)) return reply->error(invalidText);
    const std::string& id = *text(body, "id");
    const auto& list = tab.decisions.get();
    auto existing = std::find_if(list.begin(), list.end(), [&](const auto& d) { return !d->token && d->siteID == id; });
    std::shared_ptr<WebsiteDecision> found = existing == list.end() ? nullptr : *existing;
    const std::string* action = text(body, "action");
    if (action && *action == "cancel") {
        if (found) {
            auto rest = list;
            std::erase(rest, found);
            tab.decisions = std::move(rest);
            found->cancel();
        }
        return reply->value(found ? "true" : "false");
    }
    auto owner = tab.browser.lock();
    const std::string* details = text(body, "details");
    bool acceptable = action && *action == "request" && !found && !tab.badgeMuted.get() && owner &&
                      owner->session.showWebsiteBadges.get() && list.size() < decisionLimit &&
                      safe(body, "title", WebsiteDecision::titleLimit) && details &&
                      !characters::trimmed(*details).empty() && details->size() <= detailsLimit;
    if (!acceptable) return reply->error(refusedText);
    auto made = std::make_shared<WebsiteDecision>(tab, id, *text(body, "title"), std::nullopt, *details, reply);
    auto next = list;
    next.push_back(std::move(made));
    tab.decisions = std::move(next);
}

void WebsiteBadges::updateWorkspace(Tab& tab, const nlohmann::json& body) {
    auto owner = tab.browser.lock();
    if (!owner || owner->session.workspaceOrigin.empty() || tab.badgeOrigin.get() != owner->session.workspaceOrigin)
        return;
    if (!body.is_object()) return;
    auto count = body.find("count");
    auto requests = body.find("requests");
    if (count == body.end() || !count->is_number_integer() || requests == body.end() || !requests->is_array()) return;
    auto value = count->get<long long>();
    if (value < 0 || value > badgeLimit || requests->size() > decisionLimit) return;
    if (!std::all_of(requests->begin(), requests->end(), [](const auto& entry) { return entry.is_object(); })) return;

    const auto& current = tab.decisions.get();
    std::vector<std::shared_ptr<WebsiteDecision>> next;
    std::copy_if(current.begin(), current.end(), std::back_inserter(next), [](const auto& d) { return !d->token; });
    for (const auto& entry : *requests) {
        const std::string* token = text(entry, "token");
        if (entry.empty() || !token || !isUUID(*token) || !safe(entry, "title", WebsiteDecision::titleLimit) ||
            !safe(entry, "id", WebsiteDecision::idLimit))
            continue;
        const std::string& title = *text(entry, "title");
        const std::string& id = *text(entry, "id");
        auto same = std::find_if(current.begin(), current.end(), [&](const auto& d) {
            return d->token == *token && d->siteID == id && d->title == title;
        });
        next.push_back(same != current.end()
                           ? *same
                           : std::make_shared<WebsiteDecision>(tab, id, title, *token, std::nullopt, nullptr));
    }
    auto ids = [](const std::vector<std::shared_ptr<WebsiteDecision>>& list) {
        std::vector<std::string> out;
        for (const auto& d : list) out.push_back(d->id);
        return out;
    };
    if (ids(next) != ids(current)) tab.decisions = std::move(next);
    if (value != tab.workspaceCount.get()) tab.workspaceCount = static_cast<int>(value);
}

}  // namespace brenlo
