#pragma once

// The shape of interleaved PCM as a microphone or a call hands it over.

#include <cstddef>

namespace brenlo {

struct AudioFormat {
    enum class Sample { f32, s16 };
    Sample sample = Sample::f32;
    int rate = 0;
    int channels = 0;

    std::size_t bytesPerFrame() const {
        return static_cast<std::size_t>(channels > 0 ? channels : 0) * (sample == Sample::f32 ? 4 : 2);
    }
    bool operator==(const AudioFormat&) const = default;
};

}  // namespace brenlo
