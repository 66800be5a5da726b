#pragma once

// The speaker test of the Live settings: one fixed sentence spoken by a local voice (espeak-ng)
// through the same system output as a call's replies, so the user can check the sound without
// a call. espeak-ng keeps process-wide state, so one sentence is synthesised at a time, on a
// worker thread; the samples go into a pipeline of the preview's own. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brenlo {

class LiveVoicePreview {
public:
    static constexpr const char* sentence = "This is a speaker test for Brenlo Live.";
    static constexpr const char* output = "autoaudiosink";

    // Speaks through the desktop's sound output.
    LiveVoicePreview();

    // For tests only: `sink` is the element description of the output (an appsink with float
    // caps); `heard` gets the samples of every buffer that reaches it, on the main thread, and
    // only those of the sentence now playing.
    struct TestSink {
        std::string sink;
        std::function<void(std::vector<float>)> heard;
    };
    explicit LiveVoicePreview(TestSink sink);
    ~LiveVoicePreview();
    LiveVoicePreview(const LiveVoicePreview&) = delete;
    LiveVoicePreview& operator=(const LiveVoicePreview&) = delete;

    // Cuts any sentence in progress at once, then speaks the sentence from its start at
    // `volume`, held to 0…1 (not a number gives 0).
    void play(double volume);
    // Silences the sentence at once.
    void stop();
    // From `play` until the sentence has been played out or stopped.
    bool playing() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace brenlo
