// The Live settings pane as the user sees it, under Xvfb: a key typed into the login keyring of a
// real gnome-keyring on the test's bus, keys listed by the stand-in password manager through the
// real client, and the speaker test heard at an appsink.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include <adwaita.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Brenlo/live/LiveKeychain.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveSettings.h"
#include "Brenlo/passwords/PasswordFeatures.h"
#include "BuildConfig.h"
#include "tests/support/GtkTest.h"
#include "tests/support/LockwynStandin.h"
#include "tests/support/TestHome.h"
#include "tests/support/TestKeyring.h"

using namespace brenlo;
using brenlo::testing::LockwynStandin;
using brenlo::testing::runTask;
using brenlo::testing::runUntil;
using brenlo::testing::TestKeyring;
namespace fs = std::filesystem;

namespace {

constexpr const char* lockwynID = "app.lockwyn.Test";
constexpr const char* brenloID = "app.brenlo.Test";
constexpr const char* team = "TEAMTEST01";
const std::string validKey = "sk-proj-settings-pane-0123456789";

// Points to the static keyring made in SetUpTestSuite and does not own it; null until then.
TestKeyring* keyring = nullptr;

// A press of `button` as the user makes it: only while it can be pressed.
void click(Gtk::Button& button) {
    // Emitting the signal directly would reach the handlers of a disabled button too, hence the
    // check first. A failed ASSERT leaves just this helper, and the test goes on.
    ASSERT_TRUE(button.is_sensitive() && button.is_visible()) << button.get_label();
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// Holds the preferences, the window and the pane for one test. The keyring is shared by the whole
// suite, so SetUp empties what a test could have left in it.
class LiveSettingsTest : public brenlo::testing::GtkTest {
protected:
    // The static keyring lives until the process ends, so the pointer stays valid for all tests of
    // the suite. The base class's setup comes last because of the bus.
    static void SetUpTestSuite() {
        // The keyring's bus must be the process's session bus before GTK uses one.
        static TestKeyring shared;
        shared.start("login password");
        keyring = &shared;
        GtkTest::SetUpTestSuite();
    }

    void SetUp() override {
        // A key saved by an earlier test would open the pane with Replace and Remove instead of
        // Save.
        runTask(LiveKeychain::remove(), 30000);
        // The folder is named after the running test and emptied first, so leftovers of an earlier
        // run cannot be found by the pairing.
        folder_ = brenlo::testing::TestHome::current().root() / "pairing" /
                  ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "opt");
        LockwynStandin::reset();
    }

    void TearDown() override {
        // Tests that destroy the window themselves leave window_ null. Otherwise it is hidden
        // before it is destroyed, and the pane pointer is cleared because the managed pane goes
        // with its window.
        if (window_) window_->hide();
        pane = nullptr;
        window_.reset();
    }

    // The real client against a stand-in Lockwyn installed in the test's folder.
    LiveSettingsState::Lister lister() {
        LockwynStandin::Signing signing;
        signing.identifier = lockwynID;
        signing.team = team;
        LockwynStandin::install(folder_ / "opt", brenlo::testing::TestSigners::release(), signing);
        LockwynPairing pairing(std::nullopt, {folder_ / "opt"}, lockwynID, brenloID,
                               brenlo::testing::TestSigners::keys(team));
        // The pairing is captured by value, since the returned function is called long after this
        // one has returned.
        return [pairing](std::string site, bool deviceKeys) {
            return passwords::listLiveKeys(std::move(site), deviceKeys, pairing);
        };
    }

    // Shows the pane in a window of Settings' width, speaking into `sink`.
    void show(LiveSettingsState::Lister list = {}, const char* sink = "appsink caps=audio/x-raw,format=F32LE") {
        // The sink counts the samples and drops them; a test reads heard to know that sound is
        // flowing.
        auto preview = std::make_unique<LiveVoicePreview>(LiveVoicePreview::TestSink{
            sink, [this](std::vector<float> samples) { heard += samples.size(); }});
        window_ = std::make_unique<Gtk::Window>();
        window_->set_default_size(660, 640);
        pane = Gtk::make_managed<LiveSettings>(prefs, std::move(list), std::move(preview));
        window_->set_child(*pane);
        window_->present();
        // Waits for a mapped pane with a width, so tests start from a laid-out pane. As in click,
        // a failure here returns from the helper alone.
        ASSERT_TRUE(runUntil([&] { return pane->get_mapped() && pane->get_width() > 0; }));
    }

    // Saves a screenshot of `window` once it has drawn what changed last.
    void screenshot(Gtk::Window& window, const std::string& name) {
        // Counts frames of the window's clock. Asking for a redraw at each tick keeps the frames
        // coming even when nothing in the window changes.
        int frames = 0;
        guint tick = gtk_widget_add_tick_callback(
            GTK_WIDGET(window.gobj()),
            +[](GtkWidget* widget, GdkFrameClock*, gpointer data) -> gboolean {
                ++*static_cast<int*>(data);
                gtk_widget_queue_draw(widget);
                return G_SOURCE_CONTINUE;
            },
            &frames, nullptr);
        // An EXPECT and not an ASSERT, because the callback holds the address of the local counter
        // and must be removed before this function returns, even if the frames never come.
        EXPECT_TRUE(runUntil([&] { return frames >= 3; }));
        gtk_widget_remove_tick_callback(GTK_WIDGET(window.gobj()), tick);
        EXPECT_FALSE(saveScreenshot(window, {}, name).empty()) << name;
    }

    // Reads the titles from the drop-down's own model, so the tests compare what the widget offers
    // and not what the state holds. Without a model the result is empty.
    std::vector<std::string> savedKeyRows() const {
        std::vector<std::string> rows;
        auto model = pane->savedKey.get_model();
        for (guint i = 0; model && i < model->get_n_items(); ++i)
            rows.push_back(gtk_string_list_get_string(GTK_STRING_LIST(model->gobj()), i));
        return rows;
    }
    std::string selectedRow() const {
        auto rows = savedKeyRows();
        // With nothing selected GTK gives the largest unsigned position, which fails the range
        // check and yields "(none)".
        unsigned at = pane->savedKey.get_selected();
        return at < rows.size() ? rows[at] : "(none)";
    }

    static std::string placeholder(Gtk::PasswordEntry& entry) {
        Glib::ustring text;
        entry.get_property("placeholder-text", text);
        return text;
    }

    // The entries of the stand-in's log that record a request it read, parsed.
    static std::vector<nlohmann::json> requests() {
        // The received request is stored in the log as text, so it is parsed a second time.
        // Entries without an event count as no request.
        std::vector<nlohmann::json> found;
        for (auto& entry : LockwynStandin::log())
            if (entry.value("event", "") == "request")
                found.push_back(nlohmann::json::parse(entry["received"].get<std::string>()));
        return found;
    }

    static std::string answerWith(const std::vector<LiveKeyChoice>& keys) {
        // Starting from an explicit array makes an empty key list come out as [] and not as null.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& k : keys) list.push_back({{"id", k.id}, {"username", ""}, {"title", k.title}, {"device", k.device}});
        return nlohmann::json{{"choices", list}}.dump();
    }

    // Declared before window_ and so destroyed after it: the pane in the window still refers to
    // these preferences, and its speaker sink still adds to heard.
    LivePreferences prefs{nullptr};
    // Owned by the window's widget tree, so it must not be used once window_ has been reset.
    LiveSettings* pane = nullptr;
    std::size_t heard = 0;
    fs::path folder_;
    std::unique_ptr<Gtk::Window> window_;
};

TEST_F(LiveSettingsTest, AKeyIsSavedReplacedAndRemovedInTheLoginKeyring) {
    // Set before the pane is built, so that the pane opens on the manual source and no source
    // change takes place.
    prefs.source = LiveSource::manual;
    show();
    EXPECT_EQ(placeholder(pane->keyField), "OpenAI project API key");
    EXPECT_EQ(pane->saveButton.get_label(), "Save");
    EXPECT_FALSE(pane->saveButton.get_sensitive()) << "nothing typed yet";
    EXPECT_FALSE(pane->removeButton.get_visible());
    EXPECT_EQ(pane->keyNote.get_text(), "Save a project key here before starting a voice call.");
    EXPECT_FALSE(pane->savedKey.is_visible());
    screenshot(*window_, "live-settings-no-key");

    // A key the check refuses stays typed.
    pane->keyField.set_text("sk-admin-not-a-project-key");
    EXPECT_TRUE(pane->saveButton.get_sensitive());
    // The activate signal is what Enter in the field sends; the valid key further down is saved
    // with the button, so both ways are covered.
    g_signal_emit_by_name(pane->keyField.gobj(), "activate");
    ASSERT_TRUE(runUntil([&] { return pane->message.get_visible(); }, 30000));
    EXPECT_EQ(pane->message.get_text(), "Enter a valid OpenAI project API key.");
    EXPECT_EQ(pane->keyField.get_text(), "sk-admin-not-a-project-key");
    EXPECT_FALSE(prefs.hasManualKey.get());

    // The blanks and the line break are there on purpose: the keyring must give back the bare
    // validKey.
    pane->keyField.set_text("  " + validKey + "\n");
    click(pane->saveButton);
    // The save runs as a task, and hasManualKey turning true is the sign that it has ended. The
    // labels are read right after it without another wait.
    ASSERT_TRUE(runUntil([&] { return prefs.hasManualKey.get(); }, 30000));
    EXPECT_EQ(runTask(LiveKeychain::load(), 30000), validKey);
    EXPECT_EQ(pane->keyField.get_text(), "");
    EXPECT_FALSE(pane->message.get_visible());
    EXPECT_EQ(placeholder(pane->keyField), "New project API key");
    EXPECT_EQ(pane->saveButton.get_label(), "Replace");
    EXPECT_TRUE(pane->removeButton.get_visible());
    EXPECT_EQ(pane->removeButton.get_label(), "Remove…");
    EXPECT_EQ(pane->keyNote.get_text(), "Saved in login keyring");
    EXPECT_TRUE(pane->savedMark.get_visible());
    screenshot(*window_, "live-settings-stored-key");

    // Cancelling the confirmation keeps the key.
    click(pane->removeButton);
    // Checked before the cast, since the lines below need a dialog to read from.
    ASSERT_TRUE(pane->removal());
    auto* dialog = ADW_MESSAGE_DIALOG(pane->removal());
    EXPECT_STREQ(adw_message_dialog_get_heading(dialog), "Remove the Live key from this computer?");
    EXPECT_STREQ(adw_message_dialog_get_response_label(dialog, "remove"), "Remove Key");
    EXPECT_EQ(adw_message_dialog_get_response_appearance(dialog, "remove"), ADW_RESPONSE_DESTRUCTIVE);
    // Closing the dialog in another way, such as with Escape, counts as this response and so keeps
    // the key.
    EXPECT_STREQ(adw_message_dialog_get_close_response(dialog), "cancel");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), window_->gobj());
    screenshot(*Glib::wrap(GTK_WINDOW(dialog)), "live-settings-remove-confirmation");
    adw_message_dialog_response(dialog, "cancel");
    // There is no wait in between: the pane must let go of the dialog as soon as the response
    // arrives.
    EXPECT_FALSE(pane->removal());
    EXPECT_TRUE(prefs.hasManualKey.get());

    // A second press must open a new dialog, so it is fetched again through removal() and the
    // earlier pointer is not used.
    click(pane->removeButton);
    ASSERT_TRUE(pane->removal());
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(pane->removal()), "remove");
    ASSERT_TRUE(runUntil([&] { return !prefs.hasManualKey.get(); }, 30000));
    EXPECT_EQ(runTask(LiveKeychain::load(), 30000), std::nullopt);
    // Looks in the keyring itself by the service attribute, so the removal is confirmed without
    // relying on LiveKeychain::load.
    EXPECT_TRUE(keyring->search({{"service", std::string(build::appID) + ".live.openai"}}).unlocked.empty());
    EXPECT_EQ(pane->saveButton.get_label(), "Save");
    EXPECT_FALSE(pane->removeButton.get_visible());
}

