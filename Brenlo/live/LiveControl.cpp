/*
 * Turns the voice model's tool calls and the caller's own words into actions on one browser tab,
 * and sends the outcome back through the call page. A model call enters at receive() and runs as a
 * job; spoken words enter at hear() and may become a command, and both meet in perform(). Work
 * carries a scope (generation, tab, document, address) taken when it began, and check() compares
 * it with the present state around the waits. Turns hold receipts, so that what was done locally
 * is reported to the model instead of being done again. Risky steps stop at a review which the
 * caller, a timer or a pause resolves.
 */
#include "Brenlo/live/LiveControl.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <stdexcept>

#include <glib.h>
#include <gtk/gtk.h>

#include "Brenlo/address/Address.h"
#include "Brenlo/address/Uri.h"
#include "Brenlo/core/AgentPoint.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/PageControls.h"
#include "Brenlo/core/PageScripts.h"
#include "Brenlo/core/Resources.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/CallPage.h"
#include "Brenlo/live/CommandVerification.h"
#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveVoiceAction.h"
#include "Brenlo/platform/Expression.h"
#include "Brenlo/platform/JsonFields.h"
#include "Brenlo/platform/SleepUntil.h"
#include "Brenlo/platform/UUID.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

using json = nlohmann::json;
using Phase = LiveCall::Phase;

// "calls" as a list of maps from text to text; none when it is missing, malformed or empty.
std::optional<std::vector<std::map<std::string, std::string>>> toolCalls(const json& message) {
    // One entry that is no object, or one value that is no text, rejects the whole list, so a
    // batch is not taken in part. Refusing the empty list is what lets receive() use
    // calls->front().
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

// Compares ownership rather than addresses, so neither page has to be locked. An expired first
// page matches nothing, which also makes two empty pointers differ: a call without a page is not
// "the same page".
bool samePage(const std::weak_ptr<CallPage>& a, const std::weak_ptr<CallPage>& b) {
    return !a.expired() && !a.owner_before(b) && !b.owner_before(a);
}

// Whether JSON text can carry every value of `value` as it is: its numbers finite and its texts
// (names included) valid UTF-8. The serialiser would write null for the one and fail on the other.
bool expressible(const json& value) {
    // The length is passed explicitly, so a NUL inside the text fails the validation instead of
    // ending it early.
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
    // Cancelled while every field is still here: a review's waiter clears its fields as it goes.
    work.cancel();
    shortcut.cancel();
    verification.cancel();
    for (auto& task : answers_) task.cancel();
}

// A target that has gone away steers nothing, so the answer is then false for whatever tab is
// asked about.
bool LiveControl::steering(const Tab& tab) const {
    auto steered = target.lock();
    return steered && steered.get() == &tab;
}

// Arms control on the window's current tab. Without a window or a tab, or on an agent's tab, it
// pauses instead; `requested` stays set, so a later begin() can still arm it. The new generation
// makes scopes taken before this moment fail check().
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

// Disarms control but leaves `requested` set, so begin() can arm it again. Work in flight is not
// cancelled here: its scope carries the old generation, and check() throws as soon as the work
// reaches it.
void LiveControl::pause() {
    if (!requested.get()) return;
    cancelSearch();
    channelTask.cancel();
    lastSearch.reset();
    stopListening();
    if (owner_.peer()) owner_.peer()->observeSpeech(false);
    generation_ = newUUID();
    paused_ = true;
    target.reset();
    status_ = std::string(pausedStatus);
    // The running model call is left to fail at its next check, on the new generation.
    resolve(false, std::nullopt);
}

// pause() has to come first, because it returns at once when `requested` is false. Unlike a pause,
// this forgets the turns, routes and step counts, so a later call starts with its full allowance,
// and it cancels the running job rather than letting it fail by itself.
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
    if (!requested.get() || steering(tab)) return;
    // The review this pause declines was declined by the caller leaving its tab.
    if (review.get()) leftDuringReview_ = true;
    // Has to follow the flag: pause() resolves the open review, and the job that this resumes
    // reads the flag in afterReview() to tell a tab switch from a refusal.
    pause();
}

// Keeps the generation and the target, unlike pause(). A scope from before the navigation
// therefore fails check() where the same page is demanded, but still passes the looser check that
// settled() uses while the new page loads.
void LiveControl::navigating(const Tab& tab) {
    if (!steering(tab)) return;
    cancelSearch();
    stopListening();
    // A call in flight notices the new document at its next check; control stays armed.
    resolve(false, std::nullopt);
}

