#pragma once

// Opt-in marks for measuring how long the browser takes to show its first page. With
// BRENLO_STARTUP_MARKS set in the environment, the first time each named point is passed the
// browser writes one line "brenlo-startup <name> <µs>" to standard error, the time being
// CLOCK_MONOTONIC (g_get_monotonic_time), so that a watcher can line the points up with its own
// clock. Without the variable a mark is one test of a cached flag and writes nothing.

namespace brenlo {

void startupMark(const char* name) noexcept;

}  // namespace brenlo
