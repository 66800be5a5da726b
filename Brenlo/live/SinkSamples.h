#pragma once

// The samples an appsink (the test-only sink of the reply player and the speaker test) renders
// next, as 32-bit floats: what a test hears. Empty when the sink has no sample or its buffer
// cannot be read.

#include <vector>

#include <gst/app/gstappsink.h>

namespace brenlo {

inline std::vector<float> pullFloatSamples(GstAppSink* appsink) {
    std::vector<float> samples;
    GstSample* sample = gst_app_sink_pull_sample(appsink);
    if (!sample) return samples;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* first = reinterpret_cast<const float*>(map.data);
        samples.assign(first, first + map.size / sizeof(float));
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return samples;
}

}  // namespace brenlo
