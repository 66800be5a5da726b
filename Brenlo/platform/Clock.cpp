#include "Brenlo/platform/Clock.h"

#include <algorithm>
#include <ctime>
#include <memory>

#include <glib.h>
#include <time.h>

#include "Brenlo/platform/Task.h"

namespace brenlo {

namespace {

class SystemClock final : public Clock {
public:
    // CLOCK_BOOTTIME keeps running while the computer sleeps, so a claim of two minutes does not
    // outlast a suspend.
    Monotonic monotonic() const override {
        timespec ts{};
        clock_gettime(CLOCK_BOOTTIME, &ts);
        return std::chrono::duration_cast<Monotonic>(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
    }
    Wall wall() const override { return std::chrono::system_clock::now(); }

    std::uint64_t wakeAt(Monotonic deadline, std::function<void()> wake) override {
        struct Pending {
            SystemClock* clock;
            std::uint64_t id;
            std::function<void()> wake;
        };
        // Rounded up so that the timer is not set short of the deadline: 1.2 ms left becomes 2 ms,
        // where truncation would give 1. A deadline already past becomes 0 and still fires from
        // the main loop, since a negative count would turn into a huge unsigned delay.
        auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - monotonic()).count();
        auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, remaining));
        std::uint64_t id = nextWake_++;
        auto* pending = new Pending{this, id, std::move(wake)};
        timers_[id] = g_timeout_add_full(
            G_PRIORITY_DEFAULT, ms,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Pending*>(data);
                // Forgotten before the call, so a `wake` that cancels its own number finds nothing
                // and leaves the running source alone. `p` itself lives until GLib runs the
                // destroy callback.
                p->clock->timers_.erase(p->id);
                p->wake();
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer data) { delete static_cast<Pending*>(data); });
        return id;
    }

    void cancelWake(std::uint64_t wake) override {
        auto found = timers_.find(wake);
        if (found == timers_.end()) return;
        guint source = found->second;
        timers_.erase(found);
        // This also runs the destroy callback, which frees the `Pending` and whatever its `wake`
        // captured.
        g_source_remove(source);
    }

private:
    std::map<std::uint64_t, guint> timers_;
    std::uint64_t nextWake_ = 1;
};

SystemClock systemClock;
Clock* current = &systemClock;

}  // namespace

Clock& Clock::shared() { return *current; }

// The clock is borrowed, not owned: it must outlive its use here, or be replaced first.
void Clock::use(Clock* clock) { current = clock ? clock : &systemClock; }

ManualClock::ManualClock() : mono_(std::chrono::hours(1)), wall_(std::chrono::system_clock::from_time_t(1798372800)) {}

void ManualClock::advance(double seconds) {
    auto step = std::chrono::duration_cast<Monotonic>(std::chrono::duration<double>(seconds));
    mono_ += step;
    wall_ += std::chrono::duration_cast<Wall::duration>(step);
    wakeDue();
}

std::uint64_t ManualClock::wakeAt(Monotonic deadline, std::function<void()> wake) {
    std::uint64_t id = nextWake_++;
    wakes_[id] = {deadline, std::move(wake)};
    // A deadline already reached is posted now rather than waiting for the next `advance`.
    wakeDue();
    return id;
}

// Goes through the wake-ups in the order they were added, not by deadline; one exactly at the
// current time counts as due.
void ManualClock::wakeDue() {
    for (auto it = wakes_.begin(); it != wakes_.end();) {
        if (it->second.first > mono_) {
            ++it;
            continue;
        }
        // A later turn, as the system clock's timers would: the sleeper never resumes inside
        // the test's call that moved the time.
        detail::postToMain(std::move(it->second.second));
        it = wakes_.erase(it);
    }
}

std::string iso8601(Clock::Wall time) {
    // Floor keeps times before 1970 right: half a second before the epoch gives 23:59:59, not
    // 00:00:00.
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

}  // namespace brenlo
