#pragma once

// Makes a GStreamer pipeline from its text description, or none: a description with any element
// missing or any link that fails makes nothing, rather than a pipeline with a piece left out.

#include <string>

#include <gst/gst.h>

#include "Brenlo/platform/GObjectPtr.h"

namespace brenlo {

inline GstElement* launchPipeline(const std::string& description) {
    GErrorHolder error;
    auto built = adopt(gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, error.out()));
    if (error) return nullptr;
    return built.release();
}

}  // namespace brenlo
