/*
 * Writes a timestamped line the first time each named point is passed.
 */
#include "Brenlo/platform/StartupMarks.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include <glib.h>

namespace brenlo {

void startupMark(const char* name) noexcept {
    // Read once, at the first mark; later changes to the environment have no effect.
    static const bool on = std::getenv("BRENLO_STARTUP_MARKS") != nullptr;
    if (!on) return;
    // Taken before the lock, so waiting for another thread does not count.
    gint64 now = g_get_monotonic_time();
    static std::mutex lock;
    static std::set<std::string> passed;
    std::lock_guard hold(lock);
    try {
        if (!passed.insert(name).second) return;
    } catch (...) {
        return;
    }
    std::fprintf(stderr, "brenlo-startup %s %lld\n", name, static_cast<long long>(now));
    std::fflush(stderr);
}

}  // namespace brenlo
