/*
 * Carries one agent tool call from its name and arguments to a reply. The recording guard comes
 * first, then the tool's table row decides whether the call gets no tab, a new one, a temporary
 * one or an existing one named in its arguments. Work on a tab runs inside a frame that takes the
 * busy flag, checks the claim and waits for loading where the row asks for it. Whether that work
 * succeeds or throws, the flag is released and a temporary tab closed before the outcome goes on
 * to the caller.
 */
#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/agents/AgentAccess.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "Brenlo/agents/TabTools.h"
#include "Brenlo/agents/ToolHandler.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/JsonFields.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"

namespace brenlo {

namespace {

using nlohmann::json;

using Needs = ToolHandler::Needs;

// Every tool name begins with it.
constexpr std::string_view toolPrefix = "browser_";

}  // namespace

// Cuts by length without comparing the text: "browser_open" gives "open". The minimum keeps substr
// from throwing on a name shorter than the prefix, which gives an empty string.
std::string Dispatcher::operation(const std::string& name) {
    return name.substr(std::min(toolPrefix.size(), name.size()));
}

Dispatcher::Dispatcher(BrowserSession& session, std::string name, json arguments, Peer peer)
    : session_(session),
      operation_(operation(name)),
      handler_(ToolHandler::find(name)),
      arguments_(std::move(arguments)),
      peer_(std::move(peer)),
      generation_(session.generation.get()) {}

Task<json> Dispatcher::perform(BrowserSession& session, std::string name, json arguments, Peer peer) {
    // The call object lives in this coroutine's frame, so the references that run, onTab and the
    // tool's own run hold to it stay good across their waits.
    Dispatcher call(session, std::move(name), std::move(arguments), std::move(peer));
    auto running = call.run();
    json reply = co_await running;
    co_return reply;
}

json Dispatcher::describe(const BrowserSession& session, const Tab& tab) {
    auto owner = tab.browser.lock();
    // A tab whose window is gone is still described, with an empty "window" and "selected" false.
    json description = {
        {"tab", tab.id},
        {"title", tab.title.get()},
        {"url", tab.url.get()},
        {"window", owner ? owner->id : std::string()},
        {"selected", owner && owner->current().get().get() == &tab},
        {"loading", tab.loading()},
    };
    if (auto claim = session.agents->team.owner(tab.id)) description["claimedBy"] = claim->wire();
    return description;
}

Task<json> Dispatcher::run() {
    // The guard stands before any tab is opened or flagged, so a refused call leaves nothing to
    // undo.
    const auto& recorder = session_.agents->recorder;
    guardRecording(operation_, arguments_, peer_, recorder.active(), recorder.tabID(),
                   session_.agents->team.recordingOwner());
    // The tool table let no other name through.
    if (!handler_) throw BrenloError(unavailableMessage);
    // These tools leave before the cleanup below, because they hold neither a tab nor a busy flag.
    if (handler_->needs == Needs::nothing) {
        auto running = handler_->run(*this);
        json reply = co_await running;
        co_return reply;
    }
    if (handler_->needs == Needs::newTab) {
        auto opening = TabTools::open(session_, arguments_, generation_);
        tab_ = co_await opening;
    } else if (handler_->needs == Needs::temporaryTab) {
        // A temporary tab would come and go under the recorder's eyes.
        if (session_.agents->recorder.active()) throw BrenloError(stopRecordingMessage);
        json destination = {{"url", arguments_.value("url", "")}};
        // Only this branch passes restore_ along; while it stays null, finish does nothing, which
        // is why tabs from the other branches remain open.
        auto opening = TabTools::open(session_, std::move(destination), generation_, &restore_);
        tab_ = co_await opening;
    } else {
        tab_ = lookup();
    }

    json reply;
    // The exception is kept rather than passed straight on, so that the cleanup below runs on
    // success and failure alike.
    std::exception_ptr failure;
    try {
        auto body = onTab();
        reply = co_await body;
    } catch (...) {
        failure = std::current_exception();
    }
    // holding_ is set only when this call took the flag itself. A call turned away with
    // busyMessage therefore leaves the flag of the call that is still running.
    if (holding_) tab_->busy = false;
    finish();
    if (failure) std::rethrow_exception(failure);
    co_return reply;
}

Task<json> Dispatcher::onTab() {
    // There is no wait between this test and setting the flag, so no other call on the main loop
    // can slip in between and take the same tab.
    if (tab_->busy) throw BrenloError(busyMessage);
    session_.agents->team.checkAccess(tab_->id, peer_);
    if (handler_->busy == ToolHandler::Busy::held) {
        tab_->busy = true;
        holding_ = true;
    }
    if ((handler_->needs == Needs::page || handler_->needs == Needs::temporaryTab) && !tab_->web.get())
        throw BrenloError(navigateFirstMessage);
    if (handler_->needs == Needs::loadedPage) {
        auto loaded = waitForLoad();
        co_await loaded;
        // The wait also ends when a load fails or time runs out. A failure is reported with the
        // tab's own text, before the general message about a page still loading.
        if (const auto& text = tab_->failure.get()) throw BrenloError(*text);
        if (tab_->loading()) throw BrenloError(stillLoadingMessage);
    }
    auto running = handler_->run(*this);
    json reply = co_await running;
    co_return reply;
}

Task<void> Dispatcher::waitForLoad() {
    if (!tab_->web.get()) throw BrenloError(navigateFirstMessage);
    Clock& clock = Clock::shared();
    deadline_ = clock.monotonic() + std::chrono::duration_cast<Clock::Monotonic>(loadTimeout);
    // The tab's wait suspends until the load ends, the deadline passes, the page goes or access
    // is switched off; it never comes back early while the page still loads, so this is no spin.
    while (tab_->loading() && clock.monotonic() < deadline_) {
        auto wait = tab_->waitForLoad(deadline_);
        co_await wait;
        check();
    }
}

void Dispatcher::guardRecording(const std::string& operation, const json& arguments, const Peer& caller, bool recording,
                                const std::string& recordedTab, const std::optional<Peer>& owner) {
    if (!recording) return;
    // Names are not compared: only the recording agent's own id passes.
    if (owner && owner->id == caller.id) return;
    const ToolHandler* handler = ToolHandler::find(std::string(toolPrefix) + operation);
    if (handler && handler->blocked == ToolHandler::BlockedWhileRecording::always) throw BrenloError(recordingMessage);
    // An argument object without a "tab" matches no recorded tab, so such a call passes unless its
    // row is blocked always.
    if (JsonFields::lenient<std::string>(arguments, "tab") == recordedTab) throw BrenloError(recordingMessage);
}

std::shared_ptr<Tab> Dispatcher::lookup() const {
    // Only agent tabs are searched, so the ID of any other tab gets the same answer as an unknown
    // or absent one.
    if (auto wanted = JsonFields::lenient<std::string>(arguments_, "tab")) {
        for (const auto& tab : session_.agentTabs())
            if (tab->id == *wanted) return tab;
    }
    throw BrenloError(noSuchTabMessage);
}

void Dispatcher::checkAccess() const {
    // The generation is compared as well because access may have been switched off and on again
    // during a wait, when the enabled flag alone would look unchanged.
    if (!session_.enabled.get() || session_.generation.get() != generation_)
        throw BrenloError(Channel::accessOffMessage);
}

void Dispatcher::check() const {
    checkAccess();
    if (!tab_ || !tab_->browser.lock()) throw BrenloError(tabClosedMessage);
}

void Dispatcher::finish() {
    if (!restore_ || !tab_) return;
    auto window = tab_->browser.lock();
    if (!window) return;
    // The earlier tab comes back only if the temporary one is still current and the earlier one is
    // still in this window; a different tab selected meanwhile stays selected. This happens before
    // the close, while the temporary tab is still there to compare.
    if (window->current().get() == tab_ && restore_->browser.lock() == window) window->setCurrent(restore_);
    window->close(tab_, ClosedBy::program);
}

}  // namespace brenlo