// Ties a delegation of the model to the caller's turn it answers; the first binding stands. With
// an offset, the latest turn that began at or before it is chosen: for turns starting at 1000,
// 4000 and 9000, offset 5000 gives the one at 4000. Offset 500 matches none and falls back to the
// newest, 9000.
void LiveControl::delegated(const std::string& delegation, std::optional<long long> offset) {
    if (!requested.get() || routes.count(delegation)) return;
    // A full table refuses new delegations instead of dropping old ones; receive() then finds no
    // route and goes on without a turn.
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
    // From here canRun() is false for this turn, so a spoken command still waiting gives way to
    // the model.
    chosen->delegated = true;
    routes[delegation] = chosen;
}

// Handles two kinds of message. "toolStart" stores a scope under the response's identifier; a
// message of another type is read as the calls of that response and uses the scope up. Messages
// outside a talking call, or without both identifiers, are dropped unanswered.
void LiveControl::receive(const json& message, LiveCall& live) {
    if (!requested.get() || live.phase.get() != Phase::talking || !live.peer()) return;
    if (!message.is_object()) return;
    auto response = JsonFields::lenient<std::string>(message, "response");
    auto delegation = JsonFields::lenient<std::string>(message, "delegation");
    if (!response || !delegation) return;
    std::weak_ptr<CallPage> page = live.weakPeer();

    if (JsonFields::lenient<std::string>(message, "type") == "toolStart") {
        delegated(*delegation, std::nullopt);
        auto tab = target.lock();
        auto owner = browser.lock();
        GtkWindow* window = owner ? owner->window() : nullptr;
        // The scope is taken when the model starts, not when its calls arrive, so a page that
        // changes in between is noticed by check(). If control is paused or the window is not the
        // key window, no scope is stored and the calls that follow are refused.
        if (tab && !paused_.get() && window && owner->session.focus.key(window))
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
    // The scope has already been taken out, so an unusable list uses it up too, and no answer is
    // sent.
    if (!calls) return;

    TurnRef turn;
    if (auto route = routes.find(*delegation); route != routes.end()) turn = route->second;
    // A spoken search for this same turn is still running. Its receipt will say what happened, so
    // the calls wait for it instead of being refused or searching a second time.
    if (turn && newest(turn) && !turn->receipt && searchTask.running() && scope && scope->delegation == *delegation)
        return keep(answerAfterSearch(std::move(*calls), turn, page));
    // The turn was already dealt with locally. The model gets the stored receipt as its result and
    // nothing is run again.
    if (turn && turn->receipt) return answer(std::move(*calls), *turn->receipt, page);

    const auto now = Clock::shared().monotonic();
    const bool recent = lastInput && now - *lastInput < inputWindow;
    // One job at a time, one call per message, and recent input from the caller. The count is
    // raised after this test and refused calls leave it alone: were stepLimit 3, counts 0, 1 and 2
    // would pass and 3 would be refused. The tests before it short-circuit, so `scope` is not read
    // when it is absent.
    if (work.running() || calls->size() > 1 || !scope || scope->delegation != *delegation ||
        steps[*delegation] >= stepLimit || !recent)
        return answer(std::move(*calls), json{{"failure", unavailableMessage}}, page);

    ++steps[*delegation];
    work = job(calls->front(), std::move(*scope), page);
}

// Runs one model call and answers it. A BrenloError carries a sentence fit for the model and is
// passed on; any other exception is reduced to the general page-changed sentence. A cancelled job
// ends without an answer.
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
    // After a pause the status already says so, and the failure which that pause caused must not
    // overwrite it.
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
        // The exception looks the same whether the search or this waiting task was cancelled. Only
        // the second is a reason to stop; after the first the loop looks at the slot again.
        if (cancelled && co_await isCancelled()) co_return;
    }
    if (co_await isCancelled() || !samePage(owner_.weakPeer(), page)) co_return;
    // No receipt means that the search ended without a result to report, and the model is told
    // that it changed.
    answer(std::move(calls), turn->receipt ? *turn->receipt : json{{"failure", searchChangedMessage}}, page);
}

// The conditions under which spoken words may act by themselves. They are asked again after the
// waits in command() and once more in run(), since the caller may mute, keep talking or be
// overtaken by the model meanwhile. A turn with a receipt is refused, which keeps one utterance
// from acting twice.
bool LiveControl::canRun(const TurnRef& turn, const LiveCall& live) const {
    return live.phase.get() == Phase::talking && !live.muted.get() && live.speed.fast.get() &&
           !live.speed.changing.get() && turn && newest(turn) && !turn->delegated && !turn->receipt &&
           !review.get() && !work.running() && requested.get() && !paused_.get();
}

bool LiveControl::allowed(const std::string& url) { return Address::httpsOrigin(url).has_value(); }

// Turns the words heard so far into a waiting command. Confirmed words are combined with the
// phrase and carry their own version; unconfirmed ones are parsed alone and get version 0, which
// makes command() wait for commandPause first. If the confirmed words no longer give an action,
// the pending command is dropped.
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

