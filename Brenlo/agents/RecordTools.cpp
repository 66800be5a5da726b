/*
 * Hands the calling agent's tab to the session's recorder once that tab is the selected one and
 * its view has had time to appear, then answers with the recorder's status. Status and stop act on
 * the same recorder.
 */
#include "Brenlo/agents/RecordTools.h"
#include "Brenlo/agents/AgentAccess.h"

#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Capture.h"
#include "Brenlo/core/Tab.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

using nlohmann::json;

namespace {

// A tab that browser_focus has just selected is laid out a frame or two later.
constexpr unsigned layoutPollMs = 25;
// At 25 ms each, these polls add up to about half a second.
constexpr int layoutPolls = 20;

}  // namespace

Task<json> RecordTools::start(Dispatcher& call) {
    Tab& tab = call.tab();
    auto owner = tab.browser.lock();
    if (!owner || owner->current().get().get() != &tab) throw BrenloError(focusFirstMessage);
    for (int polls = 0; polls < layoutPolls && !Capture::shown(tab.web.get().get()); ++polls) {
        auto pause = sleepFor(layoutPollMs);
        co_await pause;
        call.check();
    }
    // The waits above let other code run, so the selection is checked again.
    if (owner->current().get().get() != &tab) throw BrenloError(focusFirstMessage);
    const int seconds = call.arguments().value("seconds", defaultSeconds);
    AgentAccess& agents = *call.session().agents;
    agents.recorder.start(tab.web.get().get(), tab, seconds);
    // Set after start, which throws when it refuses, so a refused call leaves the present owner in
    // place.
    agents.team.setRecordingOwner(call.peer());
    co_return agents.recorder.status();
}

Task<json> RecordTools::status(Dispatcher& call) { co_return call.session().agents->recorder.status(); }

Task<json> RecordTools::stop(Dispatcher& call) {
    auto stopping = call.session().agents->recorder.stop();
    json reply = co_await stopping;
    co_return reply;
}

}  // namespace brenlo