TEST_F(LiveSettingsTest, LockwynListsTheKeysOfTheChosenSourceOnly) {
    prefs.source = LiveSource::device;
    // The list is still empty when the pane opens, so this selection gets a row of its own, cut to
    // its first six characters, "old-de".
    prefs.setSelected("old-device-key-1");
    show(lister());
    EXPECT_EQ(savedKeyRows(), (std::vector<std::string>{"Choose a key", "Selected key · old-de"}));
    EXPECT_EQ(selectedRow(), "Selected key · old-de");
    EXPECT_TRUE(pane->lockwynNoteShown());

    // The answer mixes both kinds of key on purpose. It stays in place until play is called again,
    // so the credentials listing further down gets the same three keys.
    LockwynStandin::play({answerWith({{"dev-1", "Personal project", true},
                                      {"srv-1", "Team project", false},
                                      {"dev-2", "Side project", true}}),
                          0, false, false});
    click(pane->chooseButton);
    // Read without running the main loop, so the click itself must set loading. Otherwise a second
    // press could start another listing.
    EXPECT_TRUE(pane->state()->loading.get());
    EXPECT_FALSE(pane->source.get_sensitive()) << "no switch of source while listing";
    EXPECT_FALSE(pane->chooseButton.get_sensitive());
    ASSERT_TRUE(runUntil([&] { return !pane->state()->loading.get(); }, 30000));
    EXPECT_TRUE(pane->source.get_sensitive());
    EXPECT_FALSE(pane->message.get_visible()) << pane->message.get_text();
    EXPECT_EQ(savedKeyRows(), (std::vector<std::string>{"Choose a key", "Personal project", "Side project"}));
    EXPECT_EQ(prefs.selected(), "") << "an unlisted selection is emptied when several are listed";
    EXPECT_EQ(selectedRow(), "Choose a key");
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    // The whole message is compared, so an added or missing member fails too. deviceKeys follows
    // the source, and the second request below carries false.
    EXPECT_EQ(sent[0], (nlohmann::json{{"action", "liveKeys"}, {"site", "https://api.openai.com"}, {"deviceKeys", true}}));

    // Picking a row stores it for this source.
    pane->savedKey.set_selected(2);
    EXPECT_EQ(prefs.selected(), "dev-2");
    screenshot(*window_, "live-settings-lockwyn-two-keys");

    // The credentials: one key, chosen at once; the list of the other source went.
    prefs.source = LiveSource::server;
    EXPECT_EQ(savedKeyRows(), (std::vector<std::string>{"Choose a key"}));
    click(pane->chooseButton);
    ASSERT_TRUE(runUntil([&] { return !pane->state()->loading.get(); }, 30000));
    // Of the three keys srv-1 is the one that is not a device key, so it is chosen without a pick.
    EXPECT_EQ(prefs.selected(), "srv-1");
    EXPECT_EQ(selectedRow(), "Team project");
    sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1]["deviceKeys"], false);

    // Lockwyn's own refusal is shown as it is; the list stays.
    LockwynStandin::play({R"({"error":"Lockwyn is locked. Unlock it and try again."})", 0, false, false});
    click(pane->chooseButton);
    ASSERT_TRUE(runUntil([&] { return !pane->state()->loading.get(); }, 30000));
    EXPECT_EQ(pane->message.get_text(), "Lockwyn is locked. Unlock it and try again.");
    EXPECT_EQ(pane->state()->message.get(), std::optional<std::string>("Lockwyn is locked. Unlock it and try again."));
    EXPECT_EQ(savedKeyRows(), (std::vector<std::string>{"Choose a key", "Team project"}));

    // Nothing of this source's kind.
    LockwynStandin::play({answerWith({{"dev-1", "Personal project", true}}), 0, false, false});
    click(pane->chooseButton);
    ASSERT_TRUE(runUntil([&] { return !pane->state()->loading.get(); }, 30000));
    EXPECT_EQ(pane->message.get_text(), "No matching OpenAI keys in this source.");
    EXPECT_EQ(prefs.selected(), "");
    EXPECT_EQ(savedKeyRows(), (std::vector<std::string>{"Choose a key"}));
}

