#include "Brenlo/platform/Clock.h"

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

ManualClock::ManualClock() : mono_(std::chrono::hours(1)), wall_(std::chrono::system_clock::from_time_t(1798372800)) {}

void ManualClock::advance(double seconds) {
    auto step = std::chrono::duration_cast<Monotonic>(std::chrono::duration<double>(seconds));
    mono_ += step;
    wall_ += std::chrono::duration_cast<Wall::duration>(step);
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
