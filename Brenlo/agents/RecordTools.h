#pragma once

// The agent tools that record an agent tab: start a recording of the selected agent tab, read
// the recorder's state, and stop it and wait for its file. The runs of their rows in the
// dispatcher's table; the recording itself is the session's recorder.

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class Dispatcher;

struct RecordTools {
    static constexpr const char* focusFirstMessage = "Use browser_focus before recording or taking a screenshot.";
    static constexpr int defaultSeconds = 60;

    // browser_record_start: the recorder's status once a recording of the tab has begun; the
    // caller then owns the recording.
    static Task<nlohmann::json> start(Dispatcher& call);
    // browser_record_status: the recorder's status.
    static Task<nlohmann::json> status(Dispatcher& call);
    // browser_record_stop: the status once the movie is written (or given up within the
    // recorder's guard).
    static Task<nlohmann::json> stop(Dispatcher& call);
};

}  // namespace brenlo
