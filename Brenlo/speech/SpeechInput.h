#pragma once

// Converts each buffer of a source into what the recogniser decodes: 16 kHz, 16-bit, one
// channel. The converter is fixed when the input is made, so one input serves one source.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Brenlo/speech/AudioFormat.h"

namespace brenlo {

class SpeechInput {
public:
    static constexpr int outputRate = 16000;
    using Sink = std::function<void(std::vector<std::int16_t>)>;

    // None when no converter from `source` can be made.
    static std::unique_ptr<SpeechInput> make(AudioFormat source, Sink sink);
    ~SpeechInput();
    SpeechInput(const SpeechInput&) = delete;
    SpeechInput& operator=(const SpeechInput&) = delete;

    // Converts one buffer of whole frames in the source format (a partial frame at the end is
    // ignored) and hands the result to the sink; a buffer that converts to nothing is dropped.
    // Safe from any thread, one buffer at a time.
    void push(std::span<const std::byte> buffer);

    // The output capacity, in frames, for `frames` input frames: the converted length rounded up
    // plus 16 frames of slack; none when that cannot be represented.
    static std::optional<std::uint32_t> capacity(double frames, double inputRate, double outputRate);

private:
    struct Converter;
    SpeechInput(AudioFormat source, Sink sink, std::unique_ptr<Converter> converter);

    AudioFormat source_;
    Sink sink_;
    std::unique_ptr<Converter> converter_;
    std::mutex lock_;
};

}  // namespace brenlo