// Carries a spoken command from words to receipt: wait if unconfirmed, ask the page whether the
// caller is quiet, then act through perform(). Leaving before perform() stores no receipt, so the
// model can still handle the turn.
Task<void> LiveControl::command(LiveCall* live, TurnRef turn, std::weak_ptr<CallPage> page, std::string name,
                                json arguments, int version, Scope scope) {
    try {
        if (version == 0) {
            // Unconfirmed words may still grow: a further piece of them cancels this wait.
            auto pausing = sleepOn(std::chrono::duration<double>(commandPause).count());
            co_await pausing;
        }
        if (co_await isCancelled() || !canRun(turn, *live)) co_return;
        // This local `target` is the call page and hides the member of the same name. It is
        // released before the wait, so that the command does not keep the page of an ended call
        // alive.
        auto target = page.lock();
        auto asking = target ? target->quiet(version) : CallPage::none<bool>();
        target.reset();
        std::optional<bool> quiet = co_await asking;
        // Covers both a "no" and a missing answer: without a clear "yes" the command does not run.
        if (quiet != true) co_return;
        if (co_await isCancelled() || !canRun(turn, *live)) co_return;

        std::string argumentText;
        try {
            argumentText = arguments.dump();
        } catch (const json::exception&) {
            co_return;
        }
        // Shaped like a call of the model, so spoken commands pass the same argument and page
        // checks. Scrolling down becomes the name "browser_scroll" with the args text
        // {"direction":"down"}.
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

namespace {

// U+061C, U+200E, U+200F, U+202A–U+202E and U+2066–U+2069: they could turn around what a value
// shows.
bool bidirectional(gunichar c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool acceptableValue(const std::string& value) {
    if (value.size() > LiveControl::longestArgument) return false;
    if (value.find('\0') != std::string::npos) return false;
    if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr)) return false;
    // Stepping with g_utf8_next_char is defined for valid UTF-8 only, so the validation above has
    // to come first.
    for (const char* p = value.data(); p < value.data() + value.size(); p = g_utf8_next_char(p))
        if (bidirectional(g_utf8_get_char(p))) return false;
    return true;
}

// The tool's arguments: a JSON object of texts holding exactly the schema's required names.
std::optional<std::map<std::string, std::string>> toolArguments(const std::map<std::string, std::string>& call,
                                                                const std::string& name) {
    const json* schema = nullptr;
    for (const json& tool : LiveAPI::tools())
        if (tool.is_object() && tool.value("name", "") == name) schema = &tool;
    if (!schema) return std::nullopt;
    auto parameters = schema->find("parameters");
    if (parameters == schema->end() || !parameters->is_object()) return std::nullopt;
    auto required = parameters->find("required");
    if (required == parameters->end() || !required->is_array()) return std::nullopt;
    std::set<std::string> names;
    for (const json& entry : *required) {
        if (!entry.is_string()) return std::nullopt;
        names.insert(entry.get<std::string>());
    }
    auto text = call.find("args");
    if (text == call.end()) return std::nullopt;
    // With exceptions turned off, malformed text parses to a discarded value, which is no object
    // and so ends at the next test.
    json decoded = json::parse(text->second, nullptr, false);
    if (!decoded.is_object()) return std::nullopt;
    std::map<std::string, std::string> arguments;
    for (const auto& [key, value] : decoded.items()) {
        if (!value.is_string() || !acceptableValue(value.get<std::string>())) return std::nullopt;
        arguments[key] = value.get<std::string>();
    }
    std::set<std::string> given;
    for (const auto& entry : arguments) given.insert(entry.first);
    // The names must match exactly: where "direction" is required, {} is refused and so is
    // "direction" with an extra "speed". perform() relies on this when it reads
    // arguments->at("direction").
    if (given != names) return std::nullopt;
    return arguments;
}

// Gives an empty string for a missing address, an unparsable one and one without a host alike;
// callers test for empty and show a general word instead.
std::string host(const std::optional<std::string>& url) {
    if (!url) return std::string();
    auto parsed = Uri::parse(*url);
    return parsed ? parsed->host().value_or("") : std::string();
}

// `text` with its percent-escapes decoded; none when an escape is malformed, stands for NUL, or
// the bytes it gives are no UTF-8 text.
std::optional<std::string> unescaped(const std::string& text) {
    char* out = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
    if (!out) return std::nullopt;
    std::string decoded(out);
    g_free(out);
    if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) return std::nullopt;
    return decoded;
}

// The words of an address that say what opening it does: its path, "?" and its query, decoded.
// A part that cannot be decoded is read as it stands, so that one malformed escape cannot hide
// the rest of the query.
std::string reviewedText(const std::string& url) {
    // Split as it stands: a strict parse refuses the whole address for one malformed escape.
    auto parsed = Uri::parse(url, static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED));
    if (!parsed) return url;
    auto decodedOrRaw = [](const std::string& part) { return unescaped(part).value_or(part); };
    // Decoding comes before matching, so an escaped letter does not change what is found: the path
    // "/my%20cart" with the query "step=check%6Fut" becomes "/my cart?step=checkout", and
    // needsReview() sees "checkout". The path and the query are decoded separately, so a bad
    // escape in one leaves the other decoded.
    return decodedOrRaw(parsed->path()) + "?" + decodedOrRaw(parsed->query().value_or(""));
}

}  // namespace

