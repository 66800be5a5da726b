#include "tests/support/MainLoop.h"

#include <glib.h>
#include <gtest/gtest.h>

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

void runFor(unsigned ms) {
    gint64 deadline = g_get_monotonic_time() + gint64(ms) * 1000;
    runUntil([&] { return g_get_monotonic_time() >= deadline; }, ms + 1000);
}

bool taskEnded(bool done, unsigned timeoutMs) {
    if (!done) ADD_FAILURE() << "task did not end within " << timeoutMs << " ms";
    return done;
}

}  // namespace brenlo::testing
