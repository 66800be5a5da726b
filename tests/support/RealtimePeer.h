#pragma once

// The media side of the stand-in realtime provider: a webrtcbin answerer inside the test process.
// It answers an offer with a complete answer (host candidates on loopback), sends a tone as the
// model's voice, speaks the call page's message names on the data channel the caller opened, and
// records every text that arrives on it. It can also hang up by closing the channel or vanish
// without a word, as a provider that lost its network.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brenlo::testing {

class RealtimePeer {
public:
    struct Options {
        // False answers the video section with port 0, as a provider that takes no frames.
        bool video = true;
        // False never sends the session event, so the caller never hears "started".
        bool confirm = true;
        std::string tier = "default";
        // When set, the model's voice is this phrase read by espeak-ng, again and again with a
        // second of silence between, instead of the tone.
        std::string phrase;
    };
    RealtimePeer();
    explicit RealtimePeer(Options options);
    ~RealtimePeer();
    RealtimePeer(const RealtimePeer&) = delete;
    RealtimePeer& operator=(const RealtimePeer&) = delete;

    // Answers `offer` on a later main-loop turn; `done` gets the answer, or the empty text when
    // the offer cannot be answered. One call per peer.
    void answer(const std::string& offer, std::function<void(std::string)> done);

    // What the caller sent on the data channel, in order.
    const std::vector<std::string>& received() const;
    bool channelOpened() const;
    bool channelClosed() const;
    // Sends `text` on the data channel.
    void send(const std::string& text);
    // Hangs up by closing the data channel.
    void closeChannel();
    // Stops at once: no close of the channel, no goodbye, no more packets.
    void vanish();

    // The loudest sample of the caller's audio decoded within the last `within` (0 when none).
    float loudest(std::chrono::milliseconds within) const;
    // How many buffers of the caller's audio were decoded so far.
    int heardBuffers() const;

    // One picture of the caller's video track as the stand-in decoded it: its size, the mean of
    // each colour channel (0 to 255) and when it came.
    struct Picture {
        int width = 0;
        int height = 0;
        double red = 0, green = 0, blue = 0;
        std::chrono::steady_clock::time_point at;
    };
    // Every picture decoded so far, in order.
    std::vector<Picture> pictures() const;
    // Writes the last decoded picture to `path` as a PNG; false when there is none or it cannot
    // be written.
    bool savePicture(const std::string& path) const;

    // `phrase` read by espeak-ng as 48 kHz mono floats: what the peer's voice holds.
    static std::vector<float> spoken(const std::string& phrase);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace brenlo::testing