bool LiveControl::needsReview(const std::string& url) {
    // ICU's word boundaries: "pay" and "payment" end a word in "/pay" or "/payment?x", not in
    // "/payments". The other words count anywhere, inside longer ones too.
    static const Expression asks(
        "delete|remove|reset|checkout|unsubscribe|sign[-_]?out|logout|confirm|accept|approve|authorize|token=|"
        "password=|api[-_]?key=|submit|transfer|pay(?:ment)?\\b",
        Expression::caseless | Expression::unicodeWords);
    // Without the expression nothing could be told apart: every address asks.
    return !asks.valid() || asks.found(unicodeText(reviewedText(url)));
}

std::string LiveControl::queryItem(const std::string& name, const std::string& value) {
    // As the platform's query items do: what a query may hold stays, "+" among it, and every other
    // byte is escaped; a query parser would then read the "+" as a blank, so it is escaped too.
    auto escape = [](const std::string& text) {
        char* escaped = g_uri_escape_string(text.c_str(), "!$'()*+,;:@/?", FALSE);
        std::string out(escaped);
        g_free(escaped);
        return out;
    };
    // The name "q" with the value "a+b c&d" is first escaped to "q=a+b%20c%26d", then its plus is
    // replaced, giving "q=a%2Bb%20c%26d". The "=" between the two parts is added after escaping
    // and so stays a separator.
    std::string item = escape(name) + "=" + escape(value);
    std::string out;
    for (char c : item) out += c == '+' ? std::string("%2B") : std::string(1, c);
    return out;
}

// Builds the address that "search" or "open" will load, or throws one and the same error for
// whatever is wrong with the input. A search always goes to the window's chosen engine; the other
// command must bring an address that passes the tests below.
std::string LiveControl::destination(const std::string& command, const std::map<std::string, std::string>& arguments,
                                     const Browser& window) {
    const BrenloError invalid(invalidDestinationMessage);
    if (command == "search") {
        auto query = arguments.find("query");
        if (query == arguments.end() || query->second.empty() || query->second.size() > longestQuery) throw invalid;
        std::string endpoint(searchEngine::endpoint(window.options().search));
        return endpoint + "?" + queryItem("q", query->second);
    }
    auto url = arguments.find("url");
    if (url == arguments.end() || url->second.size() > longestArgument) throw invalid;
    const std::string& text = url->second;
    // Browsers read a backslash in a web address as "/", while other parsers do not, so the host
    // tested here could differ from the one that is opened.
    if (text.find('\\') != std::string::npos || Address::containsWhitespace(text)) throw invalid;
    std::string address = text.find("://") == std::string::npos ? "https://" + text : text;
    if (!Address::webURL(address) || !allowed(address)) throw invalid;
    // A host without a dot, such as "localhost", is refused: it names something on this computer
    // or the local network rather than a public site.
    if (host(address).find('.') == std::string::npos) throw invalid;
    return address;
}

// Throws unless control is still armed for this very window, tab and call. With `samePage` the
// document and address must be unchanged as well; callers pass false once their own action may
// have moved the page.
void LiveControl::check(const Scope& scope, const Tab& tab, bool samePage) const {
    auto owner = browser.lock();
    auto steered = target.lock();
    GtkWindow* window = owner ? owner->window() : nullptr;
    // The order matters: `owner` and `window` are tested before the terms that use them.
    bool holds = requested.get() && !paused_.get() && scope.generation == generation_ && owner &&
                 owner->showLive.get() && owner->live.get() == &owner_ && owner_.phase.get() == Phase::talking &&
                 owner->current().get().get() == &tab && steered.get() == &tab && tab.browser.lock() == owner &&
                 !tab.agent && !tab.presentingFullscreen() && window && owner->session.focus.key(window) &&
                 !owner->presentsSheet();
    if (holds && samePage)
        holds = scope.tab == tab.id && scope.document == tab.documentID && scope.url == address(tab);
    if (!holds) throw BrenloError(tabChangedMessage);
}

