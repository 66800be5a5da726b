#pragma once

// The call page of a Live call as a GStreamer pipeline around webrtcbin: the microphone through
// an echo canceller into Opus, one ordered data channel for the provider's events, a send-only
// video track for shared tab frames (in the first offer, since a call is never renegotiated), and
// the provider's voice decoded into 1,024-frame chunks of 48 kHz mono floats.
//
// Offers are complete (gathering finishes before the offer is given out), because the provider
// takes one offer and gives one answer and nothing else. Host candidates only: no STUN, no TURN,
// and no UPnP port mapping, which would multicast onto the LAN and slow every offer.
//
// GStreamer reports a peer that vanished only after minutes, so the engine watches for inbound
// packets itself and calls the connection failed after a few seconds of silence.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/live/CallPage.h"

namespace brenlo {

class GstCallEngine final : public CallPage {
public:
    static constexpr const char* microphone = "pulsesrc";
    static constexpr const char* channelLabel = "oai-events";
    // The event that tells the provider the caller hung up.
    static constexpr const char* hangUpEvent = R"({"type":"session.close"})";
    // The client events that carry a typed message, tool results, the acknowledgment cue and the
    // hold on the voice model's reply; speed events go out as the controller builds them.
    static constexpr const char* textEvent = "session.input_text";
    static constexpr const char* resultsEvent = "session.tool_results";
    static constexpr const char* cueEvent = "session.acknowledgment_cue";
    static constexpr const char* quietEvent = "session.quiet";
    static constexpr int chunkFrames = 1024;
    static constexpr int sampleRate = 48000;
    // A chunk is "active" (audible) above this peak, about -60 dBFS.
    static constexpr float audiblePeak = 0.001f;
    // The caller's speech is kept this long for command clips, and a clip is at most this long.
    static constexpr int ringSeconds = 8;
    static constexpr std::size_t longestClip = 262144;
    // A 10-millisecond window of the microphone is speech above this loudness (RMS, about
    // -40 dBFS); an utterance starts with speech after this much quiet, and its clip begins a
    // little before that.
    static constexpr float speechLevel = 0.01f;
    static constexpr int utteranceGapMs = 500;
    static constexpr int clipLeadMs = 250;
    static constexpr std::chrono::milliseconds gatheringDeadline{5000};
    static constexpr std::chrono::milliseconds silenceLimit{5000};
    // How long the hang-up event has to leave before the data channel closes: closing resets the
    // channel's stream, which drops whatever the SCTP encoder still holds for it.
    static constexpr std::chrono::milliseconds hangUpGrace{40};
    // How long a hang-up waits for the data channel to close before tearing down anyway.
    static constexpr std::chrono::milliseconds closeWait{250};

    // Captures from the desktop's sound server.
    GstCallEngine();

    // For tests only: `microphone` is the element description of a source standing in for the
    // capture ("audiotestsrc is-live=true"), and `localAddresses` are added to the ICE agent's own, since
    // it never gathers on loopback by itself.
    struct TestSetup {
        std::string microphone;
        std::vector<std::string> localAddresses;
    };
    explicit GstCallEngine(TestSetup setup);
    ~GstCallEngine() override;

    GstCallEngine(const GstCallEngine&) = delete;
    GstCallEngine& operator=(const GstCallEngine&) = delete;

    void listen(Listener listener) override;
    bool load() override;
    bool setVolume(double volume) override;
    void offer(Reply<std::string> reply) override;
    void answer(std::string sdp, Reply<bool> reply) override;
    void observeSpeech(bool on) override;
    void acknowledge() override;
    void commandClip(Reply<CommandClip> reply) override;
    void quiet(int version, Reply<bool> reply) override;
    void results(nlohmann::json items, Reply<bool> reply) override;
    void update(nlohmann::json event, Reply<bool> reply) override;
    void mute(bool value, Reply<bool> reply) override;
    void text(std::string value, bool searched, Reply<bool> reply) override;
    void playInWebKit() override;
    void retrySpeaker() override;
    void beginShare(std::string id, Reply<bool> reply) override;
    void frame(std::string id, std::vector<std::uint8_t> jpeg, Reply<bool> reply) override;
    void endShare() override;
    void close() override;
    void release() override;

    // Waits up to `longest` for the pipelines of released engines to stop; true when none is
    // left. The process does so when it exits, as threads of a pipeline still stopping would
    // use libraries that are already shut down.
    static bool settle(std::chrono::milliseconds longest);

    // The version of the last clip handed out; 0 while none was.
    int lastClipVersion() const;

    // For tests: the ICE agent's UPnP setting once loaded (none before), so the offer's cost
    // and the multicast onto the LAN can be checked without a LAN.
    std::optional<bool> upnpForTests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace brenlo
