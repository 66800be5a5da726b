#pragma once

// The voice call of one window (Browser::live). At most one call runs in the whole application.
// A call starts from the Live panel, sets up its call page (the engine that owns the microphone
// and the WebRTC connection), trades the page's offer for the provider's answer, and talks once
// the page reports "started". Every wait has a deadline, every failure ends as one sentence in
// `notice`, and afterwards the call is idle with no page and no key left behind.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/live/CallPage.h"
#include "Brenlo/live/LiveCaption.h"
#include "Brenlo/live/LiveControl.h"
#include "Brenlo/live/LiveSessionSender.h"
#include "Brenlo/live/LiveSource.h"
#include "Brenlo/live/LiveSpeaker.h"
#include "Brenlo/live/LiveSpeed.h"
#include "Brenlo/platform/Clock.h"
#include "Brenlo/platform/Observable.h"
#include "Brenlo/platform/Task.h"

namespace brenlo {

class LivePreferences;
class Tab;

class LiveCall {
public:
    enum class Phase { idle, connecting, talking, closing };
    using Source = LiveSource;

    // Where replies play (`audioRoute`): through the native player; failed over to the page,
    // which has not reported back yet; played by the page itself; nowhere.
    static constexpr const char* systemOutput = "System output";
    static constexpr const char* switchingOutput = "Switching output…";
    static constexpr const char* webKitOutput = "WebKit output";
    static constexpr const char* unavailableOutput = "Output unavailable";

    static constexpr const char* otherWindowMessage = "End the Live call in the other window first.";
    static constexpr const char* addKeyMessage = "Add an OpenAI project key in Settings → Live to start a call.";
    static constexpr const char* chooseKeyMessage = "Choose an OpenAI key in Settings → Live to start a call.";
    static constexpr const char* microphoneMessage =
        "Allow Brenlo to use the microphone in your desktop’s privacy settings.";
    static constexpr const char* offerMessage = "Couldn’t prepare microphone audio for WebRTC.";
    static constexpr const char* updateLockwynMessage = "Update the paired copy of Lockwyn.";
    static constexpr const char* setupMessage = "Couldn’t establish the WebRTC call.";
    static constexpr const char* canceledMessage = "Canceled. An OpenAI setup charge may apply.";
    static constexpr const char* setupTimeoutMessage =
        "Live setup timed out. Check microphone and Lockwyn permissions.";
    static constexpr const char* answerTimeoutMessage = "OpenAI didn’t confirm the Live call. Check your network.";
    static constexpr const char* closingTimeoutMessage = "Call stopped. Final usage could not be confirmed.";
    static constexpr const char* endedMessage = "Call ended.";
    static constexpr const char* providerEndedMessage = "OpenAI ended the call.";
    static constexpr const char* micFailedMessage =
        "Microphone unavailable. Check your input device and your desktop’s permissions.";
    static constexpr const char* speakerFailedMessage = "WebKit couldn’t play the assistant’s audio.";
    static constexpr const char* serviceFailedMessage = "OpenAI reported a Live session error.";
    static constexpr const char* connectionLostMessage = "Connection lost. Final usage could not be confirmed.";
    static constexpr const char* toolErrorMessage =
        "OpenAI couldn’t continue this task. Check the page before resuming.";
    static constexpr const char* muteFailedMessage = "Couldn’t change the microphone state. The call was stopped.";
    static constexpr const char* notSentMessage = "The message couldn’t be sent.";
    static constexpr const char* sharingStoppedMessage = "Sharing stopped. Unable to capture this page.";
    static constexpr const char* searchNotUpdatedMessage =
        "Couldn’t update this search. Check the active tab and Browser Control.";

