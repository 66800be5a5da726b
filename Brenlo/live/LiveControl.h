#pragma once

// Live's browser control of one window: which tab the model steers, and pausing it when the
// user moves elsewhere. Owned by the window's LiveCall.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Observable.h"

namespace brenlo {

class Browser;
class Tab;

class LiveControl {
public:
    LiveControl();
    LiveControl(const LiveControl&) = delete;
    LiveControl& operator=(const LiveControl&) = delete;

    // The window this control belongs to; set by the window model once it exists.
    std::weak_ptr<Browser> browser;
    // The user allows the model to operate the tab during this call (taken when the call starts).
    Observable<bool> requested{false};
    // The sensitive action waiting for the user's answer, by what it would do; none while no
    // review is shown.
    Observable<std::optional<std::string>> review;
    // Control stopped and waits for the user to resume it.
    const Observable<bool>& paused() const { return paused_; }

    // The window's current tab changed to `tab`: control pauses when it was steering another tab.
    void changedTab(const Tab& tab);
    // `tab` starts a provisional navigation: work aimed at that tab stops.
    void navigating(const Tab& tab);
    // Stops whatever control is doing and waits for the user to resume it. Safe at any time.
    void pause();

    // What the call hands on while it talks. The model cannot operate a tab from this build yet
    // and no local command or video-site search listens, so these only keep their place.
    // The caller's words (not while muted), milliseconds on the call's time line.
    void hear(const std::string& text, long long start, long long end);
    // Stops listening for a local command.
    void stopListening();
    // Drops a video-site search that is still being prepared.
    void cancelSearch();
    // The caller typed a message at `at` milliseconds.
    void input(long long at);
    // Runs a video-site search for typed `text` when it asks for one; true when it ran.
    bool typedSearch(const std::string& text, bool literal);
    // The delegated model took the request over.
    void delegated(const std::string& delegation, std::optional<long long> offset);
    // A tool of the delegated model starts or finishes.
    void receive(const nlohmann::json& message);

private:
    bool steering(const Tab& tab) const;

    // The tab the model operates; none while control is not armed.
    std::weak_ptr<Tab> target_;
    bool armed_ = false;
    Observable<bool> paused_{false};
    std::string status_;
    // Renewed by every pause, so that late results of earlier control work are dropped.
    std::string generation_;
};

}  // namespace brenlo
