#pragma once

// Holds a GStreamer pipeline back at one of its elements: a blocking probe on the element's
// source pad keeps every buffer and event there until the pipeline is torn down, as a stalled
// encoder or a full disk would.

typedef struct _GstElement GstElement;

namespace brenlo::testing {

// Blocks the "src" pad of the element named `element` in `pipeline`; false when there is none.
bool holdBack(GstElement* pipeline, const char* element);

}  // namespace brenlo::testing