// Waits for a page load to end, checking at each poll that the tab is still the steered one. The
// document is expected to change here, hence the looser check.
Task<json> LiveControl::settled(std::shared_ptr<Tab> tab, Scope scope) {
    const auto deadline = Clock::shared().monotonic() + std::chrono::duration_cast<Clock::Monotonic>(settleDeadline);
    while (tab->loading() && Clock::shared().monotonic() < deadline) {
        check(scope, *tab, false);
        auto polling = sleepOn(std::chrono::duration<double>(settlePoll).count());
        co_await polling;
    }
    check(scope, *tab, false);
    std::optional<std::string> shown = address(*tab);
    // Still loading at this point means that the deadline passed. The address is read afresh, so
    // after a redirect the page is judged and reported by where it ended, not by what was asked
    // for.
    if (tab->loading() || tab->failure.get() || !shown || !allowed(*shown)) throw BrenloError(unverifiedMessage);
    std::string site = host(shown);
    status_ = std::string("Opened ") + (site.empty() ? std::string("page") : site);
    co_return json{{"ok", true}, {"site", site}};
}

// The common path of model calls and spoken commands. "open" and "search" load an address; the
// other commands need a loaded HTTPS page, and those that work on a single control go on to act().
// `voice` is the turn of a spoken command and null for the model. Every refusal is thrown, and the
// caller turns it into an answer.
Task<json> LiveControl::perform(std::map<std::string, std::string> call, Scope scope, TurnRef voice) {
    auto owner = browser.lock();
    auto tab = target.lock();
    auto name = call.find("name");
    if (!owner || !tab || name == call.end()) throw BrenloError(unsupportedMessage);
    auto arguments = toolArguments(call, name->second);
    if (!arguments) throw BrenloError(unsupportedMessage);
    check(scope, *tab, true);
    // Drops the eight characters of the prefix: "browser_open" becomes "open". The name is known
    // to be in the tool list, because toolArguments() found its schema.
    const std::string command = name->second.substr(std::string_view("browser_").size());

    if (command == "open" || command == "search") {
        std::string url = destination(command, *arguments, *owner);
        // Searches are left out: their address is built from the chosen engine, and a harmless
        // query such as "how to delete a file" would match the words.
        if (command == "open" && needsReview(url)) {
            // Nothing of the window is held while the caller decides.
            std::weak_ptr<Tab> reviewed = tab;
            owner.reset();
            tab.reset();
            auto confirming = confirm(Review{newUUID(), host(url), openReviewAction, url});
            bool approved = co_await confirming;
            afterReview(approved, scope, reviewed.lock(), openDeclinedMessage);
            // Taken again after the wait, since the window or the target may have gone while the
            // review was shown.
            owner = browser.lock();
            tab = target.lock();
            if (!owner || !tab) throw BrenloError(tabChangedMessage);
        }
        std::shared_ptr<Tab> into = tab;
        // A tab without a web view is empty and is used directly; otherwise a new tab is opened,
        // so the caller's page is not replaced.
        if (tab->web.get()) into = owner->newTab(std::nullopt, TabKind::personal, Select::no);
        // The new tab is the target before it is selected, so the selection keeps control.
        target = into;
        owner->setCurrent(into);
        owner->addressFocusRequest = std::nullopt;
        std::string site = host(url);
        status_ = std::string("Opening ") + (site.empty() ? std::string("website") : site);
        into->load(url);
        owner.reset();
        tab.reset();
        // The scope still describes the page from before the load. settled() can take it because
        // it compares the generation but not the document or the address.
        auto settling = settled(into, std::move(scope));
        co_return co_await settling;
    }

    {
        std::optional<std::string> shown = address(*tab);
        WebKitWebView* view = tab->web.get().get();
        GtkRoot* root = view ? gtk_widget_get_root(GTK_WIDGET(view)) : nullptr;
        // The web view must sit in this very window, as it may have no root or belong to another
        // one. A page that is loading or has failed offers no controls to act on.
        if (!shown || !allowed(*shown) || !root || GTK_WINDOW(root) != owner->window() || tab->loading() ||
            tab->failure.get())
            throw BrenloError(notLoadedMessage);
    }
    if (command == "history") {
        const std::string& direction = arguments->at("direction");
        if (direction == "back" && tab->back.get())
            tab->goBack();
        else if (direction == "forward" && tab->forward.get())
            tab->goForward();
        else
            throw BrenloError(noHistoryMessage);
        // The window is released before the wait, so that a load in progress does not keep it
        // alive.
        owner.reset();
        auto settling = settled(tab, std::move(scope));
        co_return co_await settling;
    }
    // What stays the same through the passes of one command, the nonce included. The web view is
    // kept as a bare pointer for comparison in run(), which notices when the tab has got another
    // view.
    Pass pass{tab, std::move(scope), command, *arguments, PageControls::nonce(nonceLength), voice, tab->web.get().get()};
    owner.reset();
    if (command == "scroll") {
        const std::string& direction = arguments->at("direction");
        if (direction != "up" && direction != "down" && direction != "top" && direction != "bottom")
            throw BrenloError(scrollDirectionMessage);
        tab->showPointer(std::nullopt);
        status_ = "Scrolled " + direction;
        // Scrolling takes a single pass with `execute` false. run() recognises it by its command
        // name and still stores the pending receipt of a spoken one.
        auto passing = run(pass, false, false, false);
        co_return co_await passing;
    }
    if (command == "controls") {
        auto passing = run(pass, false, false, false);
        json answer = co_await passing;
        // The list of controls describes one document, so it is worth nothing if the page changed
        // while it was made.
        check(pass.scope, *tab, true);
        // The site is filled in from the browser's own address, replacing whatever the page's
        // answer held under that name.
        std::string site = host(address(*tab));
        if (site.empty())
            answer.erase("site");
        else
            answer["site"] = site;
        status_ = "Checked controls on " + (site.empty() ? std::string("this page") : site);
        co_return answer;
    }
    auto acting = act(std::move(pass));
    co_return co_await acting;
}

