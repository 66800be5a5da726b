/*
 * Each function turns its arguments into a plain value and keeps no state, so the calls need no
 * order. controls() takes one snapshot of the call and puts the typed text through canSend() and
 * tooLong(), so the send button and the length warning go by the same limit.
 */
#include "Brenlo/live/LivePanelModel.h"

#include <cstdio>

#include "Brenlo/live/LiveAPI.h"
#include "Brenlo/platform/Characters.h"

namespace brenlo {

std::string LivePanelModel::pricingPage() { return std::string(LiveAPI::documentation) + pricingPath; }

bool LivePanelModel::canSend(std::string_view text) { return !tooLong(text) && !characters::trimmed(text).empty(); }

// Exactly 400 bytes still fit. Bytes are counted, not letters, so 200 two-byte letters such as é
// already fill it.
bool LivePanelModel::tooLong(std::string_view text) { return text.size() > messageLimit; }

std::string LivePanelModel::copyText(const std::vector<LiveCaption>& captions) {
    std::string out;
    for (const LiveCaption& caption : captions) {
        // The label alone makes out non-empty, so a caption without words still gets its own line.
        if (!out.empty()) out += '\n';
        out += caption.caller ? callerLabel : modelLabel;
        out += "  ";
        out += caption.text;
    }
    return out;
}

std::string LivePanelModel::timerText(std::chrono::seconds elapsed) {
    // A negative time shows as 0:00.
    long long total = std::max<long long>(0, elapsed.count());
    // 3729 seconds give 3729 / 3600 = 1, 62 % 60 = 2 and 3729 % 60 = 9, so "1:02:09".
    long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    return text;
}

LivePanelModel::Controls LivePanelModel::controls(const Situation& s) {
    using Phase = LiveCall::Phase;
    const bool idle = s.phase == Phase::idle;
    const bool talking = s.phase == Phase::talking;
    // While a review waits, only what ends sharing, muting or the call stays.
    const bool conversing = talking && !s.review;
    Controls c;
    c.closeHelp = idle ? closeIdleHelp : closeCallHelp;

    // The pairs are {shown, enabled}.
    c.settings = {idle, true};
    // On an agent tab the switch stays visible but disabled, and its caption tells why.
    c.browserControl = {idle, idle && !s.agentTab};
    c.fast = {idle, true};
    c.timing = {idle && !s.fast, true};
    c.pricing = {idle, true};
    c.browserControlCaption = s.agentTab ? agentTabCaption : browserControlCaption;
    c.reviewCaption = s.browserControl;
    if (s.fast) c.speedCaption = s.browserControl ? fastControlCaption : fastCaption;

    c.copy = {s.captions, true};
    c.captionsTitle = idle ? lastCallTitle : liveCaptionsTitle;

    c.start = {idle, true};
    c.cancel = {s.phase == Phase::connecting, true};
    c.ending = {s.phase == Phase::closing, true};

    c.correction = {conversing && s.correctable, true};
    c.correctionText = s.editingSearch ? cancelCorrectionLink : correctLink;
    c.message = {conversing, true};
    c.placeholder = s.editingSearch ? searchPlaceholder : messagePlaceholder;
    // Blank or overlong text disables the button without hiding it.
    c.send = {conversing, canSend(s.text)};
    c.tooLong = {conversing && tooLong(s.text), true};

    c.stopSharing = {talking && s.sharing, true};
    // While conversing without sharing, video decides between this button and the voice-only note,
    // never both.
    c.share = {conversing && !s.sharing && s.video, s.canShare};
    c.shareCaption = s.canShare ? shareCaption : cannotShareCaption;
    c.voiceOnly = {conversing && !s.sharing && !s.video, true};

    c.mute = {talking, true};
    c.muteText = s.muted ? unmuteLabel : muteLabel;
    c.muteSymbol = s.muted ? "mic.slash.fill" : "mic.fill";
    c.end = {talking, true};
    return c;
}

}  // namespace brenlo
