#pragma once

// The agent tools that read and operate the page of an agent tab: the runs of their rows in the
// dispatcher's table. Each one runs the page-automation script (the resource "Controls.js")
// through the page controls, in the tab's main frame and an isolated world of the agents' own,
// and shows the agent pointer on the control it is about to use. The script's answer is the
// reply; the browser reads only the keys it needs and never retries an action other than
// waiting for text.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Brenlo/core/PageControls.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Task.h"
#include "agentwire/Peer.h"

namespace brenlo {

class BrowserSession;
class Dispatcher;
class Tab;

struct PageTools {
    static constexpr const char* scriptResource = "Controls.js";
    static constexpr const char* worldSuffix = "controls";
    // The script's one parameter, holding the request as JSON text.
    static constexpr const char* requestParameter = PageControls::requestParameter;
    static constexpr const char* unlocatedMessage = "Could not locate the control.";
    static constexpr const char* pageChangedMessage = "Page changed. Take another snapshot.";
    static constexpr const char* waitTimedOutMessage = "Timed out waiting for text.";
    static constexpr const char* noAnswerMessage = "The page did not answer in time. Try again.";

    // How long one script call may take. Tests shorten it.
    static inline std::chrono::milliseconds callTimeout{10000};
    // How often waiting for text asks the page again.
    static constexpr unsigned pollMilliseconds = 150;

    // Lets agent tabs run the script in its world.
    static void install(BrowserSession& session);

    static Task<nlohmann::json> snapshot(Dispatcher& call);
    // browser_move, browser_click, browser_fill, browser_select, browser_submit, browser_scroll
    // and browser_wait_for: the page action of the tool's operation.
    static Task<nlohmann::json> act(Dispatcher& call);

    // One page action: the pointer step for an action on a control, the action itself and, for
    // "wait_for", its repetition until the text is there or `deadline` has passed. `check` runs
    // before every script call and after every answer.
    static Task<nlohmann::json> pageAction(BrowserSession& session, std::string operation, nlohmann::json args,
                                           Tab& tab, Peer peer, Clock::Monotonic deadline, std::function<void()> check);

    // One call of the script with `action` and its `args`: its answer when it was an object, none
    // for anything else (a page that went, no answer, a missing script). Throws noAnswerMessage
    // once `timeout` has passed, and the call's own error.
    static Task<std::optional<nlohmann::json>> call(const BrowserSession& session, Tab& tab, std::string action,
                                                    nlohmann::json args, Peer peer, std::string nonce,
                                                    std::chrono::milliseconds timeout = callTimeout);

    // A fresh nonce: the first `length` characters of a new random UUID in upper case.
    static std::string nonce(std::size_t length);
};

}  // namespace brenlo
