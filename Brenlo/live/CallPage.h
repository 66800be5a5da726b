#pragma once

// The call page of a Live call: what holds the microphone, the WebRTC connection and its data
// channel to the provider. The controller reaches it only through these functions and hears
// from it only through its messages, so an engine of its own and a web page could serve alike.
//
// Every function runs on the main thread. An operation with an answer is a task that always
// answers on a later turn of the main loop, also when the answer is known at once; an empty
// answer means the page could not give one (not ready, failed or released). A task cancelled
// while it waits ends with TaskCancelled and the late answer is dropped. A page implements each
// such operation as a function that hands its answer to a reply callback. Messages carry the
// type names and fields the controller's dispatcher reads.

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
    Task<std::optional<std::string>> offer() {
        return ask<std::string>([this](Reply<std::string> reply) { offer(std::move(reply)); });
    }
    // Applies the provider's answer; true once it is in place. "started" follows later.
    Task<std::optional<bool>> answer(std::string sdp) {
        return ask<bool>([this, sdp = std::move(sdp)](Reply<bool> reply) { answer(sdp, std::move(reply)); });
    }
    // The caller's latest utterance, from where detection heard it start up to now; no answer
    // while no speech was detected.
    Task<std::optional<CommandClip>> commandClip() {
        return ask<CommandClip>([this](Reply<CommandClip> reply) { commandClip(std::move(reply)); });
    }
    // Holds the voice model's reply back while the browser runs the caller's command itself; true
    // when `version` is the last command clip handed out (0 when none was) and the call is live.
    Task<std::optional<bool>> quiet(int version) {
        return ask<bool>([this, version](Reply<bool> reply) { quiet(version, std::move(reply)); });
    }
    // Sends the delegated model's tool results, each an object with "id" and "output"; true once
    // they went out.
    Task<std::optional<bool>> results(nlohmann::json items) {
        return ask<bool>([this, items = std::move(items)](Reply<bool> reply) { results(items, std::move(reply)); });
    }
    // Sends one client event (an object with "event_id") to the provider unchanged; true once sent.
    Task<std::optional<bool>> update(nlohmann::json event) {
        return ask<bool>([this, event = std::move(event)](Reply<bool> reply) { update(event, std::move(reply)); });
    }
    // Mutes or unmutes the microphone; answers the muted state now in force.
    Task<std::optional<bool>> mute(bool value) {
        return ask<bool>([this, value](Reply<bool> reply) { mute(value, std::move(reply)); });
    }
    // Sends a typed message to the model; `searched` tells it that the browser already ran a
    // search for it. True once sent.
    Task<std::optional<bool>> text(std::string value, bool searched) {
        return ask<bool>(
            [this, value = std::move(value), searched](Reply<bool> reply) { text(value, searched, std::move(reply)); });
    }
    // No answer, on a later turn as every answer comes: what a page that is gone answers.
    template <typename T>
    static Task<std::optional<T>> none() {
        co_await nextTurn();
        co_return std::nullopt;
    }
    // Switches the local detection of the caller's speech on or off.
    virtual void observeSpeech(bool on) = 0;
    // Gives the voice model the acknowledgment cue that the brisk delegation instructions name.
    virtual void acknowledge() = 0;
    // The native player cannot play: the page plays replies itself from now on and reports where
    // with "speakerRoute".
    virtual void playInWebKit() = 0;
    // Back to handing reply audio over as "playback" messages.
    virtual void retrySpeaker() = 0;
    // Tab sharing. Starts the sharing run `id`: false when the session takes no video, which
    // ends the run.
    Task<std::optional<bool>> beginShare(std::string id) {
        return ask<bool>([this, id = std::move(id)](Reply<bool> reply) { beginShare(id, std::move(reply)); });
    }
    // One still of run `id`, as JPEG bytes, for the call's video track; true once it is queued,
    // false for a run that is not the current one.
    Task<std::optional<bool>> frame(std::string id, std::vector<std::uint8_t> jpeg) {
        return ask<bool>([this, id = std::move(id), jpeg = std::move(jpeg)](Reply<bool> reply) mutable {
            frame(id, std::move(jpeg), std::move(reply));
        });
    }
    // Forgets the current run; no frame of it goes out any more.
    virtual void endShare() = 0;
    // Hangs up politely; "closed" with the reason "close_requested" follows.
    virtual void close() = 0;
    // Lets go of the microphone and the connection at once. Idempotent; no message follows.
    virtual void release() = 0;

protected:
    // The operations with an answer, as a page implements them: each hands its answer to `reply`.
    virtual void offer(Reply<std::string> reply) = 0;
    virtual void answer(std::string sdp, Reply<bool> reply) = 0;
    virtual void commandClip(Reply<CommandClip> reply) = 0;
    virtual void quiet(int version, Reply<bool> reply) = 0;
    virtual void beginShare(std::string id, Reply<bool> reply) = 0;
    virtual void frame(std::string id, std::vector<std::uint8_t> jpeg, Reply<bool> reply) = 0;
    virtual void results(nlohmann::json items, Reply<bool> reply) = 0;
    virtual void update(nlohmann::json event, Reply<bool> reply) = 0;
    virtual void mute(bool value, Reply<bool> reply) = 0;
    virtual void text(std::string value, bool searched, Reply<bool> reply) = 0;

private:
    // Makes `start(reply)` the task that awaits the reply it gives. `start` runs before this
    // returns; nothing of the page is touched after it.
    template <typename T, typename Start>
    static Task<std::optional<T>> ask(Start start) {
        co_return co_await untilCompleted<std::optional<T>>(
            [&start](Completion<std::optional<T>>& reply) { start(Reply<T>(reply.completer())); });
    }
};

}  // namespace brenlo
