/*
 * Runs a voice call from the choice of key to its ending, with at most one call across all
 * windows. `start` reads the stored key through `readKey` or goes straight to `connect`, which
 * makes the page and launches `setUp`: offer, session, answer. The page's messages then drive the
 * phases, while one deadline at a time guards each stage. The endings meet in `finish`, which
 * returns everything to idle. The coroutines hold tokens weakly and check them after waiting,
 * before they touch the controller.
 */
#include "Brenlo/live/LiveCall.h"

#include <algorithm>

#include "Brenlo/core/Browser.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/live/LiveKeychain.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/platform/SleepUntil.h"

namespace brenlo {

namespace {

// Outside a sandbox the desktop lets every program capture sound, so nothing is asked. A
// sandboxed build would ask the desktop portal here.
bool microphoneAllowed() { return true; }

// How often a deadline looks at the clock: the continuous clock also runs while the computer
// sleeps, which the main loop's own timers do not count.
constexpr std::chrono::milliseconds deadlineStep{250};

}  // namespace

// Shared by all controllers: set in `connect`, cleared in `finish` by its owner. It is a plain
// pointer, so the destructor must not leave it behind.
LiveCall* LiveCall::active_ = nullptr;

LiveCall::LiveCall(LivePreferences& livePreferences) : preferences(livePreferences), speed(livePreferences) {}

LiveCall::~LiveCall() {
    if (phase.get() != Phase::idle || peer_ || active_ == this) finish(std::nullopt);
}

void LiveCall::route(TestRoute route) { route_ = std::move(route); }

void LiveCall::start() {
    // While the keyring is read the phase is still idle, so `reading_` is what stops a second
    // press from starting a second attempt.
    if (phase.get() != Phase::idle || reading_) return;
    needsSettings = false;
    if (active_) {
        notice = std::string(otherWindowMessage);
        return;
    }
    LivePreferences& prefs = preferences;
    source = prefs.source.get();
    selected_ = prefs.selected();
    timing = prefs.timing.get();
    // Only the manual source can do without a selected key, as its key comes from the keyring.
    if (source != Source::manual && selected_.empty()) {
        needsSettings = true;
        notice = std::string(chooseKeyMessage);
        return;
    }
    if (source == Source::manual) {
        reading_ = std::make_shared<Token>();
        auto reading = readKey(reading_, this);
        return;
    }
    connect();
}

Task<void> LiveCall::readKey(std::weak_ptr<Token> attempt, LiveCall* self) {
    std::optional<std::string> stored;
    std::optional<std::string> failure;
    try {
        auto loading = LiveKeychain::load();
        stored = co_await loading;
    } catch (const BrenloError& error) {
        failure = error.message;
    } catch (const std::exception&) {
        failure = LiveKeychain::readFailureMessage;
    }
    // The controller, and with it the attempt, may be gone.
    if (attempt.expired()) co_return;
    // Ends the attempt before its result is used, so that `start` works again after a failure.
    self->reading_.reset();
    if (failure) {
        self->notice = std::move(*failure);
        self->needsSettings = true;
        co_return;
    }
    // The preference is corrected by what the keyring really held.
    self->preferences.hasManualKey = stored.has_value();
    if (!stored) {
        self->notice = std::string(addKeyMessage);
        self->needsSettings = true;
        co_return;
    }
    // Another window may have started its call while the keyring answered.
    if (active_) {
        self->notice = std::string(otherWindowMessage);
        co_return;
    }
    self->key_ = std::move(*stored);
    self->connect();
}

// Takes over the preferences that shape the session request, so a change made during setup does
// not alter it. The call token must exist before the listener, the deadline and `setUp`, which all
// receive it.
void LiveCall::connect() {
    LivePreferences& prefs = preferences;
    control.requested = prefs.browserControl.get();
    active_ = this;
    initialFast = prefs.fast.get();
    initialPriority = prefs.priority.get();
    control.begin();

    notice = std::nullopt;
    captions = std::vector<LiveCaption>{};
    phase = Phase::connecting;
    call_ = std::make_shared<Token>();
    peer_ = route_ && route_->page ? std::shared_ptr<CallPage>(route_->page()) : std::make_shared<GstCallEngine>();
    std::weak_ptr<Token> call = call_;
    peer_->listen([this, call](const CallPage::Message& message) {
        // A late message from an earlier call's page finds its token expired and is dropped.
        if (!call.expired()) received(message);
    });
    timeout(setupDeadline, setupTimeoutMessage);
    work_ = setUp(call_);
}

Task<void> LiveCall::setUp(std::shared_ptr<Token> token) {
    // Held weakly: the call may finish, or the controller go away, at any suspension.
    std::weak_ptr<Token> call = token;
    // The coroutine's own copy would otherwise keep the token alive, and the checks below would
    // never see the call end.
    token.reset();
    CallPage* const page = peer_.get();
    std::optional<std::string> failure;
    try {
        // Waiting one turn lets `connect` store this task in `work_` before a failure here can
        // reach `finish`, which cancels it.
        auto turn = nextTurn();
        co_await turn;
        if (call.expired() || peer_.get() != page) co_return;

        LivePreferences& prefs = preferences;
        if (!microphoneAllowed()) throw BrenloError(microphoneMessage);
        if (!page->load()) throw BrenloError(setupMessage);
        if (!page->setVolume(prefs.volume.get())) throw BrenloError(setupMessage);

        auto offering = page->offer();
        std::optional<std::string> offer = co_await offering;
        if (call.expired() || peer_.get() != page) co_return;
        if (!offer || !LiveAPI::validSDP(*offer, true)) throw BrenloError(offerMessage);

        // Moves the key out of the controller, which keeps no copy while the request runs. For the
        // other sources it is already empty.
        std::string key = std::exchange(key_, std::string());
        // From here until `finish`, ending the call reports that it was canceled, because a
        // session may already have been requested.
        minting_ = true;
        std::string answer;
        if (source == Source::manual) {
            LiveAPI::Request request =
                LiveAPI::request(key, *offer, timing, control.requested, initialFast, initialPriority);
            key.clear();
            LiveSessionSender sender = route_ ? LiveSessionSender(route_->sender) : LiveSessionSender();
            auto sending = sender.send(std::move(request));
            LiveSessionSender::Response response = co_await sending;
            if (call.expired() || peer_.get() != page) co_return;
            // Throws for a refused or unusable reply, and the sentence it carries becomes the
            // notice through the catch below.
            answer = LiveAPI::answer(response.status, response.body);
        } else {
            // The password manager holds the key and opens the session itself.
            auto owner = control.browser.lock();
            if (!owner || !owner->session.services.openLiveSession) throw BrenloError(setupMessage);
            LiveKeyRequest request{LiveAPI::origin,         selected_,   source == Source::device, *offer, timing,
                                   control.requested.get(), initialFast, initialPriority};
            auto opening = owner->session.services.openLiveSession(std::move(request));
            // Released before the wait, so that a slow password manager does not keep the window's
            // browser alive.
            owner.reset();
            std::optional<std::string> opened = co_await opening;
            if (call.expired() || peer_.get() != page) co_return;
            if (!opened) throw BrenloError(updateLockwynMessage);
            answer = std::move(*opened);
        }

        // Replaces the setup deadline with a fresh one, which runs until `begin` cancels it on
        // "started".
        timeout(answerDeadline, answerTimeoutMessage);
        auto applying = page->answer(answer);
        std::optional<bool> applied = co_await applying;
        if (call.expired() || peer_.get() != page) co_return;
        if (!applied || !*applied) throw BrenloError(setupMessage);
        // The call talks once the page reports "started".
        co_return;
    } catch (const TaskCancelled&) {
        co_return;
    } catch (const BrenloError& error) {
        failure = error.message;
    } catch (const std::exception&) {
        failure = setupMessage;
    }
    if (call.expired() || peer_.get() != page) co_return;
    // Must stay last: `finish` cancels `work_`, which is this very coroutine.
    finish(failure);
}

void LiveCall::timeout(std::chrono::seconds seconds, const char* message) {
    deadline_.cancel();
    deadline_ = expire(call_, this, Clock::shared().monotonic() + seconds, message);
}

Task<void> LiveCall::expire(std::weak_ptr<Token> call, LiveCall* self, Clock::Monotonic due, std::string message) {
    try {
        // Looks at the clock in short steps: a deadline 600 ms away is checked after about 250,
        // 500 and 600 ms. After the computer wakes from sleep, the next look sees the time that
        // has passed.
        for (auto now = Clock::shared().monotonic(); now < due; now = Clock::shared().monotonic()) {
            // On the shared clock, so that a clock moved by hand brings each look when it passes it.
            auto wait = sleepUntil(std::min(due, now + std::chrono::duration_cast<Clock::Monotonic>(deadlineStep)));
            co_await wait;
        }
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (call.expired()) co_return;
    self->finish(std::move(message));
}

// A talking call closes in two steps: local work stops, then the page is asked to close, and
// "closed" or the deadline brings `finish`. Before talking there is no conversation to wind down,
// so the call finishes at once.
void LiveCall::end() {
    if (peer_ && phase.get() == Phase::talking) {
        stopSharing();
        stopSpeaker();
        control.reset();
        speed.reset();
        phase = Phase::closing;
        timeout(closingDeadline, closingTimeoutMessage);
        peer_->close();
        return;
    }
    // A second press while closing neither restarts the deadline nor cuts the closing short.
    if (phase.get() == Phase::closing) return;
    finish(minting_ ? std::optional<std::string>(canceledMessage) : std::nullopt);
}

// Also works when nothing runs, since each step tolerates an empty member. It drops a pending
// keyring read too, because resetting `reading_` expires the attempt's token.
void LiveCall::finish(std::optional<std::string> message) {
    stopSharing();
    stopSpeaker();
    audioRoute = std::string(systemOutput);
    control.reset();
    speed.reset();
    reading_.reset();
    work_.cancel();
    deadline_.cancel();
    // `peer_` is empty before the page is released, so whatever the release sets off no longer
    // finds a current page.
    if (auto page = std::move(peer_)) {
        page->release();
        // The page may be the one reporting this very ending; it goes once its report returns.
        detail::postToMain([page] {});
    }
    call_.reset();
    key_.clear();
    selected_.clear();
    minting_ = false;
    started = std::nullopt;
    phase = Phase::idle;
    muted = false;
    video = false;
    notice = std::move(message);
    // A window without a call may finish too and must not clear another window's claim.
    if (active_ == this) active_ = nullptr;
}

void LiveCall::dismiss() {
    if (phase.get() == Phase::talking) end();
    // After `end` a talking call is closing and is left to finish by itself; in the other phases
    // everything is dropped at once.
    if (phase.get() != Phase::closing) finish(std::nullopt);
    captions = std::vector<LiveCaption>{};
    key_.clear();
    selected_.clear();
    needsSettings = false;
    notice = std::nullopt;
}

}  // namespace brenlo
