#pragma once

// The call page of a Live call: what holds the microphone, the WebRTC connection and its data
// channel to the provider. The controller reaches it only through these functions and hears
// from it only through its messages, so an engine of its own and a web page could serve alike.
//
// Every function runs on the main thread. A function with a reply callback always answers on a
// later turn of the main loop, also when the answer is known at once; an empty answer means the
// page could not give one (not ready, failed or released). Messages carry the type names and
// fields the controller's dispatcher reads.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class CallPage {
public:
    struct Message {
        std::string type;
        // A JSON object; the type itself is not repeated in it.
        nlohmann::json fields = nlohmann::json::object();
        // One reply chunk for "playback": 1,024 mono 32-bit samples at 48 kHz.
        std::vector<float> pcm;
    };
    // The caller's latest utterance as the microphone took it, after echo cancellation.
    struct CommandClip {
        // Greater than 0; each clip handed out gets the next.
        int version = 0;
        // Mono 32-bit samples at 48 kHz.
        std::vector<float> pcm;
    };
    using Listener = std::function<void(const Message&)>;
    template <typename T>
    using Reply = std::function<void(std::optional<T>)>;

    virtual ~CallPage() = default;

    // Where the page's messages go; set before `load`.
    virtual void listen(Listener listener) = 0;

    // Prepares the page without opening any device; false means it cannot serve a call.
    virtual bool load() = 0;
    // The reply volume, a fraction; false when the page cannot take it.
    virtual bool setVolume(double volume) = 0;
    // Opens the microphone and answers with the complete offer, candidates included.
    virtual void offer(Reply<std::string> reply) = 0;
    // Applies the provider's answer; true once it is in place. "started" follows later.
    virtual void answer(std::string sdp, Reply<bool> reply) = 0;
    // Switches the local detection of the caller's speech on or off.
    virtual void observeSpeech(bool on) = 0;
    // Gives the voice model the acknowledgment cue that the brisk delegation instructions name.
    virtual void acknowledge() = 0;
    // The caller's latest utterance, from where detection heard it start up to now; no answer
    // while no speech was detected.
    virtual void commandClip(Reply<CommandClip> reply) = 0;
    // Holds the voice model's reply back while the browser runs the caller's command itself; true
    // when `version` is the last command clip handed out (0 when none was) and the call is live.
    virtual void quiet(int version, Reply<bool> reply) = 0;
    // Sends the delegated model's tool results, each an object with "id" and "output"; true once
    // they went out.
    virtual void results(nlohmann::json items, Reply<bool> reply) = 0;
    // Sends one client event (an object with "event_id") to the provider unchanged; true once sent.
    virtual void update(nlohmann::json event, Reply<bool> reply) = 0;
    // Mutes or unmutes the microphone; answers the muted state now in force.
    virtual void mute(bool value, Reply<bool> reply) = 0;
    // Sends a typed message to the model; `searched` tells it that the browser already ran a
    // search for it. True once sent.
    virtual void text(std::string value, bool searched, Reply<bool> reply) = 0;
    // The native player cannot play: the page plays replies itself from now on and reports where
    // with "speakerRoute".
    virtual void playInWebKit() = 0;
    // Back to handing reply audio over as "playback" messages.
    virtual void retrySpeaker() = 0;
    // Tab sharing. Starts the sharing run `id`: false when the session takes no video, which
    // ends the run.
    virtual void beginShare(std::string id, Reply<bool> reply) = 0;
    // One still of run `id`, as JPEG bytes, for the call's video track; true once it is queued,
    // false for a run that is not the current one.
    virtual void frame(std::string id, std::vector<std::uint8_t> jpeg, Reply<bool> reply) = 0;
    // Forgets the current run; no frame of it goes out any more.
    virtual void endShare() = 0;
    // Hangs up politely; "closed" with the reason "close_requested" follows.
    virtual void close() = 0;
    // Lets go of the microphone and the connection at once. Idempotent; no message follows.
    virtual void release() = 0;

protected:
    // Answers nothing, on a later turn as every answer comes.
    template <typename T>
    static void noAnswer(Reply<T> reply) {
        detail::postToMain([reply = std::move(reply)] { reply(std::nullopt); });
    }
};

namespace detail {

template <typename T>
struct PageReplyState : Suspension {
    std::optional<T> value;
};

}  // namespace detail

// Awaits one reply of a call page: `start` is given the reply callback to pass on. A task that is
// cancelled meanwhile resumes at once with TaskCancelled and the late reply is dropped.
template <typename T>
class PageReply {
public:
    explicit PageReply(std::function<void(CallPage::Reply<T>)> start) : start_(std::move(start)) {}
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        auto s = std::make_shared<detail::PageReplyState<T>>();
        s->capture(h);
        state_ = s;
        if (detail::resumeOnCancel(s)) return;
        std::weak_ptr<detail::PageReplyState<T>> weak = s;
        start_([weak](std::optional<T> value) {
            auto state = weak.lock();
            if (!state || state->resumed || state->cancelled) return;
            state->value = std::move(value);
            state->resume();
        });
    }
    std::optional<T> await_resume() {
        if (state_->cancelled) throw TaskCancelled();
        return std::move(state_->value);
    }

private:
    std::function<void(CallPage::Reply<T>)> start_;
    std::shared_ptr<detail::PageReplyState<T>> state_;
};

}  // namespace brenlo
