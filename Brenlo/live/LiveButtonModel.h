#pragma once

// How the top bar's Live button looks for the window's state: its symbol, its title, the colour
// of both, how strongly its capsule shows, and its help text. The button only puts these into
// GTK, so every look can be checked without a display.

#include <string>

#include "Brenlo/live/LiveCall.h"

namespace brenlo {

class LiveButtonModel {
public:
    static constexpr const char* liveTitle = "Live";
    static constexpr const char* mutedTitle = "Muted";
    static constexpr const char* sharingTitle = "Sharing";
    static constexpr const char* callHelp = "End call and close Live";
    static constexpr const char* idleHelp = "ROR-Odad 1.2";

    // The capsule behind the label: the state colour at this opacity.
    static constexpr double openCapsule = 0.13;
    static constexpr double closedCapsule = 0.055;

    enum class Colour { primary, teal, orange };

    struct Situation {
        LiveCall::Phase phase = LiveCall::Phase::idle;
        bool showLive = false;
        bool muted = false;
        bool sharing = false;
        // The label of the panel toggle's key binding, empty when it has none.
        std::string shortcut;
    };

    struct Look {
        std::string symbol;
        std::string title;
        Colour colour = Colour::primary;
        double capsule = closedCapsule;
        std::string help;
        bool operator==(const Look&) const = default;
    };

    static Look look(const Situation& situation);
    // The stylesheet's class for `colour`.
    static const char* colourClass(Colour colour);
};

}  // namespace brenlo