TEST_F(LiveSettingsTest, AListingEndsAgainstTheStateAfterThePaneIsGone) {
    prefs.source = LiveSource::device;
    show(lister());
    LockwynStandin::play({answerWith({{"dev-only", "Only key", true}}), 0, false, false});
    click(pane->chooseButton);
    // This copy keeps the state alive for the checks after the pane has gone.
    std::shared_ptr<LiveSettingsState> state = pane->state();
    ASSERT_TRUE(state->loading.get());
    // The window is destroyed while the listing still runs, taking the pane with it. The task must
    // therefore finish on the shared state and the preferences without touching a widget.
    window_->hide();
    window_.reset();
    pane = nullptr;
    ASSERT_TRUE(runUntil([&] { return !state->loading.get(); }, 30000));
    EXPECT_EQ(state->choices.get(), (std::vector<LiveKeyChoice>{{"dev-only", "Only key", true}}));
    // A single key is chosen even with no pane left to show it.
    EXPECT_EQ(prefs.selected(), "dev-only");
}

TEST_F(LiveSettingsTest, ASourceChangeClearsWhatBelongedToTheOldSourceButTheFirstDisplayDoesNot) {
    prefs.source = LiveSource::manual;
    show();
    pane->keyField.set_text("sk-proj-half-typed");
    // Written to the state directly, which also shows that the pane displays a message as soon as
    // the state holds one.
    pane->state()->message = std::string("Some earlier notice.");
    EXPECT_EQ(pane->state()->draft.get(), "sk-proj-half-typed");
    EXPECT_TRUE(pane->message.get_visible());

    // Position 0 is the device source. This goes through the widget, so the preference, the
    // cleared draft and the swapped rows are all effects of one user action.
    pane->source.set_selected(0);
    EXPECT_EQ(prefs.source.get(), LiveSource::device);
    EXPECT_EQ(pane->keyField.get_text(), "");
    EXPECT_EQ(pane->state()->draft.get(), "");
    EXPECT_FALSE(pane->message.get_visible());
    EXPECT_FALSE(pane->keyField.is_visible());
    EXPECT_TRUE(pane->savedKey.is_visible());
    // The stored value of the source keeps its own wording.
    EXPECT_EQ(liveSource::raw(prefs.source.get()), "On this Mac");
}

