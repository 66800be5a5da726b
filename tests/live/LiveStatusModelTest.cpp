/*
 * Checks the two pure functions that turn a call's state into what the user sees:
 * LiveStatusModel::strip for the status strip and LiveButtonModel::look for the Live button. The
 * cases fill a Situation, mostly from tables, and compare the returned symbols, colours and texts,
 * with no window or call involved. Percentages depend on ICU's default locale, so tests that
 * compare them hold an InLocale for as long as the text is being made.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "Brenlo/live/LiveButtonModel.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LiveStatusModel.h"

using namespace brenlo;
using Model = LiveStatusModel;
using Phase = LiveCall::Phase;

namespace {

// Runs with ICU's default locale set to `name`, and puts the old one back.
class InLocale {
public:
    // The old locale is copied in the initialiser, before the body replaces the default. That
    // default belongs to the whole process, so other tests would see a change left behind.
    explicit InLocale(const char* name) : before_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    // Running in the destructor puts the locale back even when a failed ASSERT leaves the scope
    // early.
    ~InLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(before_, status);
    }

private:
    icu::Locale before_;
};

TEST(LiveStatusModel, TheSpeakerAndTheOutputLineFollowVolumeAndPlayback) {
    // Fixed so that the percent texts below do not depend on the machine's language.
    InLocale english("en_US");
    struct Case {
        double volume;
        bool playing;
        std::string route;
        std::string symbol;
        const char* colour;
        std::string percent;
        std::string output;
    };
    // Volume is decided first, then playback, then the route. Exactly zero counts as muted: 0.004
    // is also written "0%", yet it keeps the loud speaker symbol and the playing text. The colour
    // follows playback alone, so a muted speaker is still teal while audio runs. 0.555 is 55.5
    // percent and rounds to 56.
    const std::vector<Case> cases = {
        // Silent replies say so whatever plays and wherever it would play.
        {0, false, LiveCall::systemOutput, "speaker.slash.fill", Model::secondary, "0%", Model::repliesMuted},
        {0, true, LiveCall::systemOutput, "speaker.slash.fill", Model::teal, "0%", Model::repliesMuted},
        {0, false, LiveCall::unavailableOutput, "speaker.slash.fill", Model::secondary, "0%", Model::repliesMuted},
        // Nothing playing: the route as the page bridge names it.
        {1, false, LiveCall::systemOutput, "speaker.wave.1", Model::secondary, "100%", LiveCall::systemOutput},
        {0.5, false, LiveCall::webKitOutput, "speaker.wave.1", Model::secondary, "50%", LiveCall::webKitOutput},
        {0.25, false, LiveCall::switchingOutput, "speaker.wave.1", Model::secondary, "25%", LiveCall::switchingOutput},
        {0.8, false, LiveCall::unavailableOutput, "speaker.wave.1", Model::secondary, "80%",
         LiveCall::unavailableOutput},
        // Playing: through the computer's own output.
        {1, true, LiveCall::systemOutput, "speaker.wave.3.fill", Model::teal, "100%", Model::playingVoice},
        {0.004, true, LiveCall::systemOutput, "speaker.wave.3.fill", Model::teal, "0%", Model::playingVoice},
        {0.555, true, LiveCall::systemOutput, "speaker.wave.3.fill", Model::teal, "56%", Model::playingVoice},
    };
    for (const Case& c : cases) {
        // Fields not set here keep their defaults, so a case depends on the three values it names.
        Model::Situation s;
        s.volume = c.volume;
        s.playing = c.playing;
        s.route = c.route;
        const Model::Strip strip = Model::strip(s);
        SCOPED_TRACE(testing::Message() << c.volume << (c.playing ? " playing " : " quiet ") << c.route);
        EXPECT_EQ(strip.speakerSymbol, c.symbol);
        // Colours are C strings; EXPECT_EQ would compare their addresses instead of their text.
        EXPECT_STREQ(strip.speakerColour, c.colour);
        EXPECT_EQ(strip.percent, c.percent);
        EXPECT_EQ(strip.output, c.output);
    }
}

TEST(LiveStatusModel, ThePercentageIsTheCurrentLocalesWithoutDecimals) {
    struct Case {
        const char* locale;
        double volume;
        std::string text;
    };
    // The locale decides more than the digits: German puts a no-break space before the sign, and
    // Turkish puts the sign first. 0.333 is 33.3 percent and loses its decimal.
    const std::vector<Case> cases = {
        {"en_US", 1.0, "100%"},
        {"en_US", 0.333, "33%"},
        {"de_DE", 0.5, "50\u00a0%"},
        {"tr_TR", 0.4, "%40"},
    };
    for (const Case& c : cases) {
        // Lives for one pass of the loop, so the next case starts from the original locale again.
        InLocale locale(c.locale);
        EXPECT_EQ(Model::percent(c.volume), c.text) << c.locale << " " << c.volume;
    }
}

TEST(LiveStatusModel, TheFastRowFollowsTheCallsSpeed) {
    struct Case {
        bool fast, changing, priority;
        std::optional<std::string> message;
    };
    // The message is independent of the other flags: the fourth case shows one while a new change
    // is already under way, and the last shows one with everything else off.
    const std::vector<Case> cases = {
        {false, false, false, std::nullopt},
        {true, false, true, std::nullopt},
        {false, true, false, std::nullopt},
        {true, true, false, std::string(LiveSpeed::unconfirmedMessage)},
        {false, false, false, std::string(LiveSpeed::paceFailedMessage)},
    };
    for (const Case& c : cases) {
        Model::Situation s;
        s.fast = c.fast;
        s.changing = c.changing;
        s.priority = c.priority;
        s.message = c.message;
        const Model::Strip strip = Model::strip(s);
        SCOPED_TRACE(testing::Message() << c.fast << c.changing << c.priority);
        EXPECT_EQ(strip.fast, c.fast);
        EXPECT_EQ(strip.fastEnabled, !c.changing) << "no switching while a change is under way";
        EXPECT_EQ(strip.progress, c.changing);
        EXPECT_EQ(strip.priority, c.priority);
        EXPECT_EQ(strip.message, c.message);
    }
}

// The control button and the status label, for requested × paused × agent tab × the option.
TEST(LiveStatusModel, TheControlRowFollowsRequestPauseTabAndOption) {
    // The loops cover 16 combinations. Half of them have no control requested and must come out
    // empty whatever the other three flags say.
    for (bool requested : {false, true})
        for (bool paused : {false, true})
            for (bool agentTab : {false, true})
                for (bool option : {false, true}) {
                    Model::Situation s;
                    s.requested = requested;
                    s.paused = paused;
                    s.agentTab = agentTab;
                    s.browserControl = option;
                    // The model must pass this text on unchanged; it does not derive the status
                    // from `paused` itself.
                    s.status = paused ? LiveControl::pausedStatus : "Controlling example.com";
                    const Model::Strip strip = Model::strip(s);
                    SCOPED_TRACE(testing::Message() << "requested " << requested << " paused " << paused << " agent "
                                                    << agentTab << " option " << option);
                    EXPECT_EQ(strip.control, requested);
                    // A status is set even in these cases, so the empty text shows that the row is
                    // suppressed and not merely left without input.
                    if (!requested) {
                        EXPECT_EQ(strip.controlText, "");
                        EXPECT_EQ(strip.statusText, "");
                        continue;
                    }
                    EXPECT_EQ(strip.controlText, paused ? Model::resumeLabel : Model::pauseLabel);
                    // Pausing is always possible; resuming only here on a personal tab with the option on.
                    EXPECT_EQ(strip.controlEnabled, !paused || (!agentTab && option));
                    EXPECT_EQ(strip.statusText, s.status);
                    EXPECT_EQ(strip.statusSymbol, paused ? "pause.circle" : "cursorarrow.rays");
                    EXPECT_STREQ(strip.statusColour, paused ? Model::secondary : Model::teal);
                }
}

TEST(LiveButtonModel, EachLookOfTheButton) {
    using Button = LiveButtonModel;
    using Colour = Button::Colour;
    const std::string key = "Shift+Ctrl+G";
    // Two blanks separate the help from the key, and the text is built here the way the model is
    // expected to build it.
    const std::string idleHelp = std::string(Button::idleHelp) + "  " + key;
    struct Case {
        const char* what;
        Phase phase;
        bool showLive, muted, sharing;
        Button::Look look;
    };
    // Each part of the look has its own source. The symbol follows the muted flag even when idle,
    // the capsule follows the open panel, and the help follows whether the phase is idle. In a
    // call the title prefers Sharing over Muted over Live, and the colour is orange; when idle it
    // is teal or primary, depending on the panel.
    const std::vector<Case> cases = {
        {"idle, panel hidden", Phase::idle, false, false, false,
         {"waveform", "Live", Colour::primary, Button::closedCapsule, idleHelp}},
        {"idle, panel open", Phase::idle, true, false, false,
         {"waveform", "Live", Colour::teal, Button::openCapsule, idleHelp}},
        // The help changes as soon as a start leaves idle.
        {"connecting", Phase::connecting, true, false, false,
         {"waveform", "Live", Colour::orange, Button::openCapsule, Button::callHelp}},
        {"talking", Phase::talking, true, false, false,
         {"waveform", "Live", Colour::orange, Button::openCapsule, Button::callHelp}},
        {"talking, muted", Phase::talking, true, true, false,
         {"mic.slash.fill", "Muted", Colour::orange, Button::openCapsule, Button::callHelp}},
        {"talking, muted and sharing", Phase::talking, true, true, true,
         {"mic.slash.fill", "Sharing", Colour::orange, Button::openCapsule, Button::callHelp}},
        {"talking, sharing", Phase::talking, true, false, true,
         {"waveform", "Sharing", Colour::orange, Button::openCapsule, Button::callHelp}},
        // The panel closed during a call: the call still closes for a while.
        {"closing after the panel closed", Phase::closing, false, false, false,
         {"waveform", "Live", Colour::orange, Button::closedCapsule, Button::callHelp}},
        {"closing, muted", Phase::closing, false, true, false,
         {"mic.slash.fill", "Muted", Colour::orange, Button::closedCapsule, Button::callHelp}},
        // Muted is a call's state; a muted flag left over while idle names nothing.
        {"idle, muted flag", Phase::idle, false, true, false,
         {"mic.slash.fill", "Live", Colour::primary, Button::closedCapsule, idleHelp}},
    };
    for (const Case& c : cases) {
        // Filled by position, so the order here must match the declaration of Situation: phase,
        // panel, muted, sharing, key.
        Button::Situation s{c.phase, c.showLive, c.muted, c.sharing, key};
        EXPECT_EQ(Button::look(s), c.look) << c.what;
    }
    // With an empty key the two separating blanks must go as well, or the tooltip would end in
    // spaces.
    Button::Situation unbound{Phase::idle, false, false, false, ""};
    EXPECT_EQ(Button::look(unbound).help, Button::idleHelp) << "no binding, no blanks";
}

}  // namespace
