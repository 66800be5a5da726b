#pragma once

// The speed-mode state of one Live call (LiveCall::speed): Fast mode, the processing tier of the
// delegated model and a change the provider has not confirmed yet. A change is a request: the
// pace and tier events go out through the call page, and the state moves only when the provider
// acknowledges them. Owned by the call for its whole life; main thread only.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class CallPage;

class LivePreferences;

class LiveSpeed {
public:
    static constexpr const char* priorityUnconfirmedMessage = "OpenAI did not confirm priority processing.";
    static constexpr const char* paceFailedMessage = "OpenAI couldn’t change speaking pace.";
    static constexpr const char* tierFailedMessage = "OpenAI didn’t confirm the requested tool speed.";
    static constexpr const char* unconfirmedMessage = "Speed change unconfirmed. Check the current mode.";
    // Follows every pace instruction.
    static constexpr const char* applyNow = " Apply this now. Do not announce the setting.";
    static constexpr const char* eventPrefix = "pace_";

    // The caller's words are judged this long after their last piece.
    static constexpr std::chrono::milliseconds settle{650};
    // Pieces that start this long or longer after the last one's end begin a new phrase.
    static constexpr long long phraseGap = 851;
    static constexpr std::size_t phraseLength = 320;
    static constexpr std::chrono::seconds confirmWait{12};

    // Reads and writes the Fast and Priority options in `preferences`, which outlive it.
    explicit LiveSpeed(LivePreferences& preferences);
    ~LiveSpeed();
    LiveSpeed(const LiveSpeed&) = delete;
    LiveSpeed& operator=(const LiveSpeed&) = delete;

    // In force (acknowledged by the provider).
    Observable<bool> fast{false};
    Observable<bool> priority{false};
    // A change was sent and is not acknowledged yet.
    Observable<bool> changing{false};
    // The last speed problem to show the caller.
    Observable<std::optional<std::string>> message;

    // The call talks: `tools` tells whether browser control was requested for it, `fast` the mode
    // it was set up with and `tier` the service tier the provider reported (empty when none).
    void start(std::weak_ptr<CallPage> peer, bool tools, bool fast, std::string tier);
    // Asks for Fast (true) or normal (false) mode.
    void set(bool faster);
    // The outcome of one event: its identifier, the tier the provider reported and whether it failed.
    void acknowledge(const std::string& id, const std::string& tier, bool error);
    // One piece of the caller's words, with its times in milliseconds since the call started.
    void hear(const std::string& text, long long start, long long end);
    // True for a command to go faster, false for one to go back to normal, none otherwise.
    static std::optional<bool> command(std::string_view text);
    // Back to the state of a call that has not started.
    void reset();

    // The events a change to `faster` sends, for the provider and for tests.
    static nlohmann::json paceEvent(const std::string& id, bool faster, bool tools);
    static nlohmann::json tierEvent(const std::string& id, bool priority);

private:
    // Each runs in its slot, which ends it with the speed switch.
    Task<void> sendAll(std::vector<nlohmann::json> events);
    Task<void> judge();
    Task<void> expire();

    std::weak_ptr<CallPage> peer_;
    LivePreferences& preferences_;
    bool tools_ = false;
    std::string speechID_;
    std::string tierID_;
    bool wanted_ = false;
    bool requestedTier_ = false;
    TaskSlot timeout_;
    TaskSlot timer_;
    TaskSlot sending_;
    std::string phrase_;
    long long lastEnd_ = -1;
};

}  // namespace brenlo