TEST_F(LiveSettingsTest, TheVoiceAndBrowserControlRowsFollowTheirOptions) {
    prefs.volume = 0.8;
    show();
    EXPECT_EQ(std::string(pane->percent.get_text()), percentText(0.8));
    EXPECT_TRUE(pane->testButton.get_sensitive());
    // Moving the slider writes the preference at once, and the test button follows from it: at
    // zero there would be nothing to hear.
    pane->volume.set_value(0.0);
    EXPECT_EQ(prefs.volume.get(), 0.0);
    EXPECT_FALSE(pane->testButton.get_sensitive()) << "no speaker test at 0 %";
    EXPECT_EQ(std::string(pane->percent.get_text()), percentText(0.0));
    // An uneven value shows rounding: a slider that snapped to steps would store something other
    // than 0.4567.
    pane->volume.set_value(0.4567);
    EXPECT_DOUBLE_EQ(prefs.volume.get(), 0.4567) << "the slider has no steps";

    // Asserted first because the lines below index the buttons: 0 stores "low" and 1 stands for
    // "medium".
    ASSERT_EQ(pane->timing.size(), 3u);
    EXPECT_TRUE(pane->timing[1]->get_active()) << "Balanced is the stored medium";
    pane->timing[0]->set_active(true);
    EXPECT_EQ(prefs.timing.get(), "low");
    EXPECT_TRUE(pane->timingShown());
    // Fast mode hides the reply timing without resetting it, so the button chosen before is still
    // active once the mode is off again.
    pane->fast.set_active(true);
    EXPECT_TRUE(prefs.fast.get());
    EXPECT_FALSE(pane->timingShown()) << "no reply timing in Fast mode";
    prefs.fast = false;
    EXPECT_TRUE(pane->timingShown());
    EXPECT_TRUE(pane->timing[0]->get_active()) << "the stored timing comes back";

    pane->browserControl.set_active(true);
    EXPECT_TRUE(prefs.browserControl.get());
    // The opposite direction from the line above: here the option changes and the switch has to
    // follow.
    prefs.priority = true;
    EXPECT_TRUE(pane->priority.get_active());

    auto labels = brenlo::testing::labelsIn(GTK_WIDGET(pane->gobj()));
    // Matches a label's entire text, so a change of wording anywhere in these notes fails the
    // test.
    auto has = [&](const std::string& text) { return std::find(labels.begin(), labels.end(), text) != labels.end(); };
    EXPECT_TRUE(has("Replies use your computer’s current sound output. Test Speaker uses a local voice. Fast gives "
                    "quicker acknowledgments and shorter replies."));
    EXPECT_TRUE(has("Browser Control stays on for future calls until you turn it off. Sensitive actions still require "
                    "review. Priority processing can cost more."));
    EXPECT_TRUE(has("Use priority processing for browser tools in Fast mode"));
    EXPECT_TRUE(has("ROR-Odad Fast"));
}

