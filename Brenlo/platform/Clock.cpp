#include "Brenlo/platform/Clock.h"

#include <ctime>

namespace brenlo {

namespace {

class SystemClock final : public Clock {
public:
    Monotonic monotonic() const override { return std::chrono::steady_clock::now().time_since_epoch(); }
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