// Works on one control in up to three passes: a spoken name is resolved to a reference, the
// control is described without being touched, and after a review where one is needed the action is
// executed. Each pass goes through run(), which checks the scope again.
Task<json> LiveControl::act(Pass pass) {
    const std::shared_ptr<Tab> tab = pass.tab;
    if (pass.voice) {
        // The caller named the control (and the option) in words: the page finds which it is.
        auto resolving = run(pass, false, false, true);
        json resolved = co_await resolving;
        auto text = [&](const char* key) {
            auto found = resolved.find(key);
            return found != resolved.end() && found->is_string() ? found->get<std::string>() : std::string();
        };
        pass.arguments["ref"] = text("ref");
        if (pass.command == "select") pass.arguments["option"] = text("option");
    }
    if (auto ref = pass.arguments.find("ref"); ref == pass.arguments.end() || ref->second.size() > longestReference)
        throw BrenloError(missingReferenceMessage);

    auto preparing = run(pass, false, false, false);
    json prepared = co_await preparing;
    check(pass.scope, *tab, true);
    // `kind` is the type test the member must pass. A missing member or one of another type ends
    // here, so the conversions below do not meet a wrong type.
    auto field = [&](const char* key, auto kind) -> const json& {
        auto found = prepared.find(key);
        if (found == prepared.end() || !((*found).*kind)()) throw BrenloError(controlUnavailableMessage);
        return *found;
    };
    const std::string name = field("name", &json::is_string).get<std::string>();
    const std::string receiver = field("host", &json::is_string).get<std::string>();
    const bool review = field("review", &json::is_boolean).get<bool>();
    const bool submission = field("submission", &json::is_boolean).get<bool>();
    const double x = field("x", &json::is_number).get<double>();
    const double y = field("y", &json::is_number).get<double>();
    // Makes the sentence shown in the review and the status: "click" on a control named Search
    // reads Click “Search”, and Submit “Search” when it sends a form. The cast to unsigned char is
    // needed because toupper is undefined for negative values.
    std::string verb = submission ? std::string("Submit") : pass.command;
    verb[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(verb[0])));
    const std::string action = verb + " \u201C" + name + "\u201D";
    // A spoken command acts at once, so it never does what would need the caller's approval.
    if (pass.voice && (review || submission)) throw BrenloError(reviewRequiredMessage);

    if (auto owner = browser.lock(); owner && owner->options().agentCursor)
        tab->showPointer(AgentPoint{x, y, pass.command, pointerAgent});

    // Stays false when no review is needed, so the executing pass tells the page script whether
    // the caller approved, not merely that the action may go on.
    bool approved = false;
    if (review) {
        status_ = std::string(reviewStatus);
        const std::string page = host(address(*tab));
        // When the data goes elsewhere, both hosts are shown: a form on shop.example that sends to
        // pay.example reads "shop.example → pay.example".
        const std::string site = receiver != page ? page + " \u2192 " + receiver : page;
        std::string detail = submission ? submissionDetail : consequenceDetail;
        // The text to be typed or the option to be chosen takes the place of the general sentence,
        // so the caller approves the actual value.
        if (auto text = pass.arguments.find("text"); text != pass.arguments.end())
            detail = text->second;
        else if (auto option = pass.arguments.find("option"); option != pass.arguments.end())
            detail = option->second;
        auto confirming = confirm(Review{newUUID(), site, action, detail});
        approved = co_await confirming;
        afterReview(approved, pass.scope, tab, actionDeclinedMessage);
    }

    auto executing = run(pass, true, approved, false);
    json answer = co_await executing;
    // The action itself may have started a navigation, so the document is no longer compared.
    check(pass.scope, *tab, false);
    // A click or a submission may start loading a moment after the script has answered. The grace
    // period lets that show; if the page then loads or has a new document, the result is the
    // settled new page instead of the script's answer.
    if ((!pass.voice && pass.command == "click") || submission) {
        auto waiting = sleepOn(std::chrono::duration<double>(navigationGrace).count());
        co_await waiting;
        check(pass.scope, *tab, false);
        if (tab->loading() || tab->documentID != pass.scope.document) {
            auto settling = settled(tab, pass.scope);
            co_return co_await settling;
        }
    }
    status_ = action;
    co_return answer;
}

