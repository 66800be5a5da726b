#include "tests/support/MainLoop.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace brenlo::testing {

bool runUntil(const std::function<bool()>& done, unsigned timeoutMs) {
    GMainContext* context = g_main_context_default();
    gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() >= deadline) return false;
        // Wake at least every 10 ms so the deadline is seen even when nothing happens.
        guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(context, TRUE);
        if (GSource* s = g_main_context_find_source_by_id(context, tick)) g_source_destroy(s);
    }
    return true;
}

namespace {

// Posted work that is still going after this many turns is an animation or a busy poll, not a
// chain that ends: the test's own waits take it from there.
constexpr int drainTurns = 2000;
// Nor is work that keeps being ready for this long: under a software renderer each turn of an
// animation (a progress indicator turning) may draw a whole frame, and 2,000 of them take many
// seconds, long enough for a timer under test to run out meanwhile.
constexpr gint64 drainBusyMicroseconds = 1000 * 1000;

// Dispatches what is ready now, without waiting, until `deadline` at the latest; answers how many
// turns ran.
int drain(GMainContext* context, gint64 deadline) {
    int turns = 0;
    const gint64 start = g_get_monotonic_time();
    // Bounded in turns and in time, so that a source that is always ready (an animation on a busy
    // machine, where each turn is slow) cannot hold the test here past its own bound.
    while (turns < drainTurns && g_main_context_pending(context) && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(context, FALSE);
        ++turns;
        if (g_get_monotonic_time() - start >= drainBusyMicroseconds) return drainTurns;
    }
    return turns;
}

struct Frame {
    GdkFrameClock* clock = nullptr;
    gulong handler = 0;
    bool drawn = false;
};

// Asks every mapped window for one more frame and waits until each has drawn it.
bool nextFrames(unsigned timeoutMs) {
    if (!gtk_is_initialized()) return true;
    std::vector<Frame> frames;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0, n = g_list_model_get_n_items(toplevels); i < n; ++i) {
        auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
        GdkSurface* surface = gtk_widget_get_mapped(window) ? gtk_native_get_surface(GTK_NATIVE(window)) : nullptr;
        if (GdkFrameClock* clock = surface ? gdk_surface_get_frame_clock(surface) : nullptr)
            frames.push_back(Frame{GDK_FRAME_CLOCK(g_object_ref(clock))});
        g_object_unref(window);
    }
    for (auto& frame : frames) {
        frame.handler = g_signal_connect_swapped(frame.clock, "after-paint",
                                                 G_CALLBACK(+[](Frame* f) { f->drawn = true; }), &frame);
        // The phases a change already asked for (layout, paint) run in this same frame.
        gdk_frame_clock_request_phase(frame.clock, GDK_FRAME_CLOCK_PHASE_AFTER_PAINT);
    }
    bool drawn = runUntil(
        [&] {
            for (const auto& frame : frames)
                if (!frame.drawn) return false;
            return true;
        },
        timeoutMs);
    for (auto& frame : frames) {
        g_signal_handler_disconnect(frame.clock, frame.handler);
        g_object_unref(frame.clock);
    }
    return drawn;
}

}  // namespace

void settle(unsigned timeoutMs) {
    GMainContext* context = g_main_context_default();
    gint64 deadline = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    auto left = [&] { return unsigned(std::max<gint64>(0, deadline - g_get_monotonic_time()) / 1000); };
    drain(context, deadline);
    // A frame may post more work (an idle rebuild after an allocation), and that work may ask for
    // another frame; a few rounds see such chains out, while an endless animation ends the settle
    // after one frame.
    for (int round = 0; round < 8; ++round) {
        // A window whose frames are held back (by the X server, or a surface not yet shown) draws
        // nothing a test could see either: after a while without its frame, what is ready runs
        // and the test's own checks decide.
        bool drawn = nextFrames(std::min(left(), 5000u));
        const int turns = drain(context, deadline);
        // An animation's last turns may have asked for a layout: one more frame carries it out.
        if (turns >= drainTurns && drawn && left() > 0) nextFrames(std::min(left(), 5000u));
        if (turns == 0 || turns >= drainTurns || !drawn || left() == 0) return;
    }
}

bool taskEnded(bool done, unsigned timeoutMs) {
    if (!done) ADD_FAILURE() << "task did not end within " << timeoutMs << " ms";
    return done;
}

}  // namespace brenlo::testing
