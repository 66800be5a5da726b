#pragma once

// The native player of a Live call's reply audio (LiveCall's speaker): a GStreamer pipeline of
// its own, appsrc into the desktop's sound output, fed with the call engine's chunks of 1,024
// mono 32-bit float samples at 48 kHz. Its queue is shallow on purpose: a chunk that finds 14
// waiting is dropped rather than letting the reply fall behind the conversation. The second
// chunk starts playback, so one is always buffered. Main thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace brenlo {

class LiveSpeaker {
public:
    static constexpr const char* noOutputMessage = "No system sound output is available.";
    static constexpr const char* invalidAudioMessage = "Invalid voice audio.";
    static constexpr const char* output = "autoaudiosink";
    static constexpr int chunkFrames = 1024;
    static constexpr int sampleRate = 48000;
    static constexpr std::size_t chunkBytes = chunkFrames * sizeof(float);
    static constexpr int longestQueue = 14;

    // Plays through the desktop's sound output.
    LiveSpeaker();

    // For tests only: `sink` is the element description of the output ("fakesink sync=true",
    // "appsink"); for an appsink, `heard` gets every buffer that reaches it, on the main thread.
    struct TestSink {
        std::string sink;
        std::function<void(std::vector<float>)> heard;
    };
    explicit LiveSpeaker(TestSink sink);
    ~LiveSpeaker();
    LiveSpeaker(const LiveSpeaker&) = delete;
    LiveSpeaker& operator=(const LiveSpeaker&) = delete;

    // Opens the output unless it is open; throws BrenloError when there is none.
    void start();
    // Queues one chunk of exactly `chunkBytes` bytes at `volume`; throws BrenloError when the
    // chunk is not one or the output cannot be opened.
    void play(std::span<const std::byte> chunk, double volume);
    // A fraction, held to 0…1.
    void setVolume(double volume);
    // Stops playback and forgets the queue; reports about chunks from before it change nothing.
    void stop();

    // Chunks queued and not yet at the output (0 to 14).
    int queued() const;
    bool playing() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace brenlo
