/*
 * Looks the element up by name and puts a blocking probe on its source pad, giving back both
 * references it took along the way.
 */
#include "tests/support/HoldBack.h"

#include <gst/gst.h>

namespace brenlo::testing {

bool holdBack(GstElement* pipeline, const char* element) {
    if (!pipeline) return false;
    GstElement* found = gst_bin_get_by_name(GST_BIN(pipeline), element);
    if (!found) return false;
    GstPad* pad = gst_element_get_static_pad(found, "src");
    gst_object_unref(found);
    if (!pad) return false;
    // Returning OK leaves the blocking probe installed, so the pad stays blocked after the
    // callback has run.
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BLOCK_DOWNSTREAM, [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; },
        nullptr, nullptr);
    gst_object_unref(pad);
    return true;
}

}  // namespace brenlo::testing
