#pragma once

// The agent tools that list, open, show, close and navigate agent tabs: the runs of their rows in
// the dispatcher's table. Agents see windows only through the windows that hold agent tabs, and
// tabs only through agent tabs: personal tabs are never listed, found or changed.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class BrowserSession;
class Dispatcher;
class Tab;

struct TabTools {
    static constexpr const char* noPreviousPageMessage = "No previous page.";
    static constexpr const char* noNextPageMessage = "No next page.";

    // browser_tabs: {"tabs": the description of every agent tab, in window and tab order}.
    static Task<nlohmann::json> tabs(Dispatcher& call);
    // browser_open up to the new tab: the destination window, the new agent tab selected there
    // and loading, and a fresh window's blank start tab closed. `generation` is the call's.
    // `previous`, when given, receives the tab that was current in that window before.
    static Task<std::shared_ptr<Tab>> open(BrowserSession& session, nlohmann::json arguments, std::string generation,
                                           std::shared_ptr<Tab>* previous = nullptr);
    // browser_open once its tab is open, and the end of every navigation: the navigation reply
    // once the page has loaded or the wait ran out.
    static Task<nlohmann::json> navigated(Dispatcher& call);
    // browser_navigate, browser_back, browser_forward and browser_reload: the step (refused
    // when there is no page to go to), then as `navigated`.
    static Task<nlohmann::json> navigate(Dispatcher& call);
    static Task<nlohmann::json> back(Dispatcher& call);
    static Task<nlohmann::json> forward(Dispatcher& call);
    static Task<nlohmann::json> reload(Dispatcher& call);
    // browser_focus: the tab becomes its window's current tab and the window comes forward.
    static Task<nlohmann::json> focus(Dispatcher& call);
    // browser_close: {"closed": id}.
    static Task<nlohmann::json> close(Dispatcher& call);
    // WebKit names a page a moment after its load finished. While the tab has not heard the name
    // yet, this asks the page itself (one round trip, waiting at most `titleWaitMs` for a page
    // busy in a script of its own); none when the tab's title is current or the page has none.
    static Task<std::optional<std::string>> lateTitle(const Tab& tab);
    static constexpr unsigned titleWaitMs = 250;
    // The tab description, with `title` in place of the tab's own when given, plus "failure"
    // when the tab has one and "timedOut": true while it still loads.
    static nlohmann::json navigationReply(const BrowserSession& session, const Tab& tab,
                                          const std::optional<std::string>& title = std::nullopt);
};

}  // namespace brenlo