TEST_F(LiveSettingsTest, HidingSettingsMidSentenceStopsTheSpeakerAndForgetsTheTypedKey) {
    prefs.source = LiveSource::manual;
    // With sync=true the sink takes samples at playing speed, so the sentence is still under way
    // when the window is hidden. Without that pacing it could be over before the check.
    show({}, "appsink caps=audio/x-raw,format=F32LE sync=true");
    pane->keyField.set_text("sk-proj-typed-not-saved");
    click(pane->testButton);
    // Some thousand samples prove that sound is really flowing, so the stop below happens in
    // mid-sentence.
    ASSERT_TRUE(runUntil([&] { return heard > 2000; }, 15000));
    EXPECT_TRUE(pane->preview().playing());
    window_->hide();
    // Checked without running the main loop: hiding must stop the speaker itself and not leave it
    // to a later callback.
    EXPECT_FALSE(pane->preview().playing());
    EXPECT_EQ(pane->keyField.get_text(), "");
    EXPECT_EQ(pane->state()->draft.get(), "");
}

TEST_F(LiveSettingsTest, LeavingTheLivePageStopsTheSpeakerToo) {
    auto preview = std::make_unique<LiveVoicePreview>(LiveVoicePreview::TestSink{
        "appsink caps=audio/x-raw,format=F32LE sync=true", [this](std::vector<float> s) { heard += s.size(); }});
    // Built by hand because show() makes the pane the window's direct child, whereas here it has
    // to be one page of a stack.
    window_ = std::make_unique<Gtk::Window>();
    auto* stack = Gtk::make_managed<Gtk::Stack>();
    pane = Gtk::make_managed<LiveSettings>(prefs, LiveSettingsState::Lister{}, std::move(preview));
    stack->add(*pane, "live");
    stack->add(*Gtk::make_managed<Gtk::Label>("Updates"), "updates");
    stack->set_visible_child("live");
    window_->set_child(*stack);
    window_->present();
    // The speaker test is pressed once the page is mapped, so that leaving it below is a real
    // change from shown to hidden.
    ASSERT_TRUE(runUntil([&] { return pane->get_mapped(); }));
    click(pane->testButton);
    ASSERT_TRUE(runUntil([&] { return heard > 2000; }, 15000));
    // The window stays open and just the pane's page goes out of sight, so the stop has to depend
    // on the pane and not on the window being hidden.
    stack->set_visible_child("updates");
    EXPECT_FALSE(pane->preview().playing());
}

}  // namespace
