/*
 * Each coordination tool here is a coroutine that takes its arguments and calling peer from the
 * dispatcher call, works on the session's shared team or mailbox, and returns a JSON reply. Apart
 * from a waiting inbox call, none suspends midway, so each runs its checks and its change in one
 * go. Failures leave as exceptions, before the success reply is built.
 */
#include "Brenlo/agents/TeamTools.h"
#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/AgentAccess.h"

#include <chrono>
#include <optional>
#include <string>

#include "Brenlo/agents/Dispatcher.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/JsonFields.h"
#include "Brenlo/platform/SleepUntil.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {

using nlohmann::json;

// Releases and handoffs give the tab away, which the running recording of it must not outlive.
void refuseIfRecorded(Dispatcher& call) {
    // Both callers run this first, so a refusal leaves the claim and the agent pointer as they
    // were.
    if (call.session().agents->recorder.isRecording(call.tab())) throw BrenloError(TeamTools::recordedTabMessage);
}

}  // namespace

Task<json> TeamTools::inbox(Dispatcher& call) {
    Clock& clock = Clock::shared();
    const auto wait = std::chrono::seconds(call.arguments().value("waitSeconds", 0));
    // Without "waitSeconds" the deadline is the present moment, so the loop looks once and returns
    // even an empty list.
    const auto deadline = clock.monotonic() + std::chrono::duration_cast<Clock::Monotonic>(wait);
    Mailbox& mailbox = call.session().agents->inbox;
    for (;;) {
        // Repeated on every pass because access can change during the pause, and placed before the
        // mailbox is read so that a failed check hands out no messages.
        call.checkAccess();
        // Reading before testing the deadline still delivers a message that came during the last
        // pause. A wait of 1 second, with pauses of 0.15, makes its last look at about 1.05.
        json messages = mailbox.pending(call.peer());
        if (!messages.empty() || clock.monotonic() >= deadline)
            co_return json{{"messages", std::move(messages)}, {"self", call.peer().wire()}};
        auto pause = sleepOn(inboxPollSeconds, clock);
        co_await pause;
    }
}

Task<json> TeamTools::reply(Dispatcher& call) {
    const json& arguments = call.arguments();
    // A missing "id" or "text" makes `at` throw before `answer` is entered, so no partial reply is
    // recorded.
    call.session().agents->inbox.answer(arguments.at("id").get<std::string>(), call.peer(),
                                        arguments.at("text").get<std::string>());
    co_return json{{"sent", true}};
}

Task<json> TeamTools::team(Dispatcher& call) {
    const BrowserSession& session = call.session();
    const Team& team = session.agents->team;
    json agents = json::array();
    for (const Peer& peer : team.recent()) agents.push_back(peer.wire());
    json notes = json::array();
    for (const TeamNote& note : team.notes()) notes.push_back(note.wire());
    json tabs = json::array();
    for (const auto& tab : session.agentTabs()) tabs.push_back(Dispatcher::describe(session, *tab));
    co_return json{{"self", call.peer().wire()},
                   {"agents", std::move(agents)},
                   {"notes", std::move(notes)},
                   {"tabs", std::move(tabs)}};
}

Task<json> TeamTools::note(Dispatcher& call) {
    BrowserSession& session = call.session();
    auto tab = JsonFields::lenient<std::string>(call.arguments(), "tab");
    // A note with no tab value skips this check and is posted without one.
    if (tab) {
        bool known = false;
        for (const auto& candidate : session.agentTabs()) known = known || candidate->id == *tab;
        if (!known) throw BrenloError(unknownTabMessage);
    }
    session.agents->team.post(call.arguments().at("text").get<std::string>(), call.peer(), std::move(tab));
    co_return json{{"posted", true}};
}

Task<json> TeamTools::claim(Dispatcher& call) {
    call.session().agents->team.claim(call.tab().id, call.peer());
    co_return Dispatcher::describe(call.session(), call.tab());
}

Task<json> TeamTools::release(Dispatcher& call) {
    refuseIfRecorded(call);
    call.session().agents->team.release(call.tab().id);
    // The pointer goes only after the release has succeeded, and the description is built last so
    // that it reflects the released tab.
    AgentPointer::hide(call.tab());
    co_return Dispatcher::describe(call.session(), call.tab());
}

Task<json> TeamTools::handoff(Dispatcher& call) {
    refuseIfRecorded(call);
    const json& arguments = call.arguments();
    // If "to" or "text" is missing, or the handoff throws, the pointer stays visible.
    call.session().agents->team.handoff(call.tab().id, call.peer(), arguments.at("to").get<std::string>(),
                                        arguments.at("text").get<std::string>());
    AgentPointer::hide(call.tab());
    co_return Dispatcher::describe(call.session(), call.tab());
}

}  // namespace brenlo
