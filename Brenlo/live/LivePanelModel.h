#pragma once

// What the Live panel shows, worked out from the call's state without any widget: which controls
// show and which are enabled in each phase, the texts that depend on the state, whether a typed
// message may go, the captions as copied text and the call timer's text. The panel only puts
// these into widgets, so all of it can be checked without a display.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveCaption.h"

namespace brenlo {

class LivePanelModel {
public:
    static constexpr const char* title = "ROR-Odad 1.2";
    static constexpr const char* closeIdleHelp = "Close Live";
    static constexpr const char* closeCallHelp = "End call and close";

    static constexpr const char* introTitle = "Talk while you browse";
    static constexpr const char* introText =
        "Your microphone goes to OpenAI during a call. You can share one visible tab separately.";
    static constexpr const char* settingsLink = "Live Settings…";
    static constexpr const char* browserControlLabel = "Browser Control";
    static constexpr const char* agentTabCaption = "Choose a personal tab first.";
    static constexpr const char* browserControlCaption =
        "Allow navigation, clicks and form edits on calls until you turn this off. OpenAI receives site names and "
        "control labels. GPT-6 Luna tool usage costs extra.";
    static constexpr const char* reviewCaption = "Review sensitive clicks and submissions here.";
    static constexpr const char* fastLabel = "ROR-Odad Fast";
    static constexpr const char* fastControlCaption = "Simple English commands can run locally after a pause.";
    static constexpr const char* fastCaption = "Brisk speech and earlier replies.";
    static constexpr const char* timingTitle = "Reply timing";
    static constexpr const char* timingNames[] = {"Patient", "Balanced", "Quick"};
    static constexpr const char* timingValues[] = {"low", "medium", "high"};
    static constexpr const char* billingTitle = "Billed to your OpenAI project";
    static constexpr const char* billingText =
        "API rates apply from setup, including time on mute. ChatGPT subscriptions don’t cover these calls.";
    static constexpr const char* pricingLink = "View API pricing";
    // On the provider's documentation site (LiveAPI::documentation).
    static constexpr const char* pricingPath = "/api/docs/pricing#live-session-duration";
    static std::string pricingPage();

    static constexpr const char* mutedHint = "Microphone muted";
    static constexpr const char* listeningHint = "Listening…";
    static constexpr const char* askHint = "Ask a question, or share a tab and ask about what’s on the page.";
    static constexpr const char* liveCaptionsTitle = "Live captions";
    static constexpr const char* lastCallTitle = "Last call";
    static constexpr const char* copyHelp = "Copy captions";
    static constexpr const char* callerLabel = "You";
    static constexpr const char* modelLabel = "ROR-Odad";

    static constexpr const char* startLabel = "Start Voice Call";
    static constexpr const char* connectingLabel = "Connecting…";
    static constexpr const char* cancelLabel = "Cancel";
    static constexpr const char* endingLabel = "Ending call…";
    static constexpr const char* correctLink = "Correct YouTube search…";
    static constexpr const char* cancelCorrectionLink = "Cancel correction";
    static constexpr const char* messagePlaceholder = "Type a message…";
    static constexpr const char* searchPlaceholder = "Exact YouTube search";
    static constexpr const char* sendHelp = "Send to ROR-Odad";
    static constexpr const char* tooLongWarning = "Shorten the message to send it.";
    static constexpr const char* stopSharingLabel = "Stop Sharing";
    static constexpr const char* shareLabel = "Share This Tab";
    static constexpr const char* shareCaption = "Sends visible page images to OpenAI. Hide sensitive details first.";
    static constexpr const char* cannotShareCaption = "Open a personal HTTPS tab to share its view.";
    static constexpr const char* voiceOnlyCaption = "Voice only · Video unavailable";
    static constexpr const char* muteLabel = "Mute Mic";
    static constexpr const char* unmuteLabel = "Unmute Mic";
    static constexpr const char* endLabel = "End Call";

    // The longest typed message, in bytes of UTF-8.
    static constexpr size_t messageLimit = 400;

    // A typed message may go: something but blanks and line breaks is in it, and the text as
    // typed, blanks included, fits the limit.
    static bool canSend(std::string_view text);
    // The text as typed is over the limit, which the panel says.
    static bool tooLong(std::string_view text);

    // The captions as one text: a line per caption of its speaker, two blanks and its words,
    // joined by line feeds with none after the last.
    static std::string copyText(const std::vector<LiveCaption>& captions);

    // The call timer: minutes and seconds ("4:07"), with hours in front after an hour ("1:02:09").
    static std::string timerText(std::chrono::seconds elapsed);

    // What the controls depend on.
    struct Situation {
        LiveCall::Phase phase = LiveCall::Phase::idle;
        // A sensitive action waits for the user's answer.
        bool review = false;
        // A tab is shared now.
        bool sharing = false;
        // The call can take tab video.
        bool video = false;
        // The current tab can be shared.
        bool canShare = false;
        // The correction link's own condition: control requested and not paused, and the current
        // tab shows a results page of the video site.
        bool correctable = false;
        bool editingSearch = false;
        bool muted = false;
        bool captions = false;
        std::string text;
        bool fast = false;
        bool browserControl = false;
        bool agentTab = false;
    };

    struct Control {
        bool shown = false;
        bool enabled = false;
        bool operator==(const Control&) const = default;
    };

    struct Controls {
        std::string closeHelp;
        Control settings, browserControl, fast, timing, pricing;
        Control copy;
        Control start, cancel, ending;
        Control correction, message, send, tooLong;
        Control stopSharing, share, voiceOnly;
        Control mute, end;
        // The texts that follow the state.
        std::string captionsTitle;
        std::string browserControlCaption;
        bool reviewCaption = false;
        std::string speedCaption;
        std::string correctionText;
        std::string placeholder;
        std::string shareCaption;
        std::string muteText;
        std::string muteSymbol;
    };

    static Controls controls(const Situation& situation);
};

}  // namespace brenlo
