// What the Live settings pane shows of a key listing, and the volume's percentage, without a
// display: the state the pane and its listing task share, driven as a listing's answer would.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSettingsState.h"

using namespace brenlo;
using State = LiveSettingsState;
using Row = LiveSettingsState::KeyRow;

namespace {

// The last member marks a device key. The listing filters by it, not by the prefix of the
// identifier.
const LiveKeyChoice deviceA{"dev-aaaaaaa1", "Work key", true};
const LiveKeyChoice deviceB{"dev-bbbbbbb2", "Home key", true};
const LiveKeyChoice serverC{"srv-ccccccc3", "Team key", false};
const std::string noMatch = "No matching OpenAI keys in this source.";

TEST(LiveSettingsStateTest, TheSavedKeyPickerOffersNoneThenAnUnlistedSelectionThenTheListedKeys) {
    // A row pairs the title shown with the identifier it selects; the empty identifier of the
    // first row means no key.
    struct Case {
        const char* name;
        std::string selected;
        std::vector<LiveKeyChoice> choices;
        std::vector<Row> rows;
    };
    // The order is fixed: the empty choice, then a selection missing from the list, then the
    // listed keys in their given order. An unlisted selection is cut to six characters, so
    // "key-0123456789" gives "key-01". In the grapheme case the flag, the family, the accented e,
    // x, y and z make six, and "12" is dropped.
    const std::vector<Case> cases{
        {"nothing chosen, nothing listed", "", {}, {{"Choose a key", ""}}},
        {"a listed selection shows once", deviceA.id, {deviceA, deviceB},
         {{"Choose a key", ""}, {"Work key", deviceA.id}, {"Home key", deviceB.id}}},
        {"an unlisted selection shows its first six characters", "key-0123456789", {deviceA},
         {{"Choose a key", ""}, {"Selected key · key-01", "key-0123456789"}, {"Work key", deviceA.id}}},
        {"a shorter identifier shows whole", "k9", {}, {{"Choose a key", ""}, {"Selected key · k9", "k9"}}},
        // Characters as a reader counts them: a flag and a family are one each.
        {"characters are grapheme clusters", "🇩🇪👨‍👩‍👧e\u0301xyz12", {},
         {{"Choose a key", ""}, {"Selected key · 🇩🇪👨‍👩‍👧e\u0301xyz", "🇩🇪👨‍👩‍👧e\u0301xyz12"}}},
        {"titles are shown verbatim", "", {{"x", "  Ünïcode · key  ", true}},
         {{"Choose a key", ""}, {"  Ünïcode · key  ", "x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(State::keyRows(c.selected, c.choices), c.rows) << c.name;
}

TEST(LiveSettingsStateTest, AListingKeepsTheSourcesKindOfKeyAndSettlesTheSelection) {
    // The answer is first reduced to the keys of the source's kind, and the number left then
    // decides the selection.
    struct Case {
        const char* name;
        LiveSource source;
        std::string selectedBefore;
        std::vector<LiveKeyChoice> answer;
        std::vector<LiveKeyChoice> kept;
        std::string selectedAfter;
        bool noMatchShown;
    };
    // One key left is selected whatever was chosen before. With several, a selection among them
    // stays and another becomes empty. With none, the selection is emptied and the no-match
    // sentence appears, even if the answer held keys of the other kind.
    const std::vector<Case> cases{
        {"on this computer: device keys only; one left is chosen", LiveSource::device, "", {deviceA, serverC},
         {deviceA}, deviceA.id, false},
        {"credentials: the others only", LiveSource::server, "", {deviceA, serverC, deviceB}, {serverC}, serverC.id,
         false},
        {"several keep a listed selection", LiveSource::device, deviceB.id, {deviceA, deviceB}, {deviceA, deviceB},
         deviceB.id, false},
        {"several empty an unlisted one", LiveSource::device, "gone", {deviceA, deviceB}, {deviceA, deviceB}, "",
         false},
        {"one replaces an unlisted one", LiveSource::device, "gone", {deviceB}, {deviceB}, deviceB.id, false},
        {"nothing left empties the selection", LiveSource::server, "srv-old", {deviceA, deviceB}, {}, "", true},
        {"no keys at all", LiveSource::device, deviceA.id, {}, {}, "", true},
    };
    for (const auto& c : cases) {
        LivePreferences prefs(nullptr);
        // The source comes first because the selection is stored per source; setSelected writes to
        // the current one.
        prefs.source = c.source;
        prefs.setSelected(c.selectedBefore);
        State state;
        // Set as a running listing would have it, so that the check for false below means
        // something.
        state.loading = true;
        state.listed(prefs, c.source, c.answer);
        EXPECT_EQ(state.choices.get(), c.kept) << c.name;
        EXPECT_EQ(prefs.selected(), c.selectedAfter) << c.name;
        EXPECT_EQ(state.message.get(), c.noMatchShown ? std::optional<std::string>(noMatch) : std::nullopt) << c.name;
        EXPECT_FALSE(state.loading.get()) << c.name;
    }
}

TEST(LiveSettingsStateTest, AnAnswerForASourceLeftMeanwhileOnlyEndsTheListing) {
    LivePreferences prefs(nullptr);
    prefs.source = LiveSource::device;
    prefs.setSelected("kept-device-key");
    State state;
    state.choices = {deviceB};
    state.loading = true;
    // The user switches source while the device listing is still running.
    prefs.source = LiveSource::server;
    prefs.setSelected("kept-server-key");

    // Were this answer applied, deviceA would be the one key left: it would replace deviceB in the
    // list and become the selection.
    state.listed(prefs, LiveSource::device, {deviceA});
    EXPECT_FALSE(state.loading.get());
    EXPECT_EQ(state.choices.get(), std::vector<LiveKeyChoice>{deviceB});
    EXPECT_EQ(state.message.get(), std::nullopt);
    EXPECT_EQ(prefs.selected(), "kept-server-key");
    // Going back to the first source shows that its own selection was not touched either.
    prefs.source = LiveSource::device;
    EXPECT_EQ(prefs.selected(), "kept-device-key");
}

TEST(LiveSettingsStateTest, AFailedListingShowsItsSentenceAndKeepsTheList) {
    State state;
    // The earlier list is filled in beforehand, so a failure that emptied it would be noticed.
    state.choices = {deviceA};
    state.loading = true;
    state.listingFailed("Lockwyn is locked.");
    EXPECT_EQ(state.message.get(), std::optional<std::string>("Lockwyn is locked."));
    EXPECT_EQ(state.choices.get(), std::vector<LiveKeyChoice>{deviceA});
    EXPECT_FALSE(state.loading.get());
}

TEST(LiveSettingsStateTest, ASourceChangeClearsTheDraftTheListAndTheMessage) {
    State state;
    state.draft = "sk-proj-typed";
    state.choices = {deviceA};
    // All three values start out filled, so the checks below see them being cleared.
    state.message = std::string(noMatch);
    state.sourceChanged();
    EXPECT_EQ(state.draft.get(), "");
    EXPECT_TRUE(state.choices.get().empty());
    EXPECT_EQ(state.message.get(), std::nullopt);
}

TEST(LiveSettingsStateTest, TheVolumeShowsAsAWholePercentageOfTheLocale) {
    // The ICU default locale belongs to the whole process, so it is remembered and put back at the
    // end. The checks in between are EXPECTs, which do not leave the test early and skip that
    // step.
    std::string before = uloc_getDefault();
    // ICU calls do nothing when handed a status that already holds an error, so it has to start as
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("en_US", &status);
    EXPECT_EQ(percentText(0.8), "80%");
    EXPECT_EQ(percentText(0.0), "0%");
    EXPECT_EQ(percentText(1.0), "100%");
    EXPECT_EQ(percentText(0.333), "33%") << "no fraction digits";
    uloc_setDefault("de_DE", &status);
    // The locale is looked up at each call, and German puts a no-break space before the sign.
    EXPECT_EQ(percentText(0.8), "80\u00a0%");
    uloc_setDefault("fr_FR", &status);
    EXPECT_EQ(percentText(0.5), "50\u00a0%");
    uloc_setDefault(before.c_str(), &status);
}

}  // namespace