    // Captions: at most this many per call; one grows while its text has at most `captionBytes`
    // bytes and the next piece starts at most `captionGap` ms after its end.
    static constexpr std::size_t captionLimit = 80;
    static constexpr std::size_t captionBytes = 2047;
    static constexpr long long captionGap = 1299;
    // A transcript piece: 1 to 16,384 bytes, times within one day (milliseconds).
    static constexpr std::size_t deltaBytes = 16384;
    static constexpr long long longestTime = 86'400'000;
    // A typed message: 1 to 400 bytes.
    static constexpr std::size_t typedBytes = 400;
    // The playing indicator stays this long after the last audible chunk.
    static constexpr std::chrono::milliseconds playingHold{350};

    static constexpr std::chrono::seconds setupDeadline{125};
    static constexpr std::chrono::seconds answerDeadline{25};
    static constexpr std::chrono::seconds closingDeadline{15};
    // The pause between one shared frame's answer and the next snapshot.
    static constexpr double framePause = 0.4;

    // The call reads and writes Live's options in `preferences` (the session's), which outlive it.
    explicit LiveCall(LivePreferences& preferences);
    // A call still running is finished silently, so no other window stays blocked by it.
    ~LiveCall();
    LiveCall(const LiveCall&) = delete;
    LiveCall& operator=(const LiveCall&) = delete;

    // The call running anywhere in the application, or none. Touched on the main thread only.
    static LiveCall* active() { return active_; }

    // Live's options, the session's.
    LivePreferences& preferences;
    // Present for the whole life of the call controller.
    LiveControl control{*this};
    LiveSpeed speed;

    Observable<Phase> phase{Phase::idle};
    Observable<std::vector<LiveCaption>> captions;
    // When the call began talking.
    Observable<std::optional<Clock::Wall>> started;
    Observable<bool> muted{false};
    Observable<bool> playing{false};
    Observable<std::string> audioRoute{systemOutput};
    Observable<bool> video{false};
    Observable<std::optional<std::string>> sharedHost;
    Observable<std::optional<std::string>> notice;
    Observable<bool> needsSettings{false};

    // Taken from the preferences when a call starts.
    bool initialFast = false;
    bool initialPriority = false;
    std::string timing = "medium";
    Source source = Source::manual;
    // The chosen password-manager key of the call, and the typed key until the session request
    // is built. Empty at every other time.
    const std::string& selected() const { return selected_; }
    bool holdsKey() const { return !key_.empty(); }

    // The call page while a call exists.
    CallPage* peer() const { return peer_.get(); }
    // The same, for work that must find out whether the page it began with is still the call's.
    std::weak_ptr<CallPage> weakPeer() const { return peer_; }

    // Begins a call from idle. Never throws; every failure lands in `notice`. A typed key is
    // read from the login keyring first: the call leaves idle only once there is one, so a start
    // refused for want of a key keeps the last call's captions.
    void start();
    // A start is reading the typed key; the call is still idle.
    bool readingKey() const { return reading_ != nullptr; }
    // Hangs up a talking call politely, or cancels one that is connecting.
    void end();
    // Ends a talking call, finishes any call that is not already closing and clears what the
    // panel shows. Never fails and never waits.
    void dismiss();
    // Flips the microphone's mute while talking; an unusable answer ends the call.
    void toggleMute();
    // The reply volume (a fraction) for the native player, held to 0…1 there, and the page.
    void setVolume(double volume);
    // Back to native playback after a fallback ("Reconnect Audio").
    void retrySpeaker();
    // A typed message: a speed command, a correction of the last video-site search
    // (`correctSearch`), or words for the model, shown as the caller's once the page sent them.
    void send(std::string text, bool correctSearch);

    // The native reply player while replies play natively.
    LiveSpeaker* speaker() const { return speaker_.get(); }
    // How long the call has talked, on the continuous clock (a change of the wall clock mid-call
    // leaves it alone); zero before "started".
    Clock::Monotonic talked() const {
        return started.get() ? Clock::shared().monotonic() - startedAt_ : Clock::Monotonic{};
    }

