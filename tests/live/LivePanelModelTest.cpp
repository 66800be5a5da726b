/*
 * Checks the static functions of LivePanelModel that decide what the Live panel shows, without
 * creating a widget or a call. Message limits, copied captions and timer texts are compared with
 * fixed inputs. For the controls, a test fills in a Situation, passes it to Model::controls and
 * reads the returned Controls. One test goes through which controls show in each phase, and
 * another covers which are enabled and what their texts say.
 */
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/LivePanelModel.h"

using namespace brenlo;
using Model = LivePanelModel;
using Phase = LiveCall::Phase;

namespace {

TEST(LivePanelModel, AMessageGoesWithinFourHundredBytesAsTypedAndNotBlank) {
    // The two results aren't opposites: empty or blank text can't be sent, yet gives no warning,
    // so both are false.
    struct Case {
        std::string text;
        bool send;
        bool warn;
    };
    // Three bytes in UTF-8, so 134 of them pass the limit at 402 bytes while a count of characters
    // would still allow them.
    std::string threeBytes = "€";  // U+20AC
    std::string of134;
    for (int i = 0; i < 134; ++i) of134 += threeBytes;
    const std::vector<Case> cases = {
        {std::string(400, 'a'), true, false},
        {std::string(401, 'a'), false, true},
        {of134, false, true},  // 134 characters, 402 bytes
        {"", false, false},
        {" \t\n\r  ", false, false},
        {"\u00a0\u2028\u3000", false, false},  // no-break space, line separator, ideographic space
        {"  hi  ", true, false},
        // The blanks around a message count toward the limit.
        {" " + std::string(399, 'a') + " ", false, true},
        {" " + std::string(398, 'a') + " ", true, false},
    };
    // The limit is inclusive and applies before any trimming: 1 + 398 + 1 = 400 bytes may go, 1 +
    // 399 + 1 = 401 may not.
    for (const Case& c : cases) {
        EXPECT_EQ(Model::canSend(c.text), c.send) << c.text.size() << " bytes";
        EXPECT_EQ(Model::tooLong(c.text), c.warn) << c.text.size() << " bytes";
    }
}

TEST(LivePanelModel, CopiedCaptionsAreOneLinePerCaptionWithoutAFinalLineFeed) {
    EXPECT_EQ(Model::copyText({}), "");
    EXPECT_EQ(Model::copyText({{"a", true, 0, 10, "hello there"}}), "You  hello there");
    // The second field tells who spoke: true gives "You", false the assistant's name. Two spaces
    // follow the name, and a line feed stands only between captions.
    EXPECT_EQ(Model::copyText({{"a", true, 0, 10, "What is this?"}, {"b", false, 20, 30, "A page about cats."}}),
              "You  What is this?\nROR-Odad  A page about cats.");
    // Texts are copied unchanged, line breaks of a typed message included.
    EXPECT_EQ(Model::copyText({{"a", true, 0, 0, "\ntyped\n"}}), "You  \ntyped\n");
}

TEST(LivePanelModel, TheTimerShowsMinutesAndSecondsThenHours) {
    using std::chrono::seconds;
    EXPECT_EQ(Model::timerText(seconds(0)), "0:00");
    EXPECT_EQ(Model::timerText(seconds(7)), "0:07");
    // 247 = 4 × 60 + 7. Below an hour the minutes aren't padded; from 3600 seconds on they take
    // two digits, so 3729 = 3600 + 2 × 60 + 9 gives 1:02:09.
    EXPECT_EQ(Model::timerText(seconds(247)), "4:07");
    EXPECT_EQ(Model::timerText(seconds(3599)), "59:59");
    EXPECT_EQ(Model::timerText(seconds(3600)), "1:00:00");
    EXPECT_EQ(Model::timerText(seconds(3729)), "1:02:09");
    EXPECT_EQ(Model::timerText(seconds(-3)), "0:00") << "a clock set back shows no negative time";
}

// The controls by phase, review, sharing and video: which show, which are enabled.
TEST(LivePanelModel, TheControlTableFollowsThePhase) {
    struct Row {
        const char* what;
        Model::Situation situation;
        // The controls that show, by name; every other one is hidden.
        std::vector<std::string> shown;
    };
    auto at = [](Phase phase) {
        Model::Situation s;
        s.phase = phase;
        return s;
    };
    // Takes the situation by value, so a row's change stays in that row and the shared talking
    // situation keeps its defaults.
    auto with = [](Model::Situation s, auto change) {
        change(s);
        return s;
    };
    const Model::Situation talking = at(Phase::talking);
    // A pending review outranks the flags set with it: video and correctable would otherwise bring
    // up share and correction, and the message row goes too. Stopping a running share stays
    // possible, as do muting and ending.
    const std::vector<Row> rows = {
        {"idle", at(Phase::idle), {"settings", "browserControl", "fast", "timing", "pricing", "start"}},
        {"idle in fast mode",
         with(at(Phase::idle), [](auto& s) { s.fast = true; }),
         {"settings", "browserControl", "fast", "pricing", "start"}},
        {"idle after a call",
         with(at(Phase::idle), [](auto& s) { s.captions = true; }),
         {"settings", "browserControl", "fast", "timing", "pricing", "copy", "start"}},
        {"connecting", at(Phase::connecting), {"cancel"}},
        {"closing", with(at(Phase::closing), [](auto& s) { s.captions = true; }), {"copy", "ending"}},
        {"talking, voice only", talking, {"message", "send", "voiceOnly", "mute", "end"}},
        {"talking with video",
         with(talking, [](auto& s) { s.video = true; }),
         {"message", "send", "share", "mute", "end"}},
        {"talking, sharing",
         with(talking, [](auto& s) { s.video = s.sharing = true; }),
         {"message", "send", "stopSharing", "mute", "end"}},
        {"talking on a results page",
         with(talking, [](auto& s) { s.correctable = true; }),
         {"correction", "message", "send", "voiceOnly", "mute", "end"}},
        {"talking, too long",
         with(talking, [](auto& s) { s.text = std::string(401, 'x'); }),
         {"message", "send", "tooLong", "voiceOnly", "mute", "end"}},
        {"review pending",
         with(talking, [](auto& s) { s.review = s.video = s.correctable = s.captions = true; }),
         {"copy", "mute", "end"}},
        {"review pending while sharing",
         with(talking, [](auto& s) { s.review = s.video = s.sharing = true; }),
         {"stopSharing", "mute", "end"}},
    };
    for (const Row& row : rows) {
        Model::Controls c = Model::controls(row.situation);
        // The order matters, because the names collected from this list are compared with each row
        // as a sequence. A control left out here would go unchecked, even when it shows wrongly.
        const std::vector<std::pair<std::string, Model::Control>> all = {
            {"settings", c.settings}, {"browserControl", c.browserControl},
            {"fast", c.fast},         {"timing", c.timing},
            {"pricing", c.pricing},   {"copy", c.copy},
            {"start", c.start},       {"cancel", c.cancel},
            {"ending", c.ending},     {"correction", c.correction},
            {"message", c.message},   {"send", c.send},
            {"tooLong", c.tooLong},   {"stopSharing", c.stopSharing},
            {"share", c.share},       {"voiceOnly", c.voiceOnly},
            {"mute", c.mute},         {"end", c.end},
        };
        std::vector<std::string> shown;
        for (const auto& [name, control] : all)
            if (control.shown) shown.push_back(name);
        EXPECT_EQ(shown, row.shown) << row.what;
        // These two texts depend on idle or not idle alone, so connecting and closing count as a
        // call just as talking does.
        EXPECT_EQ(c.closeHelp, row.situation.phase == Phase::idle ? "Close Live" : "End call and close") << row.what;
        EXPECT_EQ(c.captionsTitle, row.situation.phase == Phase::idle ? "Last call" : "Live captions") << row.what;
    }
}

TEST(LivePanelModel, EnabledStatesAndTextsFollowTheirConditions) {
    Model::Situation idle;
    EXPECT_TRUE(Model::controls(idle).browserControl.enabled);
    idle.agentTab = true;
    // Controls is computed from the situation at the time of the call, so it has to be fetched
    // again after each change.
    Model::Controls c = Model::controls(idle);
    EXPECT_FALSE(c.browserControl.enabled) << "an agent tab is never controlled";
    EXPECT_EQ(c.browserControlCaption, Model::agentTabCaption);
    EXPECT_FALSE(c.reviewCaption);
    idle.agentTab = false;
    idle.browserControl = true;
    c = Model::controls(idle);
    EXPECT_EQ(c.browserControlCaption, Model::browserControlCaption);
    EXPECT_TRUE(c.reviewCaption);
    EXPECT_EQ(c.speedCaption, "");
    // Two flags choose the speed caption: empty without fast mode, one text for fast mode with
    // Browser Control and another for fast mode alone.
    idle.fast = true;
    EXPECT_EQ(Model::controls(idle).speedCaption, Model::fastControlCaption);
    idle.browserControl = false;
    EXPECT_EQ(Model::controls(idle).speedCaption, Model::fastCaption);

    Model::Situation talking;
    talking.phase = Phase::talking;
    talking.video = true;
    c = Model::controls(talking);
    EXPECT_FALSE(c.send.enabled) << "nothing typed";
    // Video is what makes the share control show; enabling it also takes canShare. Until then its
    // caption says why it can't be used.
    EXPECT_FALSE(c.share.enabled);
    EXPECT_EQ(c.shareCaption, Model::cannotShareCaption);
    EXPECT_EQ(c.muteText, "Mute Mic");
    EXPECT_EQ(c.muteSymbol, "mic.fill");
    EXPECT_EQ(c.correctionText, Model::correctLink);
    EXPECT_EQ(c.placeholder, Model::messagePlaceholder);
    talking.text = "hello";
    talking.canShare = true;
    talking.muted = true;
    // Switches both the link's text and the field's placeholder. Correctable isn't set here, so
    // the texts are filled in even while the link itself is hidden.
    talking.editingSearch = true;
    c = Model::controls(talking);
    EXPECT_TRUE(c.send.enabled);
    EXPECT_TRUE(c.share.enabled);
    EXPECT_EQ(c.shareCaption, Model::shareCaption);
    EXPECT_EQ(c.muteText, "Unmute Mic");
    EXPECT_EQ(c.muteSymbol, "mic.slash.fill");
    EXPECT_EQ(c.correctionText, Model::cancelCorrectionLink);
    EXPECT_EQ(c.placeholder, Model::searchPlaceholder);
    // Being enabled says nothing about being shown: stopSharing is enabled here although nothing
    // is shared, a case in which the table above hides it.
    for (const Model::Control& always : {c.mute, c.end, c.message, c.stopSharing}) EXPECT_TRUE(always.enabled);
}

TEST(LivePanelModel, ThePricingPageIsOnTheProvidersDocumentationSite) {
    // Compares the whole address, fragment included, since that part picks the section the page
    // opens at.
    EXPECT_EQ(Model::pricingPage(), "https://platform.openai.com/api/docs/pricing#live-session-duration");
}

}  // namespace