const std::string& LiveControl::world() {
    static const std::string name = PageScripts::world(worldSuffix);
    return name;
}

const std::string& LiveControl::script() {
    static const std::string text = Resources::text(scriptResource);
    return text;
}

// Makes one call into the page script and returns the object it gives. It checks everything again
// just before the call, since its callers may have waited since their last check.
Task<json> LiveControl::run(const Pass& pass, bool execute, bool approved, bool resolveLabel) {
    auto steered = target.lock();
    if (!steered || steered != pass.tab) throw BrenloError(tabChangedMessage);
    check(pass.scope, *pass.tab, true);
    // The same tab can have got another web view or begun loading; references to controls found
    // earlier would then mean nothing.
    if (pass.tab->web.get().get() != pass.view || pass.tab->loading()) throw BrenloError(changingMessage);
    if (pass.voice) {
        if (!canRun(pass.voice, owner_)) throw BrenloError(supersededMessage);
        // Stored before the page is called, so that a model call for the same turn is answered
        // with "pending" instead of repeating the action. It has to follow canRun(), which refuses
        // a turn with a receipt, and it skips the resolving and describing passes, which would
        // otherwise block the executing one.
        if (execute || pass.command == "scroll")
            pass.voice->receipt = json{{"pending", true}, {"message", pendingMessage}};
    }
    json arguments = json::object();
    for (const auto& [name, value] : pass.arguments) arguments[name] = value;
    json request = {{"session", generation_},           {"command", pass.command}, {"args", std::move(arguments)},
                    {"shortcut", pass.voice != nullptr}, {"resolveLabel", resolveLabel}, {"nonce", pass.nonce},
                    {"execute", execute},                {"approved", approved}};
    auto calling = PageControls::call(*pass.tab, world(), script(), std::move(request), passDeadline);
    PageControls::Answer answer = co_await calling;
    switch (answer.kind) {
        case PageControls::Answer::Kind::object: break;
        // What the page threw is no sentence for the model: it reads as a page that changed.
        case PageControls::Answer::Kind::failed: throw std::runtime_error(answer.error);
        case PageControls::Answer::Kind::notObject:
        case PageControls::Answer::Kind::late: throw BrenloError(noResponseMessage);
    }
    // The script can also report a failure inside a proper object. That one is a sentence for the
    // model and is passed on as it is.
    if (auto failure = answer.failure()) throw BrenloError(*failure);
    co_return std::move(answer.object);
}

// Gives the same result to each call of the message, since a refused batch still needs an answer
// per call. Calls "a" and "b" with {"ok":true} become two entries, both with that JSON as text in
// "output". None means that the result has no exact JSON form, and reply() then sends nothing.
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
        auto page = peer.lock();
        auto sending = page ? page->results(std::move(*list)) : CallPage::none<bool>();
        // The page is held only long enough to begin sending, not through the wait.
        page.reset();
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

// Replies can overlap, so they are kept in a list where the destructor can cancel them. Finished
// ones are swept out when the next is added.
void LiveControl::keep(Task<void> task) {
    std::erase_if(answers_, [](const Task<void>& t) { return t.done(); });
    if (!task.done()) answers_.push_back(std::move(task));
}

