#include "Brenlo/live/LiveControl.h"

#include <algorithm>
#include <cmath>

#include <glib.h>
#include <gtk/gtk.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/CallPage.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveVoiceAction.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

using json = nlohmann::json;
using Phase = LiveCall::Phase;

std::optional<std::string> text(const json& fields, const char* name) {
    auto it = fields.find(name);
    if (it == fields.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// "calls" as a list of maps from text to text; none when it is missing, malformed or empty.
std::optional<std::vector<std::map<std::string, std::string>>> toolCalls(const json& message) {
    auto list = message.find("calls");
    if (list == message.end() || !list->is_array() || list->empty()) return std::nullopt;
    std::vector<std::map<std::string, std::string>> calls;
    for (const json& entry : *list) {
        if (!entry.is_object()) return std::nullopt;
        std::map<std::string, std::string> call;
        for (const auto& [name, value] : entry.items()) {
            if (!value.is_string()) return std::nullopt;
            call[name] = value.get<std::string>();
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// The address the tab's web view shows; none without a web view or an address.
std::optional<std::string> address(const Tab& tab) {
    WebKitWebView* view = tab.web.get().get();
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return std::nullopt;
    return std::string(uri);
}

bool samePage(const std::weak_ptr<CallPage>& a, const std::weak_ptr<CallPage>& b) {
    return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

// Whether JSON text can carry every value of `value` as it is: its numbers finite and its texts
// (names included) valid UTF-8. The serialiser would write null for the one and fail on the other.
bool expressible(const json& value) {
    auto valid = [](const std::string& s) { return g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr); };
    switch (value.type()) {
        case json::value_t::number_float: return std::isfinite(value.get<double>());
        case json::value_t::string: return valid(value.get_ref<const std::string&>());
        case json::value_t::array:
            return std::all_of(value.begin(), value.end(), [](const json& v) { return expressible(v); });
        case json::value_t::object:
            for (const auto& [name, member] : value.items())
                if (!valid(name) || !expressible(member)) return false;
            return true;
        case json::value_t::binary: return false;
        default: return true;
    }
}

}  // namespace

LiveControl::LiveControl(LiveCall& owner) : owner_(owner), generation_(newUUID()) {}

LiveControl::~LiveControl() {
    for (auto& task : answers_) task.cancel();
}

bool LiveControl::steering(const Tab& tab) const {
    auto steered = target.lock();
    return steered && steered.get() == &tab;
}

void LiveControl::begin() {
    if (!requested.get()) return;
    auto owner = browser.lock();
    Browser::TabRef selected = owner ? owner->current().get() : nullptr;
    if (!owner || !selected || selected->agent) return pause();
    generation_ = newUUID();
    target = selected;
    paused_ = false;
    status_ = std::string(readyStatus);
    // The model may act only once the caller speaks or types again.
    lastInput.reset();
    if (owner_.speed.fast.get() && owner_.peer()) owner_.peer()->observeSpeech(true);
}

void LiveControl::pause() {
    if (!requested.get()) return;
    cancelSearch();
    channelTask.cancel();
    stopListening();
    if (owner_.peer()) owner_.peer()->observeSpeech(false);
    generation_ = newUUID();
    paused_ = true;
    target.reset();
    status_ = std::string(pausedStatus);
    // The running model call is left to fail at its next check, on the new generation.
    resolve(false, std::nullopt);
}

void LiveControl::reset() {
    pause();
    requested = false;
    paused_ = false;
    status_ = std::string();
    scopes.clear();
    steps.clear();
    turns.clear();
    routes.clear();
    phraseEnd = -1;
    work.cancel();
}

void LiveControl::changedTab(const Tab& tab) {
    if (requested.get() && !steering(tab)) pause();
}

void LiveControl::navigating(const Tab& tab) {
    if (!steering(tab)) return;
    cancelSearch();
    stopListening();
    // A call in flight notices the new document at its next check; control stays armed.
    resolve(false, std::nullopt);
}

void LiveControl::delegated(const std::string& delegation, std::optional<long long> offset) {
    if (!requested.get() || routes.count(delegation)) return;
    if (routes.size() >= routeLimit) return;
    TurnRef chosen;
    if (offset)
        for (auto it = turns.rbegin(); it != turns.rend(); ++it)
            if ((*it)->start <= *offset) {
                chosen = *it;
                break;
            }
    if (!chosen && !turns.empty()) chosen = turns.back();
    if (!chosen) return;
    chosen->delegated = true;
    routes[delegation] = chosen;
}

void LiveControl::receive(const json& message, LiveCall& live) {
    if (!requested.get() || live.phase.get() != Phase::talking || !live.peer()) return;
    if (!message.is_object()) return;
    auto response = text(message, "response");
    auto delegation = text(message, "delegation");
    if (!response || !delegation) return;
    std::weak_ptr<CallPage> page = live.weakPeer();

    if (text(message, "type") == "toolStart") {
        delegated(*delegation, std::nullopt);
        auto tab = target.lock();
        auto owner = browser.lock();
        GtkWindow* window = owner ? owner->window() : nullptr;
        if (tab && !paused_.get() && window && gtk_window_is_active(window))
            scopes[*response] = Scope{generation_, tab->id, tab->documentID, address(*tab), *delegation};
        return;
    }

    // A scope serves one response only.
    std::optional<Scope> scope;
    if (auto bound = scopes.find(*response); bound != scopes.end()) {
        scope = std::move(bound->second);
        scopes.erase(bound);
    }
    auto calls = toolCalls(message);
    if (!calls) return;

    TurnRef turn;
    if (auto route = routes.find(*delegation); route != routes.end()) turn = route->second;
    if (turn && newest(turn) && !turn->receipt && searchTask.running() && scope && scope->delegation == *delegation)
        return keep(answerAfterSearch(std::move(*calls), turn, page));
    if (turn && turn->receipt) return answer(std::move(*calls), *turn->receipt, page);

    const auto now = Clock::shared().monotonic();
    const bool recent = lastInput && now - *lastInput < inputWindow;
    if (work.running() || calls->size() > 1 || !scope || scope->delegation != *delegation ||
        steps[*delegation] >= stepLimit || !recent)
        return answer(std::move(*calls), json{{"failure", unavailableMessage}}, page);

    ++steps[*delegation];
    work = job(calls->front(), std::move(*scope), page);
}

Task<void> LiveControl::job(std::map<std::string, std::string> toolCall, Scope scope, std::weak_ptr<CallPage> page) {
    std::optional<json> result;
    std::string failure;
    try {
        auto performing = perform(toolCall, std::move(scope), nullptr);
        result = co_await performing;
    } catch (const TaskCancelled&) {
        co_return;
    } catch (const BrenloError& error) {
        failure = error.message;
    } catch (const std::exception&) {
        failure = pageChangedMessage;
    }
    if (co_await isCancelled()) co_return;
    if (result) co_return answer({toolCall}, std::move(*result), page);
    if (!paused_.get()) status_ = failure;
    answer({toolCall}, json{{"failure", failure}}, page);
}

Task<void> LiveControl::answerAfterSearch(Calls calls, TurnRef turn, std::weak_ptr<CallPage> page) {
    // The search's task ends however it ends; only the receipt it leaves matters here.
    while (searchTask.running()) {
        auto waiting = searchTask.task();
        bool cancelled = false;
        try {
            co_await waiting;
        } catch (const TaskCancelled&) {
            cancelled = true;
        } catch (const std::exception&) {
        }
        if (cancelled && co_await isCancelled()) co_return;
    }
    if (co_await isCancelled() || !samePage(owner_.weakPeer(), page)) co_return;
    answer(std::move(calls), turn->receipt ? *turn->receipt : json{{"failure", searchChangedMessage}}, page);
}

bool LiveControl::canRun(const TurnRef& turn, const LiveCall& live) const {
    return live.phase.get() == Phase::talking && !live.muted.get() && live.speed.fast.get() &&
           !live.speed.changing.get() && turn && newest(turn) && !turn->delegated && !turn->receipt &&
           !review.get() && !work.running() && requested.get() && !paused_.get();
}

bool LiveControl::allowed(const std::string& url) { return Address::httpsOrigin(url).has_value(); }

void LiveControl::schedule(const TurnRef& turn, const Scope& scope, LiveCall& live, std::weak_ptr<CallPage> page) {
    std::optional<LiveVoiceAction> action;
    int version = 0;
    if (confirmed) {
        action = LiveVoiceAction::confirmed(confirmed->first, phrase);
        if (!action) return shortcut.cancel();
        version = confirmed->second;
    } else {
        action = LiveVoiceAction::parse(phrase);
        if (!action) return;
    }
    json arguments = json::object();
    for (const auto& [name, value] : action->arguments) arguments[name] = value;
    shortcut.cancel();
    shortcut = command(&live, turn, std::move(page), action->command, std::move(arguments), version, scope);
}

Task<void> LiveControl::command(LiveCall* live, TurnRef turn, std::weak_ptr<CallPage> page, std::string name,
                                json arguments, int version, Scope scope) {
    try {
        if (version == 0) {
            // Unconfirmed words may still grow: a further piece of them cancels this wait.
            auto pausing = sleepOn(std::chrono::duration<double>(commandPause).count());
            co_await pausing;
        }
        if (co_await isCancelled() || !canRun(turn, *live)) co_return;
        PageReply<bool> asking([page, version](CallPage::Reply<bool> reply) {
            if (auto target = page.lock())
                target->quiet(version, std::move(reply));
            else
                detail::postToMain([reply = std::move(reply)] { reply(std::nullopt); });
        });
        std::optional<bool> quiet = co_await asking;
        if (quiet != true) co_return;
        if (co_await isCancelled() || !canRun(turn, *live)) co_return;

        std::string argumentText;
        try {
            argumentText = arguments.dump();
        } catch (const json::exception&) {
            co_return;
        }
        std::map<std::string, std::string> toolCall{{"name", "browser_" + name}, {"args", argumentText}};
        bool done = false;
        try {
            auto performing = perform(std::move(toolCall), std::move(scope), turn);
            co_await performing;
            done = true;
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception&) {
            // Only a command already under way tells the model to look; otherwise the model's own
            // delegation for the turn goes ahead.
            if (turn->receipt) turn->receipt = json{{"failure", checkPageMessage}};
        }
        if (done)
            turn->receipt = json{{"handledLocally", true}, {"completed", name}, {"message", handledLocallyMessage}};
    } catch (const TaskCancelled&) {
        co_return;
    }
}

Task<json> LiveControl::perform(std::map<std::string, std::string>, Scope, TurnRef) {
    throw BrenloError(unsupportedMessage);
    co_return json::object();
}

std::optional<json> LiveControl::items(const Calls& calls, const json& result) {
    if (!result.is_object() || !expressible(result)) return std::nullopt;
    std::string output;
    try {
        // Sorted keys (the object keeps them so) and "/" as it is.
        output = result.dump();
    } catch (const json::exception&) {
        return std::nullopt;
    }
    json list = json::array();
    for (const auto& call : calls) {
        auto id = call.find("id");
        list.push_back({{"id", id == call.end() ? std::string() : id->second}, {"output", output}});
    }
    return list;
}

Task<void> LiveControl::reply(Calls calls, json result, std::weak_ptr<CallPage> peer) {
    if (browser.expired() || owner_.phase.get() != Phase::talking || !samePage(owner_.weakPeer(), peer)) co_return;
    std::optional<json> list = items(calls, result);
    if (!list) co_return;
    std::optional<bool> taken;
    try {
        PageReply<bool> sending([peer, list = std::move(*list)](CallPage::Reply<bool> answer) {
            if (auto page = peer.lock())
                page->results(list, std::move(answer));
            else
                detail::postToMain([answer = std::move(answer)] { answer(std::nullopt); });
        });
        taken = co_await sending;
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (taken == true) co_return;
    // A reply that failed for a page since replaced leaves the new call alone.
    if (!samePage(owner_.weakPeer(), peer)) co_return;
    // Otherwise the model would wait for an answer that never comes while further calls go on.
    pause();
}

void LiveControl::answer(Calls calls, json result, std::weak_ptr<CallPage> page) {
    keep(reply(std::move(calls), std::move(result), std::move(page)));
}

void LiveControl::keep(Task<void> task) {
    std::erase_if(answers_, [](const Task<void>& t) { return t.done(); });
    if (!task.done()) answers_.push_back(std::move(task));
}

void LiveControl::hear(const std::string&, long long start, long long end) {
    if (!requested.get() || paused_.get()) return;
    lastInput = Clock::shared().monotonic();
    if (phraseEnd == -1 || start - phraseEnd >= turnGap) newTurn(start);
    shortcut.cancel();
    phraseEnd = std::max(phraseEnd, end);
    // Nothing listens to the words themselves yet: no local command or spoken search is planned.
    stopListening();
}

void LiveControl::stopListening() {
    shortcut.cancel();
    verification.cancel();
    confirmed.reset();
    voiceScope.reset();
    phrase.clear();
}

void LiveControl::cancelSearch() { searchTask.cancel(); }

void LiveControl::input(long long at) {
    if (!requested.get() || paused_.get()) return;
    newTurn(at);
    phraseEnd = -1;
    lastInput = Clock::shared().monotonic();
}

void LiveControl::newTurn(long long start) {
    cancelSearch();
    // Stays stored, cancelled.
    channelTask.task().cancel();
    stopListening();
    turns.push_back(std::make_shared<Turn>(Turn{start, false, false, std::nullopt}));
    if (turns.size() > turnLimit) turns.erase(turns.begin());
}

bool LiveControl::typedSearch(const std::string&, bool) { return false; }

void LiveControl::resolve(bool, const std::optional<std::string>&) {
    // No review can be shown yet.
}

}  // namespace brenlo
