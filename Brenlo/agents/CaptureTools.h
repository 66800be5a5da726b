#pragma once

// The agent tools that answer with an image: browser_screenshot of an agent tab the agent has
// open, and browser_capture of an address in a temporary agent tab, after up to 12 steps on its
// page. Both wait until the page has loaded and shows, run the steps, wait for an optional text
// and delay, make sure the document stayed the same meanwhile, and hand the view to Screenshot.
// The dispatcher holds the tab's busy flag throughout and, for a capture, closes the temporary
// tab and brings back the one that was current before.

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/Task.h"

namespace brenlo {

class Dispatcher;

struct CaptureTools {
    static constexpr const char* focusMessage =
        "Use browser_focus to select the agent tab and keep it visible during capture.";
    static constexpr const char* notReadyMessage = "Timed out waiting for the page to load and become visible.";
    static constexpr const char* sequenceTimedOutMessage = "Capture sequence timed out.";
    static constexpr const char* siteChangedMessage = "The site changed. Inspect it before performing more actions.";
    static constexpr const char* documentChangedMessage = "The document changed.";
    static constexpr const char* changedDuringDelayMessage = "Page changed during the screenshot delay. Try again.";
    static constexpr const char* changedWhileCapturingMessage = "Page changed while capturing. Try again.";
    // A failure inside step i reads: this, i, ": " and the step's own failure.
    static constexpr const char* actionPrefix = "Action ";

    // The whole of one screenshot; one wait for the page; one step's waits.
    static constexpr std::chrono::seconds overallLimit{20};
    static constexpr std::chrono::seconds readyLimit{10};
    static constexpr std::chrono::seconds stepLimit{10};
    static constexpr unsigned visibilityPollMs = 25;
    static constexpr unsigned stepPauseMs = 75;
    static constexpr unsigned delaySliceMs = 100;

    // browser_screenshot: the image of the named agent tab, the selected tab of its window.
    static Task<nlohmann::json> screenshot(Dispatcher& call);
    // browser_capture, once the dispatcher has opened its temporary tab: the steps of "actions",
    // then the image.
    static Task<nlohmann::json> capture(Dispatcher& call);
};

}  // namespace brenlo
