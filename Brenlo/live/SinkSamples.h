#pragma once

// The samples an appsink renders next, as 32-bit floats: what the call engine cuts and keeps, and
// what a test hears of the reply player and the speaker test.

#include <cstddef>
#include <vector>

#include <gst/app/gstappsink.h>

namespace brenlo {

// Hands the samples of the next sample `appsink` renders to `use(const float*, std::size_t)`
// while its buffer is mapped; nothing when there is none or it cannot be read.
template <typename Use>
void withFloatSamples(GstAppSink* appsink, Use&& use) {
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        use(reinterpret_cast<const float*>(map.data), map.size / sizeof(float));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
}

inline std::vector<float> pullFloatSamples(GstAppSink* appsink) {
    std::vector<float> samples;
    withFloatSamples(appsink,
                     [&](const float* first, std::size_t count) { samples.assign(first, first + count); });
    return samples;
}

}  // namespace brenlo
