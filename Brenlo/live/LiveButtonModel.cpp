/*
 * Chooses the button's look from the situation alone, without any state.
 */
#include "Brenlo/live/LiveButtonModel.h"

namespace brenlo {

LiveButtonModel::Look LiveButtonModel::look(const Situation& s) {
    bool calling = s.phase != LiveCall::Phase::idle;
    Look look;
    // A call outranks an open panel.
    look.colour = calling ? Colour::orange : s.showLive ? Colour::teal : Colour::primary;
    look.symbol = s.muted ? "mic.slash.fill" : "waveform";
    // Sharing hides "Muted", which shows only during a call; an idle muted situation is titled
    // "Live" yet has the slashed symbol.
    look.title = s.sharing ? sharingTitle : calling && s.muted ? mutedTitle : liveTitle;
    look.capsule = s.showLive ? openCapsule : closedCapsule;
    look.help = calling ? std::string(callHelp) : s.shortcut.empty() ? std::string(idleHelp)
                                                                     : std::string(idleHelp) + "  " + s.shortcut;
    return look;
}

const char* LiveButtonModel::colourClass(Colour colour) {
    switch (colour) {
        case Colour::teal:
            return "live-teal";
        case Colour::orange:
            return "live-orange";
        case Colour::primary:
            break;
    }
    // Primary is also the fallback for a value outside the enum.
    return "live-primary";
}

}  // namespace brenlo
