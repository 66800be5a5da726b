#pragma once

// What the status strip and the review card of a running call show, worked out from the call's
// state without any widget: the speaker symbol and its colour, the volume as a percentage, the
// output line, the Fast row and the browser-control row. The widgets only put these into GTK, so
// all of it can be checked without a display.

#include <optional>
#include <string>

namespace brenlo {

class LiveStatusModel {
public:
    static constexpr const char* volumeName = "Reply volume";
    static constexpr const char* reconnectLabel = "Reconnect Audio";
    static constexpr const char* fastLabel = "Fast";
    static constexpr const char* priorityCaption = "Priority";
    static constexpr const char* pauseLabel = "Pause Control";
    static constexpr const char* resumeLabel = "Resume Here";
    static constexpr const char* repliesMuted = "Replies muted";
    // Replies playing through the computer's own sound output.
    static constexpr const char* playingVoice = "Playing voice · System output";

    static constexpr const char* reviewTitle = "Review action";
    static constexpr const char* denyLabel = "Deny";
    static constexpr const char* allowLabel = "Allow Once";

    // The style classes of the stylesheet that give the Live colours.
    static constexpr const char* teal = "live-mark";
    static constexpr const char* orange = "live-caution";
    static constexpr const char* secondary = "dim-label";

    // `volume` (0 to 1) as a whole percentage in the current locale's percent format.
    static std::string percent(double volume);

    // What the strip depends on.
    struct Situation {
        double volume = 1.0;
        bool playing = false;
        std::string route;
        bool fast = false;
        bool changing = false;
        bool priority = false;
        std::optional<std::string> message;
        bool requested = false;
        bool paused = false;
        // The current tab is an agent's.
        bool agentTab = false;
        bool browserControl = false;
        std::string status;
    };

    struct Strip {
        std::string speakerSymbol;
        const char* speakerColour = secondary;
        std::string percent;
        std::string output;
        bool fast = false;
        bool fastEnabled = true;
        bool progress = false;
        bool priority = false;
        std::optional<std::string> message;
        // The control button and the status label, both only with control requested.
        bool control = false;
        bool controlEnabled = false;
        std::string controlText;
        std::string statusText;
        std::string statusSymbol;
        const char* statusColour = teal;
    };

    static Strip strip(const Situation& situation);
};

}  // namespace brenlo
