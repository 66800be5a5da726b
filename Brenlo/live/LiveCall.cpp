#include "Brenlo/live/LiveCall.h"

#include <algorithm>

#include "Brenlo/core/Browser.h"
#include "Brenlo/live/GstCallEngine.h"
#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/live/LiveKeychain.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/platform/UUID.h"

namespace brenlo {

namespace {

// Outside a sandbox the desktop lets every program capture sound, so nothing is asked. A
// sandboxed build would ask the desktop portal here.
bool microphoneAllowed() { return true; }

// How often a deadline looks at the clock: the continuous clock also runs while the computer
// sleeps, which the main loop's own timers do not count.
constexpr std::chrono::milliseconds deadlineStep{250};

std::string reasonOf(const CallPage::Message& message) {
    auto it = message.fields.find("reason");
    return it != message.fields.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

LiveCall* LiveCall::active_ = nullptr;

LiveCall::LiveCall() = default;

LiveCall::~LiveCall() {
    if (phase.get() != Phase::idle || peer_ || active_ == this) finish(std::nullopt);
}

void LiveCall::route(TestRoute route) { route_ = std::move(route); }

void LiveCall::start() {
    if (phase.get() != Phase::idle) return;
    needsSettings = false;
    if (active_) {
        notice = std::string(otherWindowMessage);
        return;
    }
    LivePreferences& prefs = LivePreferences::shared();
    source = prefs.source.get();
    selected_ = prefs.selected();
    timing = prefs.timing.get();
    if (source != Source::manual && selected_.empty()) {
        needsSettings = true;
        notice = std::string(chooseKeyMessage);
        return;
    }
    control.requested = prefs.browserControl.get();
    active_ = this;
    initialFast = prefs.fast.get();
    initialPriority = prefs.priority.get();

    notice = std::nullopt;
    captions = std::vector<LiveCaption>{};
    phase = Phase::connecting;
    call_ = std::make_shared<Token>();
    peer_ = route_ && route_->page ? std::shared_ptr<CallPage>(route_->page()) : std::make_shared<GstCallEngine>();
    std::weak_ptr<Token> call = call_;
    peer_->listen([this, call](const CallPage::Message& message) {
        if (!call.expired()) received(message);
    });
    timeout(setupDeadline, setupTimeoutMessage);
    work_ = setUp(call_);
}

Task<void> LiveCall::setUp(std::shared_ptr<Token> token) {
    // Held weakly: the call may finish, or the controller go away, at any suspension.
    std::weak_ptr<Token> call = token;
    token.reset();
    CallPage* const page = peer_.get();
    std::optional<std::string> failure;
    bool keyFailure = false;
    try {
        auto turn = nextTurn();
        co_await turn;
        if (call.expired() || peer_.get() != page) co_return;

        LivePreferences& prefs = LivePreferences::shared();
        if (source == Source::manual) {
            std::optional<std::string> stored;
            try {
                auto loading = LiveKeychain::load();
                stored = co_await loading;
            } catch (const BrenloError&) {
                keyFailure = true;
                throw;
            }
            if (call.expired() || peer_.get() != page) co_return;
            prefs.hasManualKey = stored.has_value();
            if (!stored) {
                keyFailure = true;
                throw BrenloError(addKeyMessage);
            }
            key_ = std::move(*stored);
        }

        if (!microphoneAllowed()) throw BrenloError(microphoneMessage);
        if (!page->load()) throw BrenloError(setupMessage);
        if (!page->setVolume(prefs.volume.get())) throw BrenloError(setupMessage);

        PageReply<std::string> offering([page](CallPage::Reply<std::string> reply) { page->offer(std::move(reply)); });
        std::optional<std::string> offer = co_await offering;
        if (call.expired() || peer_.get() != page) co_return;
        if (!offer || !LiveAPI::validSDP(*offer, true)) throw BrenloError(offerMessage);

        std::string key = std::exchange(key_, std::string());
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
            answer = LiveAPI::answer(response.status, response.body);
        } else {
            // The password manager holds the key and opens the session itself.
            auto owner = control.browser.lock();
            if (!owner || !owner->session.openLiveSession) throw BrenloError(setupMessage);
            LiveKeyRequest request{LiveAPI::origin,         selected_,   source == Source::device, *offer, timing,
                                   control.requested.get(), initialFast, initialPriority};
            auto opening = owner->session.openLiveSession(std::move(request));
            owner.reset();
            std::optional<std::string> opened = co_await opening;
            if (call.expired() || peer_.get() != page) co_return;
            if (!opened) throw BrenloError(updateLockwynMessage);
            answer = std::move(*opened);
        }

        timeout(answerDeadline, answerTimeoutMessage);
        PageReply<bool> applying(
            [page, answer](CallPage::Reply<bool> reply) { page->answer(answer, std::move(reply)); });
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
    finish(failure);
    if (keyFailure) needsSettings = true;
}

void LiveCall::timeout(std::chrono::seconds seconds, const char* message) {
    deadline_.cancel();
    deadline_ = expire(call_, this, Clock::shared().monotonic() + seconds, message);
}

Task<void> LiveCall::expire(std::weak_ptr<Token> call, LiveCall* self, Clock::Monotonic due, std::string message) {
    try {
        for (auto now = Clock::shared().monotonic(); now < due; now = Clock::shared().monotonic()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now);
            auto wait = sleepFor(static_cast<unsigned>(std::min(left, deadlineStep).count()));
            co_await wait;
        }
    } catch (const TaskCancelled&) {
        co_return;
    }
    if (call.expired()) co_return;
    self->finish(std::move(message));
}

void LiveCall::received(const CallPage::Message& message) {
    const std::string& type = message.type;
    if (type == "started") {
        if (phase.get() != Phase::connecting) return;
        deadline_.cancel();
        started = Clock::shared().wall();
        phase = Phase::talking;
        auto it = message.fields.find("video");
        video = it != message.fields.end() && it->is_boolean() && it->get<bool>();
    } else if (type == "closed") {
        finish(std::string(reasonOf(message) == "close_requested" ? endedMessage : providerEndedMessage));
    } else if (type == "failed") {
        std::string reason = reasonOf(message);
        const char* text = connectionLostMessage;
        if (reason == "mic")
            text = micFailedMessage;
        else if (reason == "speaker")
            text = speakerFailedMessage;
        else if (reason == "service")
            text = serviceFailedMessage;
        finish(std::string(text));
    }
}

void LiveCall::end() {
    if (peer_ && phase.get() == Phase::talking) {
        stopSharing();
        stopSpeaker();
        speed.reset();
        phase = Phase::closing;
        timeout(closingDeadline, closingTimeoutMessage);
        peer_->close();
        return;
    }
    if (phase.get() == Phase::closing) return;
    finish(minting_ ? std::optional<std::string>(canceledMessage) : std::nullopt);
}

void LiveCall::finish(std::optional<std::string> message) {
    stopSharing();
    stopSpeaker();
    audioRoute = std::string(systemOutput);
    speed.reset();
    work_.cancel();
    deadline_.cancel();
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
    if (active_ == this) active_ = nullptr;
}

void LiveCall::dismiss() {
    if (phase.get() == Phase::talking) end();
    if (phase.get() != Phase::closing) finish(std::nullopt);
    captions = std::vector<LiveCaption>{};
    key_.clear();
    selected_.clear();
    needsSettings = false;
    notice = std::nullopt;
}

void LiveCall::stopSpeaker() {
    // Reply audio is not played natively yet, so nothing plays and no indicator runs.
    playing = false;
}

void LiveCall::toggleMute() {
    if (!peer_ || phase.get() != Phase::talking) return;
    CallPage* page = peer_.get();
    std::weak_ptr<Token> alive = alive_;
    page->mute(!muted.get(), [this, alive, page](std::optional<bool> state) {
        if (alive.expired() || peer_.get() != page || phase.get() != Phase::talking) return;
        if (state)
            muted = *state;
        else
            finish(std::string(muteFailedMessage));
    });
}

void LiveCall::setVolume(double volume) {
    if (peer_) peer_->setVolume(volume);
}

void LiveCall::send(const std::string& text, bool correctSearch) {
    if (!peer_ || phase.get() != Phase::talking || !started.get()) return;
    if (text.empty() || text.size() > messageLimit) return;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::shared().wall() - *started.get());
    long long at = std::max<long long>(0, elapsed.count());
    // No video-site search runs for a typed text yet, so a correction of one cannot be made.
    const bool searched = false;
    if (correctSearch && !searched) {
        notice = std::string(searchFailedMessage);
        return;
    }
    CallPage* page = peer_.get();
    std::weak_ptr<Token> alive = alive_;
    page->text(text, searched, [this, alive, page, text, at](std::optional<bool> sent) {
        if (alive.expired() || peer_.get() != page) return;
        if (sent && *sent)
            append("\n" + text + "\n", true, at, at);
        else
            notice = std::string(messageFailedMessage);
    });
}

void LiveCall::append(const std::string& text, bool caller, long long start, long long end) {
    captions.modify([&](std::vector<LiveCaption>& list) {
        auto last = std::find_if(list.rbegin(), list.rend(), [&](const LiveCaption& c) { return c.caller == caller; });
        if (last != list.rend() && start >= last->start && start <= last->end + captionGap &&
            last->text.size() <= captionGrowth) {
            last->text += text;
            last->end = std::max(last->end, end);
            return;
        }
        auto at = std::find_if(list.begin(), list.end(), [&](const LiveCaption& c) { return c.start > start; });
        list.insert(at, LiveCaption{newUUID(), caller, start, end, text});
        if (list.size() > captionLimit) list.erase(list.begin());
    });
}

bool LiveCall::canShare(const Tab*) const { return false; }

void LiveCall::share(const Tab* tab) {
    if (!canShare(tab)) return;
}

void LiveCall::stopSharing(const Tab*) {
    // No tab can be shared yet.
}

}  // namespace brenlo
