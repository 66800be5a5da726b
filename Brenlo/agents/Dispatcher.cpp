#include "Brenlo/agents/Dispatcher.h"

#include <algorithm>
#include <exception>
#include <set>

#include "Brenlo/agents/TabTools.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "agentwire/BrenloError.h"
#include "agentwire/Channel.h"

namespace brenlo {

namespace {

using nlohmann::json;

// The length of "browser_", which every tool name begins with.
constexpr std::size_t prefixLength = 8;

// Tools that run without a tab (coordination, inbox and recording status).
const std::set<std::string> tablessTools = {"inbox", "reply", "team", "note", "record_status", "record_stop"};
// Tools that touch neither the busy flag nor the page: claims and handoffs.
const std::set<std::string> claimTools = {"claim", "release", "handoff"};

}  // namespace

std::string Dispatcher::operation(const std::string& name) { return name.substr(std::min(prefixLength, name.size())); }

Dispatcher::Dispatcher(BrowserSession& session, std::string name, json arguments, Peer peer)
    : session_(session),
      operation_(operation(name)),
      arguments_(std::move(arguments)),
      peer_(std::move(peer)),
      generation_(session.generation.get()) {}

Task<json> Dispatcher::perform(BrowserSession& session, std::string name, json arguments, Peer peer) {
    Dispatcher call(session, std::move(name), std::move(arguments), std::move(peer));
    auto running = call.run();
    json reply = co_await running;
    co_return reply;
}

json Dispatcher::describe(const BrowserSession& session, const Tab& tab) {
    auto owner = tab.browser.lock();
    json description = {
        {"tab", tab.id},
        {"title", tab.title.get()},
        {"url", tab.url.get()},
        {"window", owner ? owner->id : std::string()},
        {"selected", owner && owner->current().get().get() == &tab},
        {"loading", tab.loading()},
    };
    if (auto claim = session.team.owner(tab.id)) description["claimedBy"] = claim->wire();
    return description;
}

Task<json> Dispatcher::run() {
    const auto& recorder = session_.recorder;
    guardRecording(operation_, arguments_, peer_, recorder.active(), recorder.tabID(), session_.team.recordingOwner());
    if (operation_ == "tabs") co_return TabTools::tabs(session_);
    if (tablessTools.count(operation_)) throw BrenloError(unavailableMessage);
    if (operation_ == "capture") {
        if (session_.recorder.active()) throw BrenloError(stopRecordingMessage);
        throw BrenloError(unavailableMessage);
    }
    if (operation_ == "open") {
        auto opening = TabTools::open(session_, arguments_, generation_);
        tab_ = co_await opening;
    } else {
        tab_ = lookup();
    }

    json reply;
    std::exception_ptr failure;
    try {
        auto body = onTab();
        reply = co_await body;
    } catch (...) {
        failure = std::current_exception();
    }
    if (holding_) tab_->busy = false;
    finish();
    if (failure) std::rethrow_exception(failure);
    co_return reply;
}

Task<json> Dispatcher::onTab() {
    if (tab_->busy) throw BrenloError(busyMessage);
    session_.team.checkAccess(tab_->id, peer_);
    if (claimTools.count(operation_)) throw BrenloError(unavailableMessage);

    tab_->busy = true;
    holding_ = true;
    if (operation_ == "focus") co_return TabTools::focus(session_, *tab_);
    if (operation_ == "close") co_return TabTools::close(*tab_);
    TabTools::startNavigation(operation_, *tab_, arguments_);
    if (!tab_->web.get()) throw BrenloError(navigateFirstMessage);
    // Screenshots and captures wait in their own way.
    if (operation_ == "screenshot") throw BrenloError(unavailableMessage);

    auto loaded = waitForLoad();
    co_await loaded;
    if (TabTools::isNavigation(operation_)) {
        auto naming = TabTools::lateTitle(*tab_);
        std::optional<std::string> title = co_await naming;
        check();
        co_return TabTools::navigationReply(session_, *tab_, title);
    }
    if (const auto& text = tab_->failure.get()) throw BrenloError(*text);
    if (tab_->loading()) throw BrenloError(stillLoadingMessage);
    // The recording start and the page actions run from here, once this browser has them.
    throw BrenloError(unavailableMessage);
}

Task<void> Dispatcher::waitForLoad() {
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
    if (operation == "open" || operation == "focus" || operation == "record_stop") throw BrenloError(recordingMessage);
    auto tab = arguments.find("tab");
    if (tab != arguments.end() && tab->is_string() && tab->get<std::string>() == recordedTab)
        throw BrenloError(recordingMessage);
}

std::shared_ptr<Tab> Dispatcher::lookup() const {
    auto wanted = arguments_.find("tab");
    if (wanted != arguments_.end() && wanted->is_string()) {
        for (const auto& tab : session_.agentTabs())
            if (tab->id == wanted->get<std::string>()) return tab;
    }
    throw BrenloError(noSuchTabMessage);
}

void Dispatcher::checkAccess() const {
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
    if (window->current().get() == tab_ && restore_->browser.lock() == window) window->setCurrent(restore_);
    window->close(tab_, false);
}

}  // namespace brenlo
