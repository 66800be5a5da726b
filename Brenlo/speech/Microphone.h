#pragma once

// The computer's audio input for dictation: the desktop's default source through GStreamer
// (`pulsesrc`, which PipeWire desktops serve too; `autoaudiosrc` may pick an OpenAL source that
// fails), taken in the input's own rate and channels and handed on in buffers of 1,024 frames.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Brenlo/platform/Task.h"
#include "Brenlo/speech/AudioFormat.h"

namespace brenlo {

class Microphone {
public:
    static constexpr const char* source = "pulsesrc";
    static constexpr std::size_t bufferFrames = 1024;
    // Gets whole buffers on the capture thread.
    using Feed = std::function<void(std::span<const std::byte>)>;

    // Whether the desktop offers any audio input.
    static bool present();

    // `description` is the capture element (for tests, a WAV file played in real time).
    explicit Microphone(std::string description = source);
    ~Microphone();
    Microphone(const Microphone&) = delete;
    Microphone& operator=(const Microphone&) = delete;

    // Starts capturing and answers the input's format once its first buffer arrives; none when
    // capture cannot start or the input names no rate or no channel.
    Task<std::optional<AudioFormat>> open();
    // From now on buffers go to `feed`.
    void listen(Feed feed);
    // Lets go of the input. Idempotent; no buffer reaches the feed afterwards.
    void stop();

    struct State;

private:
    std::string description_;
    std::shared_ptr<State> state_;
};

}  // namespace brenlo
