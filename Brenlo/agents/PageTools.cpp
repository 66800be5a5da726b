#include "Brenlo/agents/PageTools.h"

#include <algorithm>
#include <optional>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/AgentPoint.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/PageControls.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/JsonFields.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

using nlohmann::json;

// The length of a nonce for an action call.
constexpr std::size_t actionNonce = 12;

// One call of the script: its answer when it was an object, none for anything else (a missing
// resource included: every call then fails as a page that gave nothing back). `late` is the
// failure once `timeout` has passed without an answer.
Task<std::optional<json>> callScript(const BrowserSession& session, Tab& tab, const std::string& action,
                                     const json& args, const Peer& peer, std::string nonce,
                                     std::chrono::milliseconds timeout, const char* late) {
    json request = {{"action", action}, {"args", args}, {"client", peer.id}, {"nonce", std::move(nonce)}};
    auto calling =
        PageControls::call(tab, PageScripts::world(PageTools::worldSuffix),
                           session.services.resource(PageTools::scriptResource), std::move(request), timeout);
    PageControls::Answer answer = co_await calling;
    switch (answer.kind) {
        case PageControls::Answer::Kind::late: throw BrenloError(late);
        case PageControls::Answer::Kind::failed: throw BrenloError(answer.error);
        case PageControls::Answer::Kind::notObject: co_return std::nullopt;
        case PageControls::Answer::Kind::object: break;
    }
    co_return std::move(answer.object);
}

std::optional<std::string> failureOf(const std::optional<json>& result) {
    if (!result) return std::nullopt;
    return JsonFields::lenient<std::string>(*result, "failure");
}

// The point the "move" answer gives, as fractions of the viewport; none without a usable one.
std::optional<std::pair<double, double>> pointOf(const json& result) {
    auto x = JsonFields::lenient<double>(result, "x"), y = JsonFields::lenient<double>(result, "y");
    auto width = JsonFields::lenient<double>(result, "width"), height = JsonFields::lenient<double>(result, "height");
    if (!x || !y || !width || !height || !(*width > 0) || !(*height > 0)) return std::nullopt;
    return std::make_pair(*x / *width, *y / *height);
}

}  // namespace

void PageTools::install(BrowserSession& session) {
    session.tabFeatures.add("pageTools", [](Tab& tab) {
        if (!tab.agent) return;
        PageControls::enable(tab, PageScripts::world(worldSuffix));
    });
}

Task<std::optional<json>> PageTools::call(const BrowserSession& session, Tab& tab, std::string action, json args,
                                          Peer peer, std::string nonce, std::chrono::milliseconds timeout) {
    auto calling = callScript(session, tab, action, args, peer, std::move(nonce), timeout, noAnswerMessage);
    std::optional<json> result = co_await calling;
    co_return result;
}

std::string PageTools::nonce(std::size_t length) { return PageControls::nonce(length); }

Task<json> PageTools::snapshot(Dispatcher& call) {
    auto acting = pageAction(call.session(), "snapshot", call.arguments(), call.tab(), call.peer(), call.deadline(),
                             [&call] { call.check(); });
    json reply = co_await acting;
    // The browser's own description wins over anything the page put under the same keys.
    json description = Dispatcher::describe(call.session(), call.tab());
    for (auto& [key, value] : description.items()) reply[key] = value;
    co_return reply;
}

Task<json> PageTools::act(Dispatcher& call) {
    return pageAction(call.session(), call.operationName(), call.arguments(), call.tab(), call.peer(), call.deadline(),
                      [&call] { call.check(); });
}

Task<json> PageTools::pageAction(BrowserSession& session, std::string operation, json args, Tab& tab, Peer peer,
                                 Clock::Monotonic deadline, std::function<void()> check) {
    check();
    if (operation == "scroll") AgentPointer::hide(tab);
    if (args.contains("ref")) {
        auto moving = callScript(session, tab, "move", args, peer, "", callTimeout, noAnswerMessage);
        std::optional<json> moved = co_await moving;
        check();
        std::optional<std::pair<double, double>> point;
        if (moved) point = pointOf(*moved);
        if (!point) throw BrenloError(failureOf(moved).value_or(unlocatedMessage));
        if (session.preferences.options().agentCursor)
            if (auto* pointer = AgentPointer::find(tab))
                pointer->show(AgentPoint{point->first, point->second, operation, peer.name});
        if (operation == "move") co_return *moved;
        check();
    }
    Clock& clock = Clock::shared();
    for (;;) {
        // A text wait never runs past the deadline the load wait began, even inside one call.
        auto timeout = callTimeout;
        const char* late = noAnswerMessage;
        if (operation == "wait_for") {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.monotonic());
            if (left < timeout) {
                timeout = std::max(left, std::chrono::milliseconds(1));
                late = waitTimedOutMessage;
            }
        }
        auto acting = callScript(session, tab, operation, args, peer, nonce(actionNonce), timeout, late);
        std::optional<json> result = co_await acting;
        if (!result) throw BrenloError(pageChangedMessage);
        if (auto failure = failureOf(result)) throw BrenloError(*failure);
        check();
        if (operation != "wait_for") co_return *result;
        if (JsonFields::lenient<bool>(*result, "found") == true) co_return *result;
        auto pause = sleepFor(pollMilliseconds);
        co_await pause;
        if (clock.monotonic() >= deadline) throw BrenloError(waitTimedOutMessage);
        check();
    }
}

}  // namespace brenlo
