#pragma once

// A call page that plays no media: it records what the controller asks of it and lets the test
// post the page's messages. Offers wait until the test gives one, so a call stays connecting for
// as long as the test wants; every other answer comes on a later main-loop turn, as a real page's
// do. The test keeps the Script; the controller owns the page.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Brenlo/live/CallPage.h"
#include "tests/support/SessionDescriptions.h"

namespace brenlo::testing {

class FakeCallPage final : public CallPage {
public:
    struct Script {
        // What the controller asked, by function name, in order.
        std::vector<std::string> calls;
        std::vector<double> volumes;
        std::vector<bool> mutes;
        std::vector<std::pair<std::string, bool>> texts;
        // How the page answers: a mute with the state asked for, or with no answer; a typed
        // message with this answer (none is no answer).
        bool answersMute = true;
        std::optional<bool> textAnswer = true;
        bool released = false;

        Listener listener;
        Reply<std::string> pendingOffer;

        // Posts a page message to the controller now.
        void post(const std::string& type, nlohmann::json fields = nlohmann::json::object()) {
            if (listener && !released) listener(Message{type, std::move(fields), {}});
        }
        // Gives the offer the controller waits for (a valid one unless told otherwise).
        void giveOffer(std::optional<std::string> sdp = sessionOffer()) {
            if (auto reply = std::exchange(pendingOffer, nullptr)) reply(std::move(sdp));
        }
    };

    explicit FakeCallPage(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    void listen(Listener listener) override { script_->listener = std::move(listener); }
    bool load() override {
        script_->calls.push_back("load");
        return true;
    }
    bool setVolume(double volume) override {
        script_->calls.push_back("setVolume");
        script_->volumes.push_back(volume);
        return true;
    }
    void offer(Reply<std::string> reply) override {
        script_->calls.push_back("offer");
        script_->pendingOffer = std::move(reply);
    }
    void answer(std::string, Reply<bool> reply) override {
        script_->calls.push_back("answer");
        later(std::move(reply), std::optional<bool>(true));
    }
    void mute(bool value, Reply<bool> reply) override {
        script_->calls.push_back("mute");
        script_->mutes.push_back(value);
        later(std::move(reply), script_->answersMute ? std::optional<bool>(value) : std::nullopt);
    }
    void text(std::string value, bool searched, Reply<bool> reply) override {
        script_->calls.push_back("text");
        script_->texts.emplace_back(std::move(value), searched);
        later(std::move(reply), script_->textAnswer);
    }
    void close() override { script_->calls.push_back("close"); }
    void release() override {
        script_->calls.push_back("release");
        script_->released = true;
        if (auto reply = std::exchange(script_->pendingOffer, nullptr)) later(std::move(reply), {});
    }

private:
    template <typename T>
    static void later(Reply<T> reply, std::optional<T> value) {
        detail::postToMain([reply = std::move(reply), value = std::move(value)] { reply(value); });
    }

    std::shared_ptr<Script> script_;
};

}  // namespace brenlo::testing
