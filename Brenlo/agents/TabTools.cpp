#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/TabTools.h"

#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"

namespace brenlo {

using nlohmann::json;

json TabTools::tabs(const BrowserSession& session) {
    json list = json::array();
    for (const auto& tab : session.agentTabs()) list.push_back(Dispatcher::describe(session, *tab));
    return json{{"tabs", std::move(list)}};
}

Task<std::shared_ptr<Tab>> TabTools::open(BrowserSession& session, json arguments, std::string generation) {
    // The table let through only a web address or the playground.
    std::string url = arguments.at("url").get<std::string>();
    std::optional<std::string> window;
    if (auto named = arguments.find("window"); named != arguments.end() && named->is_string())
        window = named->get<std::string>();

    auto choosing = session.agents->agentDestination(window);
    std::shared_ptr<Browser> destination = co_await choosing;
    const auto& windows = session.windows.get();
    bool listed = std::find(windows.begin(), windows.end(), destination) != windows.end();
    if (!session.enabled.get() || session.generation.get() != generation || !listed)
        throw BrenloError(Channel::accessOffMessage);

    Browser::TabRef previous = destination->current().get();
    auto tab = destination->newTab(url, TabKind::agent, Select::yes);
    // A window opened for the agent keeps only the agent's tab, not its blank start tab.
    if (window == std::string(AgentAccess::newWindow) && previous && !previous->web.get() && !previous->agent)
        destination->close(previous, false);
    co_return tab;
}

json TabTools::focus(const BrowserSession& session, Tab& tab) {
    if (auto window = tab.browser.lock()) {
        window->setCurrent(tab.shared_from_this());
        window->bringForward();
    }
    return Dispatcher::describe(session, tab);
}

json TabTools::close(Tab& tab) {
    json reply = {{"closed", tab.id}};
    if (auto window = tab.browser.lock()) window->close(tab.shared_from_this(), false);
    return reply;
}

bool TabTools::isNavigation(const std::string& operation) {
    return operation == "open" || operation == "navigate" || operation == "back" || operation == "forward" ||
           operation == "reload";
}

bool TabTools::startNavigation(const std::string& operation, Tab& tab, const json& arguments) {
    if (operation == "navigate") {
        tab.load(arguments.at("url").get<std::string>());
    } else if (operation == "back") {
        if (!tab.back.get()) throw BrenloError(noPreviousPageMessage);
        tab.goBack();
    } else if (operation == "forward") {
        if (!tab.forward.get()) throw BrenloError(noNextPageMessage);
        tab.goForward();
    } else if (operation == "reload") {
        tab.reload();
    } else {
        return false;
    }
    return true;
}

json TabTools::navigationReply(const BrowserSession& session, const Tab& tab) {
    json reply = Dispatcher::describe(session, tab);
    if (const auto& failure = tab.failure.get()) reply["failure"] = *failure;
    if (tab.loading()) reply["timedOut"] = true;
    return reply;
}

}  // namespace brenlo
