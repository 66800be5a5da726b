#pragma once

// The pads a webrtcbin adds for what the far end sends: whether one carries audio, and a sink
// for one whose stream nobody plays. The call engine and the stand-in provider's media side
// (tests/support/RealtimePeer) both end the far end's pads this way; header-only, so that the
// stand-in needs nothing of the engine but GStreamer.

#include <gst/gst.h>

namespace brenlo::FarEndPad {

// By the caps the pad has, or else those it can have.
inline bool carriesAudio(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    bool audio = false;
    if (caps && gst_caps_get_size(caps) > 0) {
        const gchar* media = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
        audio = media && g_str_equal(media, "audio");
    }
    if (caps) gst_caps_unref(caps);
    return audio;
}

// Links `pad` to the sink pad of `head`, an element already in the pipeline.
inline void link(GstPad* pad, GstElement* head) {
    GstPad* sink = gst_element_get_static_pad(head, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

// Ends `pad` in a fakesink added to `pipeline`, which neither waits for nor keeps time.
inline void discard(GstElement* pipeline, GstPad* pad) {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (!sink) return;
    g_object_set(sink, "async", FALSE, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    link(pad, sink);
}

}  // namespace brenlo::FarEndPad
