#include "Brenlo/core/BrowserSession.h"

#include <algorithm>

#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"

namespace brenlo {

namespace {

std::vector<Bookmark> storedBookmarks(Defaults& defaults) {
    if (auto value = defaults.value(BrowserSession::bookmarksKey))
        if (auto list = Bookmark::listFromJSON(*value)) return *list;
    return Bookmark::defaults();
}

}  // namespace

BrowserSession& BrowserSession::shared() {
    static BrowserSession* session = new BrowserSession(Defaults::standard());
    return *session;
}

BrowserSession::BrowserSession(Defaults& defaults)
    : preferences(defaults),
      updates(defaults),
      showWebsiteBadges(defaults.boolean(showWebsiteBadgesKey).value_or(true)),
      showDockBadges(defaults.boolean(showDockBadgesKey).value_or(true)),
      history(defaults),
      storage(defaults),
      approvals(defaults),
      generation(newUUID()),
      defaults_(defaults),
      bookmarks_(storedBookmarks(defaults)) {}

void BrowserSession::setBookmarks(std::vector<Bookmark> list) {
    auto json = Bookmark::listJSON(list);
    bookmarks_.force(std::move(list));
    defaults_.set(bookmarksKey, std::move(json));
}

void BrowserSession::attach(Browser& window, const std::optional<std::string>& ticket) {
    windows.modify([&](auto& list) { list.push_back(window.shared_from_this()); });
    activate(window);
    if (ticket && requested.count(*ticket)) return;
    if (ticket) {
        if (auto entry = transfers.find(*ticket); entry != transfers.end()) {
            std::string tabID = entry->second;
            transfers.erase(entry);
            for (const auto& source : windows.get()) {
                auto& tabs = source->tabs.get();
                auto found = std::find_if(tabs.begin(), tabs.end(), [&](const auto& tab) { return tab->id == tabID; });
                if (found == tabs.end()) continue;
                auto tab = *found;
                if (source->transfer(tab, window)) return;
                break;
            }
        }
    }
    if (window.current().get()->web.get()) return;
    Options options = preferences.options();
    if (!options.windowHome) return;
    if (auto home = options.home()) window.current().get()->load(*home);
}

void BrowserSession::activate(Browser& window) {
    if (active.get() == &window) return;
    if (Browser* previous = active.get()) previous->voice.cancel();
    active = &window;
}

void BrowserSession::remove(Browser& window) {
    // The registry may hold the last strong reference; the model must outlive its disposal.
    auto keep = window.shared_from_this();
    windows.modify([&](auto& list) {
        list.erase(std::remove(list.begin(), list.end(), keep), list.end());
    });
    if (commandWindow.get() == &window) commandWindow = nullptr;
    if (active.get() == &window) active = windows.get().empty() ? nullptr : windows.get().back().get();
    window.dispose();
    if (windows.get().empty()) setAccess(false);
    releaseUnusedStorage();
}

void BrowserSession::moveToWindow(const std::shared_ptr<Tab>& tab) {
    if (!openWindow || !tab) return;
    auto source = tab->browser.lock();
    if (!source || !source->canMove(tab)) return;
    std::string ticket = newUUID();
    transfers[ticket] = tab->id;
    openWindow(ticket);
}

void BrowserSession::releaseUnusedStorage() {
    for (const auto& window : windows.get())
        for (const auto& tab : window->tabs.get())
            if (tab->agent) return;
    if (storage.active.get()) storage.reset();
}

std::vector<std::shared_ptr<Tab>> BrowserSession::agentTabs() const {
    std::vector<std::shared_ptr<Tab>> found;
    for (const auto& window : windows.get())
        for (const auto& tab : window->tabs.get())
            if (tab->agent) found.push_back(tab);
    return found;
}

void BrowserSession::setAccess(bool on) {
    generation = newUUID();
    if (on) {
        try {
            listener.start([this](nlohmann::json arguments, std::string name, Peer peer) {
                return handle(std::move(arguments), std::move(name), std::move(peer));
            });
        } catch (const BrenloError& e) {
            if (Browser* window = active.get()) window->message = e.message;
            return;
        }
        enabled = true;
        return;
    }
    enabled = false;
    listener.stop();
    team.reset();
    for (const auto& window : windows.get()) window->voice.clear();
    inbox.reset();
    // Agent calls waiting for a page wake up and find access off. Each agent tab's pointer is
    // hidden here too, once tabs carry one.
    for (const auto& tab : agentTabs()) tab->wakeWaiter();
    recorder.endIfNeeded();
}

Task<nlohmann::json> BrowserSession::handle(nlohmann::json arguments, std::string name, Peer peer) {
    // The session outlives every listener call, so only the switch can have gone.
    if (!enabled.get()) throw BrenloError(Channel::accessOffMessage);
    team.visit(peer);
    nlohmann::json reply;
    try {
        reply = co_await perform(name, std::move(arguments), peer);
    } catch (...) {
        log(name, peer, false);
        throw;
    }
    log(name, peer, true);
    co_return reply;
}

void BrowserSession::log(const std::string& name, const Peer& peer, bool success) {
    // Tool names all begin with "browser_".
    Activity entry{newUUID(), Clock::shared().wall(), name.substr(std::min<std::size_t>(8, name.size())), peer,
                   success};
    activity.modify([&](auto& list) {
        list.insert(list.begin(), std::move(entry));
        if (list.size() > activityLimit) list.pop_back();
    });
}

Task<nlohmann::json> BrowserSession::perform(std::string name, nlohmann::json arguments, Peer peer) {
    return Dispatcher::perform(*this, std::move(name), std::move(arguments), std::move(peer));
}

Task<std::shared_ptr<Browser>> BrowserSession::agentDestination(std::optional<std::string> window) {
    if (!window) {
        if (Browser* last = active.get()) co_return last->shared_from_this();
        throw BrenloError(openWindowFirstMessage);
    }
    if (*window != newWindow) {
        for (const auto& tab : agentTabs())
            if (auto owner = tab->browser.lock(); owner && owner->id == *window) co_return owner;
        throw BrenloError(unknownWindowMessage);
    }

    if (!openWindow) throw BrenloError(openWindowFirstMessage);
    const std::string ticket = newUUID();
    const std::string start = generation.get();
    requested.insert(ticket);
    // The window and its model are made at once; the model registers once the window is shown.
    openWindow(ticket);
    for (int sleeps = 0;;) {
        if (!enabled.get() || generation.get() != start) {
            requested.erase(ticket);
            throw BrenloError(Channel::accessOffMessage);
        }
        for (const auto& candidate : windows.get()) {
            if (candidate->ticket() == ticket) {
                requested.erase(ticket);
                co_return candidate;
            }
        }
        try {
            auto pause = sleepFor(windowPollMs);
            co_await pause;
        } catch (const TaskCancelled&) {
            requested.erase(ticket);
            throw;
        }
        if (++sleeps == windowPolls) {
            requested.erase(ticket);
            throw BrenloError(windowDidNotOpenMessage);
        }
    }
}

}  // namespace brenlo
