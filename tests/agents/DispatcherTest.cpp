/*
 * Covers two static functions of the dispatcher that need no browser: taking the operation's name
 * out of a tool's name, and the guard that keeps other agents away while a tab is being recorded.
 * The guard either returns quietly or throws, so a helper turns both outcomes into a string that a
 * table of cases can compare. The table varies the operation, its arguments, the caller and the
 * recording's owner, while the recorded tab stays the same.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/Dispatcher.h"
#include "agentwire/BrenloError.h"

namespace brenlo {
namespace {

using nlohmann::json;

// The recorded tab is fixed as "T", so a case naming "U" is about some other tab. An exception of
// a type other than BrenloError is not caught here and fails the test.
std::string guarded(const std::string& operation, const json& arguments, const Peer& caller, bool recording,
                    const std::optional<Peer>& owner) {
    try {
        Dispatcher::guardRecording(operation, arguments, caller, recording, "T", owner);
        return "passes";
    } catch (const BrenloError& e) {
        return e.message;
    }
}

// Only the leading "browser_" goes; underscores inside the operation stay, as in wait_for.
TEST(Dispatcher, TheOperationIsTheToolNameWithoutItsPrefix) {
    EXPECT_EQ(Dispatcher::operation("browser_wait_for"), "wait_for");
    EXPECT_EQ(Dispatcher::operation("browser_record_start"), "record_start");
    EXPECT_EQ(Dispatcher::operation("browser_tabs"), "tabs");
}

TEST(Dispatcher, TheRecordingGuardStopsOtherAgentsAtTheRecordedTab) {
    // The guard tells agents apart by ID. The second peer shares the name but not the ID and is
    // stopped, while the last case has the ID "A" under a new name and passes.
    const Peer recorder("A", "Recorder");
    const Peer sameName("B", "Recorder");
    const Peer other("C", "Other");
    const std::string stop = Dispatcher::recordingMessage;
    struct Case {
        std::string operation;
        json arguments;
        Peer caller;
        bool recording;
        std::optional<Peer> owner;
        std::string expected;
    };
    const std::vector<Case> cases = {
        // Nothing recording: nothing stopped.
        {"focus", {{"tab", "T"}}, other, false, recorder, "passes"},
        {"open", {{"url", "https://example.com/"}}, other, false, std::nullopt, "passes"},
        // Another agent: these three are refused whatever tab they name.
        {"open", {{"url", "https://example.com/"}}, other, true, recorder, stop},
        {"focus", {{"tab", "U"}}, other, true, recorder, stop},
        {"record_stop", json::object(), other, true, recorder, stop},
        // Everything naming the recorded tab, notes included; other tabs pass.
        {"click", {{"tab", "T"}, {"ref", "e1"}}, other, true, recorder, stop},
        {"note", {{"tab", "T"}, {"text", "Looking at this."}}, other, true, recorder, stop},
        {"close", {{"tab", "T"}}, other, true, recorder, stop},
        {"close", {{"tab", "U"}}, other, true, recorder, "passes"},
        {"note", {{"text", "No tab named."}}, other, true, recorder, "passes"},
        {"tabs", json::object(), other, true, recorder, "passes"},
        {"record_status", json::object(), other, true, recorder, "passes"},
        // A name alike is not the recording agent.
        {"click", {{"tab", "T"}, {"ref", "e1"}}, sameName, true, recorder, stop},
        // A recording whose owner the team forgot belongs to nobody: everyone is stopped.
        {"focus", {{"tab", "U"}}, recorder, true, std::nullopt, stop},
        {"click", {{"tab", "T"}, {"ref", "e1"}}, recorder, true, std::nullopt, stop},
        // The recording agent itself is never stopped.
        {"open", {{"url", "https://example.com/"}}, recorder, true, recorder, "passes"},
        {"focus", {{"tab", "T"}}, recorder, true, recorder, "passes"},
        {"record_stop", json::object(), recorder, true, recorder, "passes"},
        {"click", {{"tab", "T"}, {"ref", "e1"}}, Peer("A", "Renamed"), true, recorder, "passes"},
    };
    // The guard keeps no state between calls as far as the cases are concerned: each passes its
    // own recording flag and owner, so their order does not matter.
    for (const auto& c : cases) {
        EXPECT_EQ(guarded(c.operation, c.arguments, c.caller, c.recording, c.owner), c.expected)
            << c.operation << " " << c.arguments.dump() << " by " << c.caller.id;
    }
}

}  // namespace
}  // namespace brenlo