// Takes one piece of the caller's words with its times on the call's time line. It opens a turn or
// extends the last one, offers the words to the spoken search, and in fast mode gathers them into
// a phrase that may become a command.
void LiveControl::hear(const std::string& text, long long start, long long end) {
    if (!requested.get() || paused_.get()) return;
    lastInput = Clock::shared().monotonic();
    // -1 means that no phrase is open. Were turnGap 1000 and the last piece ended at 5000, words
    // starting at 5900 would continue the turn and words starting at 6000 would open a new one.
    const bool opened = phraseEnd == -1 || start - phraseEnd >= turnGap;
    if (opened) newTurn(start);
    // Before anything that could resume it: every further piece of words postpones the command.
    shortcut.cancel();
    // Pieces may overlap, so one that ends earlier must not move the end of the phrase back.
    phraseEnd = std::max(phraseEnd, end);

    auto tab = target.lock();
    TurnRef turn = turns.empty() ? nullptr : turns.back();
    // Bound when the turn opens and kept for its later pieces, so a page that changes while the
    // caller is still speaking makes the command fail check().
    auto bound = [&] { return Scope{generation_, tab->id, tab->documentID, address(*tab), std::string()}; };
    // The spoken search listens in every mode.
    if (tab && turn && !turn->receipt && !owner_.muted.get()) {
        if (opened) searchScope = bound();
        hearSearch(text, turn, tab);
        // Read again, because the search may have changed the target.
        tab = target.lock();
    }

    CallPage* page = owner_.peer();
    const bool listening = owner_.speed.fast.get() && !owner_.speed.changing.get() && tab && page && turn &&
                           !turn->delegated && !turn->receipt && !work.running() && !review.get();
    if (!listening) return stopListening();
    if (opened) voiceScope = bound();
    // Once a phrase grows too long, stopListening() drops the scope, and since a scope is bound
    // only when a turn opens, the later pieces of the same turn end here as well. The tail of a
    // long sentence is thus not taken for a command.
    if (!voiceScope || phrase.size() + text.size() > LiveVoiceAction::longest) return stopListening();
    phrase += text;
    if (LiveVoiceAction::startsCommand(phrase)) {
        // The caller hears at once that the browser listens; the result comes when it ran.
        if (!turn->acknowledgmentRequested && canRun(turn, owner_)) {
            turn->acknowledgmentRequested = true;
            page->acknowledge();
        }
        // One check of the caller's clip per utterance, where this computer can hear English.
        if (!verification.task().valid() && CommandVerification::offered())
            verification = CommandVerification::run(*this, owner_, turn, *voiceScope, owner_.weakPeer().lock());
    }
    schedule(turn, *voiceScope, owner_, owner_.weakPeer());
}

// Forgets what was gathered for a spoken command and stops the one waiting or running. The turn
// itself and the scope of the spoken search are kept.
void LiveControl::stopListening() {
    shortcut.cancel();
    verification.cancel();
    confirmed.reset();
    voiceScope.reset();
    phrase.clear();
}

// A typed message is a turn of its own. Setting the end to -1 makes the next spoken words open
// another turn however soon they follow, and the fresh input time lets the model act again.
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
    // A turn dropped from the list lives on while a route still refers to it, so its receipt can
    // still answer a late call of the model.
    if (turns.size() > turnLimit) turns.erase(turns.begin());
}

// Returns normally only for an approval on an unchanged page; in the other cases it throws, so
// callers simply go on after it.
void LiveControl::afterReview(bool approved, const Scope& scope, const std::shared_ptr<Tab>& tab,
                            const char* declined) const {
    if (!tab) throw BrenloError(tabChangedMessage);
    // An approval counts only for the page it was given on.
    if (approved) return check(scope, *tab, true);
    // Leaving the tab declined the review on the way (the switch paused control): the call says
    // why it really ends. A pause, a navigation or the caller's own "Deny" is a decline.
    if (leftDuringReview_) throw BrenloError(tabChangedMessage);
    throw BrenloError(declined);
}

// Shows a review and waits for its answer. There is one at a time: a second request while one is
// shown is declined at once, without disturbing the first.
Task<bool> LiveControl::confirm(Review shown) {
    if (co_await isCancelled() || review.get()) co_return false;
    // Copied here because `shown` is moved away below, before the timer needs the identifier.
    std::string id = shown.id;
    leftDuringReview_ = false;
    bool approved = co_await untilCompleted<bool>([&](Completion<bool>& answer) {
        // Stored before the review is shown, so that an answer given at once finds someone to
        // resume.
        pending_ = answer.completer();
        // A waiter that goes (the call ends, its job is cancelled) takes its review with it, so
        // a later answer finds nothing to resume.
        answer.onCancel([this] {
            pending_.reset();
            timer_.cancel();
            review = std::nullopt;
        });
        review = std::move(shown);
        timer_ = expire(id);
    });
    co_return approved;
}

Task<void> LiveControl::expire(std::string id) {
    try {
        auto waiting = sleepOn(std::chrono::duration<double>(reviewExpiry).count());
        co_await waiting;
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (co_await isCancelled()) co_return;
    // Naming the review keeps a late timer from declining a newer one.
    resolve(false, id);
}

// Ends the shown review with an answer. Without an identifier it applies to whichever review is
// shown, as a pause or a navigation needs; with one it must match, so an answer to an earlier
// review does nothing.
void LiveControl::resolve(bool approved, const std::optional<std::string>& id) {
    const auto& shown = review.get();
    if (!shown || (id && *id != shown->id)) return;
    timer_.cancel();
    // Taken out first: whatever the resumed task does, this answer reaches it once.
    auto answer = std::exchange(pending_, std::nullopt);
    // Cleared before the waiter is resumed, because confirm() declines at once while a review is
    // still set and the resumed work may lead to another.
    review = std::nullopt;
    if (answer) answer->complete(approved);
}

}  // namespace brenlo
