#pragma once

// The frame every agent tool call passes through on its way to a tab: the recording guard, the
// tools that need no tab, finding the agent tab in any window, the per-tab busy flag, the claim
// check, the wait for the page to load and the re-checks after every wait. What each tool needs
// of these, and the run that does its own work, is its row in the ToolHandler table. One call is
// one coroutine on the main loop; between its waits it has the models to itself, and the busy
// flag is the only thing that keeps two calls apart (a second call on a busy tab fails, never
// waits).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Task.h"
#include "agentwire/Peer.h"

namespace brenlo {

class BrowserSession;
class Tab;
struct ToolHandler;

class Dispatcher {
public:
    static constexpr const char* recordingMessage = "Another agent is recording this tab. Wait until capture finishes.";
    static constexpr const char* stopRecordingMessage = "Stop recording before opening a temporary capture tab.";
    static constexpr const char* noSuchTabMessage = "No such agent tab. Use browser_tabs or browser_open.";
    static constexpr const char* busyMessage = "Tab is busy. Retry after the current operation.";
    static constexpr const char* navigateFirstMessage = "Navigate to a website first.";
    static constexpr const char* tabClosedMessage = "Tab closed.";
    static constexpr const char* stillLoadingMessage =
        "Page still loading after 10 seconds. Retry once navigation completes.";
    // What a tool of the table answers while this browser has no branch for it.
    static constexpr const char* unavailableMessage = "Unknown tool.";

    // How long a call waits for its tab's page to load. Tests shorten it.
    static inline std::chrono::milliseconds loadTimeout{10000};

    // Runs one call that passed the tool table's checks and gives its reply object; throws
    // BrenloError. The session's `perform`.
    static Task<nlohmann::json> perform(BrowserSession& session, std::string name, nlohmann::json arguments, Peer peer);

    // The tab description: {"tab", "title", "url", "window", "selected", "loading"} and
    // "claimedBy" while the tab has a live claim.
    static nlohmann::json describe(const BrowserSession& session, const Tab& tab);

    // The tool name without its "browser_" prefix.
    static std::string operation(const std::string& name);

    // The recording guard: throws recordingMessage when a recording of `recordedTab` runs for an
    // agent other than `caller` (`owner` is the one the team names, if any) and `operation` with
    // its arguments would get in its way.
    static void guardRecording(const std::string& operation, const nlohmann::json& arguments, const Peer& caller,
                               bool recording, const std::string& recordedTab, const std::optional<Peer>& owner);

    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;

    // What a tool's run reaches of its call.
    BrowserSession& session() const { return session_; }
    const nlohmann::json& arguments() const { return arguments_; }
    const Peer& peer() const { return peer_; }
    // The tool's name without its prefix.
    const std::string& operationName() const { return operation_; }
    // The call's tab, for the tools that need one.
    Tab& tab() const { return *tab_; }
    // Waits until the tab's page has loaded or loadTimeout has passed, checking access and the
    // tab after every wait; throws navigateFirstMessage at once when the tab shows no page.
    Task<void> waitForLoad();
    // Access still on under the call's generation, and the tab still in a window; for runs to
    // check again after a wait of their own.
    void check() const;
    // Throws the access message once agent access is off or was switched since the call began.
    void checkAccess() const;
    // The end of the last load wait: page actions share its 10 seconds.
    Clock::Monotonic deadline() const { return deadline_; }

private:
    Dispatcher(BrowserSession& session, std::string name, nlohmann::json arguments, Peer peer);

    Task<nlohmann::json> run();
    // Everything from the busy check on, once the call has its tab.
    Task<nlohmann::json> onTab();
    std::shared_ptr<Tab> lookup() const;
    void finish();

    BrowserSession& session_;
    const std::string operation_;
    // The tool's row; none for a name outside the tool table.
    const ToolHandler* const handler_;
    const nlohmann::json arguments_;
    const Peer peer_;
    // The session's generation when the call began; every check after a wait compares it.
    const std::string generation_;
    std::shared_ptr<Tab> tab_;
    // The tab that was current before a temporary capture tab took its place.
    std::shared_ptr<Tab> restore_;
    bool holding_ = false;
    Clock::Monotonic deadline_{};
};

}  // namespace brenlo
