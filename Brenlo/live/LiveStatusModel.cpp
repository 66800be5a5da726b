/*
 * Works out what the strip shows from one snapshot of the call. The result depends on that
 * snapshot and, for the percentage, on the default locale, so it needs no earlier call or stored
 * state.
 */
#include "Brenlo/live/LiveStatusModel.h"

#include <cmath>
#include <memory>

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

namespace brenlo {

std::string LiveStatusModel::percent(double volume) {
    if (std::isnan(volume)) volume = 0;
    // A volume of 1.4 reads as 100 percent, not 140.
    volume = std::fmin(std::fmax(volume, 0.0), 1.0);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createPercentInstance(icu::Locale::getDefault(), status));
    // Without a formatter the number is rounded and gets a plain sign: 0.256 gives "26%".
    if (U_FAILURE(status) || !format) return std::to_string(static_cast<int>(std::lround(volume * 100))) + "%";
    format->setMaximumFractionDigits(0);
    icu::UnicodeString text;
    format->format(volume, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

LiveStatusModel::Strip LiveStatusModel::strip(const Situation& s) {
    Strip strip;
    // NaN fails the comparison with 0, so it needs its own test to count as muted.
    bool silent = s.volume <= 0 || std::isnan(s.volume);
    if (silent)
        strip.speakerSymbol = "speaker.slash.fill";
    else
        strip.speakerSymbol = s.playing ? "speaker.wave.3.fill" : "speaker.wave.1";
    strip.speakerColour = s.playing ? teal : secondary;
    strip.percent = percent(s.volume);
    if (silent)
        strip.output = repliesMuted;
    else
        strip.output = s.playing ? std::string(playingVoice) : s.route;

    strip.fast = s.fast;
    // Only the switch is locked; a spoken command can still replace the pending change.
    strip.fastEnabled = !s.changing;
    strip.progress = s.changing;
    strip.priority = s.priority;
    strip.message = s.message;

    strip.control = s.requested;
    // Otherwise these fields keep their defaults, and refresh hides the button and the status row.
    if (s.requested) {
        strip.controlText = s.paused ? resumeLabel : pauseLabel;
        // Control comes back only on a personal tab, and only while the option allows it.
        strip.controlEnabled = !s.paused || (!s.agentTab && s.browserControl);
        strip.statusText = s.status;
        strip.statusSymbol = s.paused ? "pause.circle" : "cursorarrow.rays";
        strip.statusColour = s.paused ? secondary : teal;
    }
    return strip;
}

}  // namespace brenlo
