#include "Brenlo/live/LiveControl.h"

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveYouTube.h"
#include "Brenlo/platform/SleepUntil.h"
#include "agentwire/BrenloError.h"

// Live's own video-site searches: the caller's words or typed text become a search the browser
// runs itself in the controlled tab, and an open request then opens the one channel of that name.

namespace brenlo {

namespace {

using json = nlohmann::json;

std::optional<std::string> address(const Tab& tab) {
    WebKitWebView* view = tab.web.get().get();
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
}

std::string inQuotes(const std::string& query) { return "“" + query + "”"; }

double seconds(std::chrono::milliseconds span) { return std::chrono::duration<double>(span).count(); }

}  // namespace

void LiveControl::cancelSearch() {
    searchTask.cancel();
    searchScope.reset();
    searchWords.clear();
}

void LiveControl::hearSearch(const std::string& text, const TurnRef& turn, const std::shared_ptr<Tab>& tab) {
    const bool pending = searchTask.running();
    searchTask.cancel();
    if (!searchScope || !turn || !tab) return cancelSearch();
    // Once the model has the turn, only a search already waiting may go on.
    if (!pending && turn->delegated) return cancelSearch();
    if (searchWords.size() + text.size() > LiveYouTube::longestWords) return cancelSearch();
    searchWords += text;

    std::optional<std::string> previous;
    if (lastSearch && lastSearch->tab == tab->id) previous = lastSearch->query;
    auto query = LiveYouTube::query(searchWords, searchScope->url, previous);
    // The words stay gathered: the next piece may complete them.
    if (!query) return;
    bool open = LiveYouTube::asksToOpen(searchWords);
    // A correction of an open request keeps opening.
    if (!open && previous && lastSearch->open) open = !LiveYouTube::asksToSearch(searchWords);
    searchTask = searchAfterPause(std::move(*query), open, turn, tab, *searchScope);
}

Task<void> LiveControl::searchAfterPause(std::string query, bool open, TurnRef turn, std::weak_ptr<Tab> tab,
                                         Scope scope) {
    try {
        auto pausing = sleepOn(seconds(searchPause));
        co_await pausing;
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (co_await isCancelled()) co_return;
    auto held = tab.lock();
    if (!held || browser.expired() || owner_.muted.get()) co_return;
    search(query, open, turn, held, scope);
}

bool LiveControl::search(const std::string& query, bool open, const TurnRef& turn, const std::shared_ptr<Tab>& tab,
                         const Scope& scope) {
    auto owner = browser.lock();
    if (!owner || !tab || !turn || !newest(turn) || turn->receipt || work.running() || review.get()) return false;
    auto results = LiveYouTube::url(query);
    if (!results) return false;
    try {
        check(scope, *tab, true);
    } catch (const BrenloError&) {
        return false;
    }

    for (const TurnRef& other : turns)
        if (other != turn && !other->receipt) other->receipt = json{{"failure", supersededSearchMessage}};
    turn->receipt = json{{"handledLocally", true}, {"completed", "search"}, {"message", searchedMessage}};
    status_ = "Searching YouTube for " + inQuotes(query);

    // A page of the site is searched where it is, and so is a tab that never loaded anything; any
    // other page stays as it was and the results open beside it.
    std::shared_ptr<Tab> into = tab;
    if (!LiveYouTube::site(scope.url) && tab->web.get())
        into = owner->newTab(std::nullopt, TabKind::personal, Select::no);
    // The new tab is the target before it is selected, so the selection keeps control.
    target = into;
    owner->setCurrent(into);
    owner->addressFocusRequest = std::nullopt;
    lastSearch = SearchRecord{into->id, query, open};
    into->load(*results);
    if (open) channelTask = lookUpChannel(query, turn, into, scope);
    return true;
}

Task<void> LiveControl::lookUpChannel(std::string query, TurnRef turn, std::weak_ptr<Tab> tab, Scope scope) {
    const std::string unsure = "Check the YouTube results for " + inQuotes(query);
    int polls = 0;
    std::optional<std::string> seen;
    std::optional<std::string> document;
    // Whether the caller still looks at `held` under control, on the page this lookup follows.
    auto holds = [&](const std::shared_ptr<Tab>& held) {
        if (!held || !newest(turn)) return false;
        try {
            check(scope, *held, false);
        } catch (const BrenloError&) {
            return false;
        }
        return true;
    };
    while (true) {
        try {
            auto polling = sleepOn(seconds(channelPoll));
            co_await polling;
        } catch (const TaskCancelled&) {
            co_return;
        }
        if (co_await isCancelled()) co_return;
        auto held = tab.lock();
        if (!holds(held)) co_return;
        auto view = held->web.get();
        if (!view) co_return;
        if (held->loading()) {
            if (++polls < channelPolls) continue;
            status_ = unsure;
            co_return;
        }
        if (LiveYouTube::results(address(*held)) != query) co_return;
        if (!document) document = held->documentID;
        if (*document != held->documentID) co_return;

        auto finding = LiveYouTube::channel(query, *held);
        held.reset();
        std::optional<std::string> found = co_await finding;
        if (co_await isCancelled()) co_return;

        if (found && found == seen) {
            // Two polls in a row saw this one channel: open it, unless anything moved meanwhile.
            held = tab.lock();
            if (!holds(held) || held->web.get().get() != view.get() || held->loading() ||
                held->documentID != *document || LiveYouTube::results(address(*held)) != query)
                co_return;
            status_ = "Opening " + inQuotes(query) + " on YouTube";
            held->load(*found);
            co_return;
        }
        seen = std::move(found);
        if (++polls >= channelPolls) {
            status_ = unsure;
            co_return;
        }
    }
}

bool LiveControl::typedSearch(const std::string& text, bool literal) {
    auto tab = target.lock();
    if (!tab || turns.empty()) return false;
    Scope scope{generation_, tab->id, tab->documentID, address(*tab), ""};
    std::string query;
    bool open = false;
    if (literal) {
        // A correction in the panel is the exact query, for the results page it corrects.
        if (!LiveYouTube::results(scope.url)) return false;
        query = text;
    } else {
        std::optional<std::string> previous;
        if (lastSearch && lastSearch->tab == tab->id) previous = lastSearch->query;
        auto found = LiveYouTube::query(text, scope.url, previous);
        if (!found) return false;
        query = std::move(*found);
        open = LiveYouTube::asksToOpen(text);
    }
    return search(query, open, turns.back(), tab, scope);
}

}  // namespace brenlo
