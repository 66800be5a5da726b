#pragma once

// Makes a GStreamer pipeline from its text description, or none: a description with any element
// missing or any link that fails makes nothing, rather than a pipeline with a piece left out.

#include <string>

#include <gst/gst.h>

namespace brenlo {

inline GstElement* launchPipeline(const std::string& description) {
    GError* error = nullptr;
    GstElement* built = gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (error) {
        g_error_free(error);
        if (built) gst_object_unref(built);
        return nullptr;
    }
    return built;
}

}  // namespace brenlo