    // Merges the words into the speaker's last caption when they follow it closely, otherwise
    // adds a caption in time order; the oldest goes beyond the limit.
    void append(const std::string& text, bool caller, long long start, long long end);
    // Tab sharing (LiveSharing.cpp). Whether `tab` may be shared now: the call talks and takes
    // video, and the tab is the current personal tab of its window, showing a loaded HTTPS page
    // without a load failure in a window.
    bool canShare(const Tab* tab) const;
    // Starts a sharing run of `tab` when it can be shared, its window is the key window and no
    // run is active: stills of its visible area go to the call page until the page, the tab or
    // the window changes.
    void share(const Tab* tab);
    // Ends the sharing of `tab` (or of whatever tab is shared when `tab` is null); does nothing
    // when nothing or another tab is shared.
    void stopSharing(const Tab* tab = nullptr);
    // The current sharing run, set while a tab is shared.
    const std::optional<std::string>& shareID() const { return shareID_; }
    std::shared_ptr<Tab> sharedTab() const { return sharedTab_.lock(); }

    // For tests only: how this controller makes the page of each call and where its session
    // requests go.
    struct TestRoute {
        std::function<std::unique_ptr<CallPage>()> page;
        LiveSessionSender::TestRoute sender;
        // The reply player of each call; the desktop's sound output when not set.
        std::function<std::unique_ptr<LiveSpeaker>()> speaker;
    };
    void route(TestRoute route);

private:
    struct Token {};

    void finish(std::optional<std::string> message);
    void timeout(std::chrono::seconds seconds, const char* message);
    // The page bridge (LiveBridge.cpp).
    void received(const CallPage::Message& message);
    void playback(const CallPage::Message& message);
    void begin(const CallPage::Message& message);
    void settle(const CallPage::Message& message);
    void transcript(const CallPage::Message& message);
    void stopSpeaker();
    static Task<void> hold(LiveCall* self);
    static Task<void> muting(std::weak_ptr<Token> call, LiveCall* self, bool value);
    static Task<void> sending(std::weak_ptr<Token> call, LiveCall* self, std::string text, bool searched, long long at);

    // Runs to its end even when the start it belongs to is over, which `attempt` then tells:
    // cancelling a keyring request midway leaves the next one failing.
    static Task<void> readKey(std::weak_ptr<Token> attempt, LiveCall* self);
    // From idle to connecting: claims the application's one call and sets it up.
    void connect();
    Task<void> setUp(std::shared_ptr<Token> call);
    static Task<void> expire(std::weak_ptr<Token> call, LiveCall* self, Clock::Monotonic due, std::string message);
    // Tab sharing (LiveSharing.cpp): what a run is bound to for its whole life, whether it
    // still holds, and its frame loop.
    struct ShareRun;
    bool holds(const ShareRun& run) const;
    static Task<void> sharing(LiveCall* self, std::shared_ptr<const ShareRun> run);
    void stopRun(const ShareRun& run, bool failed);

    static LiveCall* active_;

    std::shared_ptr<CallPage> peer_;
    // Renewed for every call, so that late work of an earlier call finds it gone.
    std::shared_ptr<Token> call_;
    std::string key_;
    std::string selected_;
    bool minting_ = false;
    // The start waiting for the keyring, while it waits.
    std::shared_ptr<Token> reading_;
    TaskSlot work_;
    TaskSlot deadline_;
    TaskSlot indicator_;
    std::unique_ptr<LiveSpeaker> speaker_;
    // When the call began talking on the continuous clock: the call's own time line, which a
    // change of the wall clock mid-call must not move.
    Clock::Monotonic startedAt_{};
    std::optional<TestRoute> route_;
    // The sharing run: its identifier, the shared tab and its frame loop.
    std::optional<std::string> shareID_;
    std::weak_ptr<Tab> sharedTab_;
    TaskSlot capture_;
};

}  // namespace brenlo
