#pragma once

// What the stand-in password manager (lockwyn-standin) and the tests that drive it agree on:
// where it finds its scenario and writes its log, and the exit statuses it uses for a request
// that breaks the wire format.

namespace brenlo::testing::standin {

// Below $HOME: the folder with "scenario.json" (what to do) and "log.jsonl" (one JSON object a
// line: each request received, each SIGTERM).
inline constexpr const char* stateFolder = ".lockwyn-standin";
inline constexpr const char* scenarioFile = "scenario.json";
inline constexpr const char* logFile = "log.jsonl";

// Exit statuses of its own.
inline constexpr int wrongArguments = 64;
inline constexpr int trailingNewline = 65;
inline constexpr int unescapedSlash = 66;
inline constexpr int notCompact = 67;
inline constexpr int notARequest = 68;
inline constexpr int unreadableInput = 69;

}  // namespace brenlo::testing::standin
