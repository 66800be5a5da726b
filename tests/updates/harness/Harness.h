#pragma once

// What the installer's tests and their harness program (tests/updates/harness) agree on.

#include <chrono>

namespace brenlo::testing::harness {

inline constexpr const char* browserArgument = "--harness-browser";
// After printing, keep running as a browser that never quits.
inline constexpr const char* stayArgument = "--stay";
inline constexpr const char* preparedText = "prepared";
// The browser updating itself through its update sheet, from the stand-in service.
inline constexpr const char* sheetArgument = "--harness-sheet";

// In the harness's HOME.
inline constexpr const char* logFile = "harness.log";
inline constexpr const char* scenarioFile = "harness-scenario.json";

inline constexpr const char* crashScenario = "crash";
inline constexpr const char* hangScenario = "hang";
inline constexpr const char* blockScenario = "block";

// The worker's waits, shortened. The browser updating through its sheet tries to dismiss it
// before it quits, which takes a moment under load.
inline constexpr std::chrono::milliseconds quitLimit{8000};
inline constexpr std::chrono::milliseconds launchLimit{6000};
inline constexpr unsigned lifetimeSeconds = 60;

}  // namespace brenlo::testing::harness
