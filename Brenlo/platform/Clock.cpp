#include "Brenlo/platform/Clock.h"

#include <algorithm>
#include <ctime>

#include <time.h>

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
};

SystemClock systemClock;
Clock* current = &systemClock;

}  // namespace

Clock& Clock::shared() { return *current; }

void Clock::use(Clock* clock) { current = clock ? clock : &systemClock; }

Task<void> Clock::sleep(Monotonic duration) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    co_await sleepFor(static_cast<unsigned>(std::max<std::chrono::milliseconds::rep>(0, ms)));
}

struct ManualClock::Sleeper : detail::Suspension {
    Monotonic end{};
};

// Suspends until `advance` passes the end; the clock keeps only the shared sleeper, and a
// cancelled sleeper resumes without the clock, which may be gone by then.
struct ManualClock::Wait {
    ManualClock& clock;
    Monotonic end;
    std::shared_ptr<Sleeper> sleeper = std::make_shared<Sleeper>();
    bool await_ready() const noexcept { return false; }
    template <typename P>
    void await_suspend(std::coroutine_handle<P> h) {
        sleeper->capture(h);
        sleeper->end = end;
        auto s = sleeper;
        if (s->control && s->control->cancelled()) {
            s->cancelled = true;
            detail::postToMain([s] { s->resume(); });
            return;
        }
        if (s->control)
            s->control->onCancel([s] {
                s->cancelled = true;
                detail::postToMain([s] { s->resume(); });
            });
        clock.sleepers_.push_back(s);
        // A wait that has already ended still ends at a later turn, as a real one would.
        clock.advance(0);
    }
    void await_resume() const {
        if (sleeper->cancelled) throw TaskCancelled();
    }
};

Task<void> ManualClock::sleep(Monotonic duration) { co_await Wait{*this, mono_ + duration}; }

ManualClock::ManualClock() : mono_(std::chrono::hours(1)), wall_(std::chrono::system_clock::from_time_t(1798372800)) {}

void ManualClock::advance(double seconds) {
    auto step = std::chrono::duration_cast<Monotonic>(std::chrono::duration<double>(seconds));
    mono_ += step;
    wall_ += std::chrono::duration_cast<Wall::duration>(step);
    std::vector<std::shared_ptr<Sleeper>> waiting;
    for (auto& sleeper : sleepers_) {
        if (sleeper->resumed || sleeper->cancelled) continue;
        if (sleeper->end <= mono_) {
            // Taken out now, so that the next advance does not post it twice.
            detail::postToMain([s = sleeper] {
                if (!s->cancelled) s->resume();
            });
        } else {
            waiting.push_back(sleeper);
        }
    }
    sleepers_ = std::move(waiting);
}

std::string iso8601(Clock::Wall time) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

}  // namespace brenlo
