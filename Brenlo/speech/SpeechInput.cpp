/*
 * Builds one GStreamer converter for a source format in make() and runs buffers through it in
 * push(). push() counts the whole frames, uses capacity() as an upper bound on the output,
 * converts under a mutex and then calls the sink on the caller's own thread. The resampler carries
 * history from one buffer to the next, so buffers have to arrive in stream order.
 */
#include "Brenlo/speech/SpeechInput.h"

#include <cmath>
#include <limits>
#include <optional>

#include <gst/audio/audio.h>
#include <gst/gst.h>

namespace brenlo {

struct SpeechInput::Converter {
    GstAudioConverter* converter = nullptr;
    ~Converter() {
        if (converter) gst_audio_converter_free(converter);
    }
};

std::unique_ptr<SpeechInput> SpeechInput::make(AudioFormat source, Sink sink) {
    if (source.rate <= 0 || source.channels <= 0 || source.channels > 64) return nullptr;
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    GstAudioInfo in, out;
    gst_audio_info_init(&in);
    gst_audio_info_init(&out);
    GstAudioFormat format = source.sample == AudioFormat::Sample::f32 ? GST_AUDIO_FORMAT_F32 : GST_AUDIO_FORMAT_S16;
    gst_audio_info_set_format(&in, format, source.rate, source.channels, nullptr);
    gst_audio_info_set_format(&out, GST_AUDIO_FORMAT_S16, outputRate, 1, nullptr);
    auto converter = std::make_unique<Converter>();
    converter->converter = gst_audio_converter_new(GST_AUDIO_CONVERTER_FLAG_NONE, &in, &out, nullptr);
    if (!converter->converter) return nullptr;
    return std::unique_ptr<SpeechInput>(new SpeechInput(source, std::move(sink), std::move(converter)));
}

SpeechInput::SpeechInput(AudioFormat source, Sink sink, std::unique_ptr<Converter> converter)
    : source_(source), sink_(std::move(sink)), converter_(std::move(converter)) {}

SpeechInput::~SpeechInput() = default;

std::optional<std::uint32_t> SpeechInput::capacity(double frames, double inputRate, double outputRate) {
    // Written as a negation so that a NaN rate is refused too.
    if (!(inputRate > 0)) return std::nullopt;
    double product = frames * outputRate / inputRate;
    if (!std::isfinite(product) || product < 0 || product >= 4294967296.0) return std::nullopt;
    double rounded = std::ceil(product);
    // Checked before the cast, since converting an out-of-range double to an integer is undefined.
    // For 1,024 frames from 48,000 to 16,000 Hz the product is 341.33, rounded up to 342, and the
    // answer is 358.
    if (rounded + 16 > static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
    return static_cast<std::uint32_t>(rounded) + 16;
}

void SpeechInput::push(std::span<const std::byte> buffer) {
    std::size_t frameBytes = source_.bytesPerFrame();
    std::size_t frames = frameBytes ? buffer.size() / frameBytes : 0;
    if (frames == 0) return;
    auto room = capacity(static_cast<double>(frames), source_.rate, outputRate);
    if (!room) return;
    std::vector<std::int16_t> output;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // The count depends on the history the resampler holds, so it is asked for under the same
        // lock as the conversion. Output is mono, so one frame is one element.
        gsize produced = gst_audio_converter_get_out_frames(converter_->converter, frames);
        if (produced == 0 || produced > *room) return;
        output.resize(produced);
        gpointer in[] = {const_cast<std::byte*>(buffer.data())};
        gpointer out[] = {output.data()};
        if (!gst_audio_converter_samples(converter_->converter, GST_AUDIO_CONVERTER_FLAG_NONE, in, frames, out,
                                         produced))
            return;
    }
    // Called with the lock released, so a slow sink does not hold up another push().
    sink_(std::move(output));
}

}  // namespace brenlo
