#pragma once

// A call page for the controller's tables: it records every function the controller calls,
// answers as a page that works (a valid offer, the answer applied, events sent), lets the test
// change those answers, and injects messages as the page would post them. Replies come on a
// later main-loop turn, as the seam promises.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/CallPage.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/platform/Task.h"
#include "tests/support/MainLoop.h"
#include "tests/support/SessionDescriptions.h"

namespace brenlo::testing {

class FakeCallPage final : public CallPage {
public:
    // What the test sees and steers; outlives the page, which the controller owns.
    struct Script {
        Listener listener;
        std::vector<std::string> calls;
        std::vector<double> volumes;
        std::vector<nlohmann::json> updates;
        std::vector<std::pair<std::string, bool>> texts;
        std::vector<bool> observed;
        std::vector<int> quiets;
        std::vector<nlohmann::json> results;
        std::vector<bool> mutes;
        // Answers; none means no answer.
        std::optional<bool> muteAnswer;  // unset: the asked-for state
        bool echoMute = true;
        std::optional<bool> textAnswer = true;
        std::optional<bool> updateAnswer = true;
        std::optional<CommandClip> clipAnswer;
        std::optional<bool> quietAnswer = true;
        std::optional<bool> resultsAnswer = true;
        bool released = false;
        // Results wait for `answerResults` while set.
        bool holdResults = false;
        Reply<bool> pendingResults;
        // Tab sharing: the runs begun and the frames given, in order, and the answers to both.
        std::vector<std::string> shares;
        std::vector<std::pair<std::string, std::vector<std::uint8_t>>> frames;
        std::optional<bool> shareAnswer = true;
        std::optional<bool> frameAnswer = true;
        // Frames wait for `answerFrame`; a frame given while another waits counts as overlapping.
        bool holdFrames = false;
        Reply<bool> pendingFrame;
        int overlaps = 0;
        // Offers wait for `giveOffer`, so that a call stays connecting as long as the test wants.
        bool holdOffer = false;
        Reply<std::string> pendingOffer;

        // Posts `type` with `fields` as the page would; nothing when no call listens.
        void post(const std::string& type, nlohmann::json fields = nlohmann::json::object(),
                  std::vector<float> pcm = {}) {
            if (listener) listener(Message{type, std::move(fields), std::move(pcm)});
        }
        // Gives the held offer (a valid one unless told otherwise).
        void giveOffer(std::optional<std::string> sdp = sessionOffer()) {
            if (auto reply = std::exchange(pendingOffer, nullptr)) reply(std::move(sdp));
        }
        // Answers the held frame with `value`, on a later turn as the page would.
        void answerFrame(std::optional<bool> value = true) {
            if (auto reply = std::exchange(pendingFrame, nullptr))
                detail::postToMain([reply, value] { reply(value); });
        }
        // Answers the held results with `value`, on a later turn as the page would.
        void answerResults(std::optional<bool> value) {
            if (auto reply = std::exchange(pendingResults, nullptr))
                detail::postToMain([reply, value] { reply(value); });
        }
        int count(const std::string& call) const {
            int n = 0;
            for (const auto& c : calls) n += c == call;
            return n;
        }
    };

    explicit FakeCallPage(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    ~FakeCallPage() override { script_->listener = nullptr; }

    void listen(Listener listener) override { script_->listener = std::move(listener); }
    bool load() override { return log("load"), true; }
    bool setVolume(double volume) override {
        script_->volumes.push_back(volume);
        return log("setVolume"), true;
    }
    void offer(Reply<std::string> reply) override {
        if (!script_->holdOffer) return respond<std::string>(std::move(reply), sessionOffer(), "offer");
        log("offer");
        script_->pendingOffer = std::move(reply);
    }
    void answer(std::string, Reply<bool> reply) override { respond<bool>(std::move(reply), true, "answer"); }
    void observeSpeech(bool on) override {
        script_->observed.push_back(on);
        log("observeSpeech");
    }
    void acknowledge() override { log("acknowledge"); }
    void commandClip(Reply<CommandClip> reply) override {
        respond<CommandClip>(std::move(reply), script_->clipAnswer, "commandClip");
    }
    void quiet(int version, Reply<bool> reply) override {
        script_->quiets.push_back(version);
        respond<bool>(std::move(reply), script_->quietAnswer, "quiet");
    }
    void results(nlohmann::json items, Reply<bool> reply) override {
        script_->results.push_back(std::move(items));
        if (!script_->holdResults) return respond<bool>(std::move(reply), script_->resultsAnswer, "results");
        log("results");
        script_->pendingResults = std::move(reply);
    }
    void update(nlohmann::json event, Reply<bool> reply) override {
        script_->updates.push_back(std::move(event));
        respond<bool>(std::move(reply), script_->updateAnswer, "update");
    }
    void mute(bool value, Reply<bool> reply) override {
        script_->mutes.push_back(value);
        respond<bool>(std::move(reply), script_->echoMute ? std::optional<bool>(value) : script_->muteAnswer, "mute");
    }
    void text(std::string value, bool searched, Reply<bool> reply) override {
        script_->texts.emplace_back(std::move(value), searched);
        respond<bool>(std::move(reply), script_->textAnswer, "text");
    }
    void playInWebKit() override { log("playInWebKit"); }
    void retrySpeaker() override { log("retrySpeaker"); }
    void beginShare(std::string id, Reply<bool> reply) override {
        script_->shares.push_back(std::move(id));
        respond<bool>(std::move(reply), script_->shareAnswer, "beginShare");
    }
    void frame(std::string id, std::vector<std::uint8_t> jpeg, Reply<bool> reply) override {
        script_->frames.emplace_back(std::move(id), std::move(jpeg));
        if (script_->pendingFrame) ++script_->overlaps;
        if (!script_->holdFrames) return respond<bool>(std::move(reply), script_->frameAnswer, "frame");
        log("frame");
        script_->pendingFrame = std::move(reply);
    }
    void endShare() override { log("endShare"); }
    void close() override { log("close"); }
    void release() override {
        script_->released = true;
        log("release");
    }

private:
    void log(const char* call) { script_->calls.emplace_back(call); }
    template <typename T>
    void respond(Reply<T> reply, std::optional<T> value, const char* call) {
        log(call);
        detail::postToMain([reply = std::move(reply), value = std::move(value)] { reply(value); });
    }

    std::shared_ptr<Script> script_;
};

// Calls of `call` get a fake page that plays nothing, driven by the returned script, which holds
// the offer until the test answers it.
inline std::shared_ptr<FakeCallPage::Script> routeToFakePage(LiveCall& call) {
    auto script = std::make_shared<FakeCallPage::Script>();
    script->holdOffer = true;
    call.route({[script] { return std::make_unique<FakeCallPage>(script); }, {}, {}});
    return script;
}

// A call that talks on a fake page: started, set up to its offer, then the page says it started.
inline std::shared_ptr<FakeCallPage::Script> talkOnFakePage(LiveCall& call, bool video = false) {
    auto script = routeToFakePage(call);
    call.start();
    EXPECT_TRUE(runUntil([&] { return static_cast<bool>(script->pendingOffer); })) << call.notice.get().value_or("");
    script->post("started", {{"video", video}, {"tier", "default"}});
    EXPECT_EQ(call.phase.get(), LiveCall::Phase::talking) << call.notice.get().value_or("");
    return script;
}

}  // namespace brenlo::testing
