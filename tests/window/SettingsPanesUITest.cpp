// The AutoFill, Websites, Agents and Updates panes of the Settings window on a composed session:
// each control reads and writes its model, the build's facts read as they are, and the buttons
// present their sheets and confirmations.

#include <adwaita.h>

#include "Brenlo/core/AgentPointer.h"
#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/MCPConfiguration.h"
#include "Brenlo/passwords/LockwynClient.h"
#include "Brenlo/passwords/LoginApprovals.h"
#include "Brenlo/passwords/Passkeys.h"
#include "Brenlo/platform/Clipboard.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "BuildConfig.h"
#include "Brenlo/window/settings/AgentsPane.h"
#include "Brenlo/window/settings/AutoFillPane.h"
#include "Brenlo/window/settings/SettingsWindow.h"
#include "Brenlo/window/settings/UpdatesPane.h"
#include "Brenlo/window/settings/WebsiteDataSheet.h"
#include "Brenlo/window/settings/WebsitesPane.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::BrowserWindowsTest;
using brenlo::testing::runUntil;

namespace {

// Each test opens the real Settings window on one pane, changes a control or the model behind it,
// and checks that the other side has followed by the next statement. The session of the base
// fixture is what both sides share, so a change made there reaches the open pane and a click in
// the pane can be read back there. Waits on the main loop are kept for what needs it: mapping,
// layout, drawing and the end of a closed window or sheet.
class SettingsPanes : public BrowserWindowsTest {
protected:
    // The pane is written to the session before the command runs, so the window comes up on it and
    // the test needs no click in the switcher. The reference is good until that window is closed.
    SettingsWindow& openSettings(SettingsPane pane) {
        session.settingsPane = pane;
        run(BrowserCommands::settings);
        SettingsWindow* window = SettingsWindow::shown();
        EXPECT_NE(window, nullptr);
        // A window can be mapped before it has been given a size, so both are awaited; layout
        // checks and pictures need a height.
        EXPECT_TRUE(runUntil([&] { return window->get_mapped() && window->get_height() > 0; }));
        return *window;
    }

    // The string belongs to the dialog, so it is copied before a response can take the dialog
    // away.
    static std::string heading(GtkWidget* dialog) { return adw_message_dialog_get_heading(ADW_MESSAGE_DIALOG(dialog)); }
    static std::string body(GtkWidget* dialog) { return adw_message_dialog_get_body(ADW_MESSAGE_DIALOG(dialog)); }

    // Called anew for each check, so that a check reads the options as they are after the change
    // before it.
    const Options& options() { return session.preferences.options(); }

    // Saves a picture of the window once it has drawn the pane at the pane's height.
    void shoot(SettingsWindow& window, SettingsPane pane, const std::string& name) {
        // The height is a lower bound because the window may stand taller than the pane asks for.
        EXPECT_TRUE(runUntil([&] {
            return window.stack().get_visible_child_name() == SettingsWindow::info(pane).name &&
                   window.stack().get_height() >= SettingsWindow::info(pane).height;
        }));
        // The condition never holds, so this just runs the main loop for the whole limit and lets
        // transitions finish. The result is ignored because running out of time is the expected
        // end.
        runUntil([] { return false; }, 200);
        // An empty result means there was no picture yet, so the attempt is repeated until one is
        // saved.
        EXPECT_TRUE(runUntil([&] { return !saveScreenshot(window, name).empty(); })) << name;
    }
};

TEST_F(SettingsPanes, AutoFillCountsApprovalsAndForgetsThemAfterAsking) {
    SettingsWindow& window = openSettings(SettingsPane::passwords);
    AutoFillPane& pane = window.passwords();
    EXPECT_EQ(std::string(pane.approved->get_text()), "0");
    // With no approvals there is nothing to forget, so the button starts out disabled.
    EXPECT_FALSE(pane.forget->get_sensitive());
    // The expected words come from the same build facts, so the test holds for a paired or signed
    // build and for one that is neither.
    EXPECT_EQ(std::string(pane.vault->get_text()), AutoFillPane::vaultAccess(LockwynClient::developmentPair()));
    EXPECT_EQ(std::string(pane.support->get_text()), AutoFillPane::browserSupport(Passkeys::allowedBySignature()));

    // Two origins with three accounts between them give a count of 2: the pane counts sites, not
    // accounts.
    session.approvals->setRules({{"https://a.example", {"ann"}}, {"https://b.example", {"bo", "cy"}}});
    EXPECT_EQ(std::string(pane.approved->get_text()), "2");
    ASSERT_TRUE(pane.forget->get_sensitive());
    shoot(window, SettingsPane::passwords, "settings-autofill");

    // Emitting the signal runs the click handler before the call returns, so the confirmation can
    // be checked on the next line without a wait.
    g_signal_emit_by_name(pane.forget->gobj(), "clicked");
    ASSERT_NE(pane.confirmation(), nullptr);
    EXPECT_EQ(heading(pane.confirmation()), "Forget all auto-login approvals?");
    EXPECT_EQ(body(pane.confirmation()), "Your saved passwords and verification codes stay in Lockwyn.");
    // The label is looked up by response id, which ties the words on the button to the response
    // that the second half of the test sends.
    EXPECT_EQ(std::string(adw_message_dialog_get_response_label(ADW_MESSAGE_DIALOG(pane.confirmation()),
                                                                SettingsRows::confirmResponse)),
              "Forget Approvals");
    // Cancelling must drop the dialog at once and leave both rules in place.
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(pane.confirmation()), SettingsRows::cancelResponse);
    EXPECT_EQ(pane.confirmation(), nullptr);
    EXPECT_EQ(session.approvals->rules().get().size(), 2u);

    // Both rules have to go in one write. Removing them origin by origin would notify twice here
    // and leave observers looking at a half-emptied list in between.
    int changes = 0;
    auto watch = session.approvals->rules().observe([&] { ++changes; });
    g_signal_emit_by_name(pane.forget->gobj(), "clicked");
    ASSERT_NE(pane.confirmation(), nullptr);
    adw_message_dialog_response(ADW_MESSAGE_DIALOG(pane.confirmation()), SettingsRows::confirmResponse);
    // The observer holds a reference to the local counter, so it is disconnected before the
    // counter goes out of scope.
    watch.disconnect();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(std::string(pane.approved->get_text()), "0");
    EXPECT_FALSE(pane.forget->get_sensitive());
    // The stored value has to be emptied too, to an empty object; otherwise the approvals could
    // come back when the defaults are next read.
    EXPECT_EQ(session.defaults().value(LoginApprovals::defaultsKey), nlohmann::json::object());
}

TEST_F(SettingsPanes, BuildFactsReadInLinuxWords) {
    // These functions return C strings, so they are compared by content; EXPECT_EQ would compare
    // the pointers.
    EXPECT_STREQ(AutoFillPane::vaultAccess(true), "Paired browser");
    EXPECT_STREQ(AutoFillPane::vaultAccess(false), "signed browser");
    EXPECT_STREQ(AutoFillPane::browserSupport(true), "Available");
    EXPECT_STREQ(AutoFillPane::browserSupport(false), "Unavailable in this build");
    EXPECT_EQ(UpdatesPane::versionLine("0.10.0"), "Version 0.10.0 · Linux x86-64");
    // A build tree shows the version it was built as, as About and the update sheet do.
    EXPECT_EQ(UpdatesPane::versionLine(""), std::string("Version ") + build::version + " · Linux x86-64");
}

TEST_F(SettingsPanes, ZoomPickerSelectsNothingForAnUnknownValueUntilOneIsChosen) {
    // 133 is not among the picker's choices. It is set before the window opens, so the test covers
    // how the pane first fills the picker as well as how it follows later changes.
    session.preferences.modify([](Options& o) { o.zoom = 133; });
    SettingsWindow& window = openSettings(SettingsPane::websites);
    WebsitesPane& pane = window.websites();
    EXPECT_EQ(pane.zoom->get_selected(), GTK_INVALID_LIST_POSITION);
    // Showing no selection must not write back: merely opening the pane leaves the odd value of
    // 133 as it was.
    EXPECT_EQ(options().zoom, 133);
    auto labels = pane.zoom->get_model();
    ASSERT_EQ(labels->get_n_items(), 11u);
    // The model hands out plain objects, so each item is cast to the string object that holds its
    // label.
    auto label = [&](unsigned i) {
        return std::string(std::dynamic_pointer_cast<Gtk::StringObject>(labels->get_object(i))->get_string());
    };
    EXPECT_EQ(label(0), "50%");
    EXPECT_EQ(label(10), "200%");
    // Position and value are checked in both directions: choosing position 7 stores 125, and
    // storing 67 selects position 1. Adding or reordering zoom steps moves these positions and the
    // labels checked above.
    pane.zoom->set_selected(7);
    EXPECT_EQ(options().zoom, 125);
    session.preferences.modify([](Options& o) { o.zoom = 67; });
    EXPECT_EQ(pane.zoom->get_selected(), 1u);

    // A pointer to member names the option behind each switch, so one loop body can test all three
    // pairs.
    struct Case {
        Gtk::Switch* control;
        bool Options::*field;
    } cases[] = {{pane.popups, &Options::blockPopups},
                 {pane.autoplay, &Options::allowAutoplay},
                 {pane.javaScript, &Options::javaScript}};
    for (const auto& c : cases) {
        // Starting from the current value makes the first step a real change whatever the default
        // is. The switch is moved first and the option second, which proves both directions and
        // leaves the option as it was found.
        bool before = options().*c.field;
        c.control->set_active(!before);
        EXPECT_EQ(options().*c.field, !before);
        session.preferences.modify([&](Options& o) { o.*c.field = before; });
        EXPECT_EQ(c.control->get_active(), before);
    }
    shoot(window, SettingsPane::websites, "settings-websites");
}

TEST_F(SettingsPanes, ManageWebsiteDataPresentsTheSheet) {
    SettingsWindow& window = openSettings(SettingsPane::websites);
    // The sheet does not exist until it is asked for.
    EXPECT_EQ(window.dataSheet(), nullptr);
    g_signal_emit_by_name(window.websites().data->gobj(), "clicked");
    ASSERT_NE(window.dataSheet(), nullptr);
    // The click creates the sheet at once, but it is mapped later by the main loop, hence the
    // plain check above and the wait here.
    EXPECT_TRUE(runUntil([&] { return window.dataSheet()->get_mapped(); }));
    // The content is reached through a more general type, so the cast is what proves that this is
    // the website data sheet and not another one.
    EXPECT_NE(dynamic_cast<WebsiteDataSheet*>(&window.dataSheet()->content()), nullptr);
    EXPECT_EQ(window.dataSheet()->get_transient_for(), &window);
    // Escape hands it back; the next press makes a new one.
    window.dataSheet()->close();
    // Closing clears the state immediately, while the sheet itself goes away later and has to be
    // waited for.
    EXPECT_FALSE(window.state.showData.get());
    EXPECT_TRUE(runUntil([&] { return window.dataSheet() == nullptr; }));
}

TEST_F(SettingsPanes, AgentAccessNeedsAWindowAndTheCacheWaitsForAgentTabsToClose) {
    SettingsWindow& window = openSettings(SettingsPane::agents);
    AgentsPane& pane = window.agents();
    // No browser window is open yet. The next lines open one while the pane is already showing, so
    // the control has to follow the application's windows and not just their state when the pane
    // was made.
    EXPECT_FALSE(pane.access->get_sensitive());
    openWindow(std::nullopt);
    EXPECT_TRUE(pane.access->get_sensitive());

    AgentStorage& storage = session.agents->storage;
    // The switch is moved away from the stored value and then brought back through the storage, so
    // the footer is checked after a change from either side.
    bool before = storage.useCache().get();
    EXPECT_EQ(std::string(pane.cacheNote->get_text()), AgentsPane::cacheFooter(before));
    pane.cache->set_active(!before);
    EXPECT_EQ(storage.useCache().get(), !before);
    EXPECT_EQ(std::string(pane.cacheNote->get_text()), AgentsPane::cacheFooter(!before));
    storage.setUseCache(before);
    EXPECT_EQ(pane.cache->get_active(), before);
    EXPECT_EQ(std::string(pane.cacheNote->get_text()), AgentsPane::cacheFooter(before));

    // The flag is set directly, with no agent tab opened. It must lock the switch without altering
    // the choice, so the footer keeps the text for the same value.
    storage.active = true;
    EXPECT_FALSE(pane.cache->get_sensitive());
    EXPECT_EQ(std::string(pane.cacheNote->get_text()), AgentsPane::cacheFooter(before));
    storage.active = false;
    EXPECT_TRUE(pane.cache->get_sensitive());
    // The checks above compare the label with this same function, so they would pass with any
    // wording; the wording itself is pinned here.
    EXPECT_STREQ(AgentsPane::cacheFooter(true),
                 "Brenlo deletes the separate agent profile when the last agent tab closes. Close all agent tabs to "
                 "change this setting.");
    EXPECT_STREQ(AgentsPane::cacheFooter(false),
                 "Agent cookies and website data stay in memory. Close all agent tabs to change this setting.");
    shoot(window, SettingsPane::agents, "settings-agents");
}

TEST_F(SettingsPanes, CursorOffHidesEveryAgentPointerAndOnLeavesThem) {
    // Two windows with one unselected agent tab each: the switch must reach pointers in every
    // window, including those in tabs that are not in front.
    std::vector<std::shared_ptr<Tab>> agentTabs;
    for (int i = 0; i < 2; ++i) {
        Browser& browser = *openWindow(std::nullopt)->browser();
        agentTabs.push_back(browser.newTab(std::nullopt, TabKind::agent, Select::no));
    }
    AgentPoint point{0.5, 0.5, "click", "Tester"};
    // Needed twice, because switching the cursor off clears the points that were shown before.
    auto point_all = [&] {
        for (const auto& tab : agentTabs) AgentPointer::of(*tab).show(point);
    };
    AgentsPane& pane = openSettings(SettingsPane::agents).agents();
    // The option is turned on first so that switching it off is a real change; setting a GTK
    // switch to the value it already has notifies nobody.
    session.preferences.modify([](Options& o) { o.agentCursor = true; });
    point_all();
    pane.cursor->set_active(false);
    EXPECT_FALSE(options().agentCursor);
    for (const auto& tab : agentTabs) EXPECT_EQ(AgentPointer::of(*tab).cursor.get(), std::nullopt);

    // These points are shown while the option is off and must still be there after it is turned
    // on. Clearing the pointers on every change of the option, instead of on switching off, would
    // fail here.
    point_all();
    pane.cursor->set_active(true);
    EXPECT_TRUE(options().agentCursor);
    for (const auto& tab : agentTabs) EXPECT_EQ(AgentPointer::of(*tab).cursor.get(), point);

    pane.sidebar->set_active(!options().sidebar);
    EXPECT_EQ(pane.sidebar->get_active(), options().sidebar);
}

TEST_F(SettingsPanes, CopyMCPConfigurationCopiesOnEveryPress) {
    SettingsWindow& window = openSettings(SettingsPane::agents);
    AgentsPane& pane = window.agents();
    // If no configuration can be made, value() throws and the test ends before the first press.
    std::string configuration = mcpConfiguration(mcpExecutable()).value();
    EXPECT_EQ(std::string(pane.copy->get_label()), AgentsPane::copyTitle);
    for (int press = 0; press < 2; ++press) {
        // The clipboard is overwritten before each press, so the match after the second press
        // cannot be left over from the first.
        copyText("something else");
        ASSERT_EQ(clipboardText(), "something else");
        g_signal_emit_by_name(pane.copy->gobj(), "clicked");
        EXPECT_EQ(clipboardText(), configuration) << "press " << press;
        // On the second press the button already carries this title, and it must still copy.
        EXPECT_EQ(std::string(pane.copy->get_label()), AgentsPane::copiedTitle);
    }
    // A new window starts over.
    window.close();
    // Opening Settings while a window is still shown returns that window, whose button would keep
    // the copied title, so the old one must be gone first.
    ASSERT_TRUE(runUntil([&] { return SettingsWindow::shown() == nullptr; }));
    EXPECT_EQ(std::string(openSettings(SettingsPane::agents).agents().copy->get_label()), AgentsPane::copyTitle);
}

TEST_F(SettingsPanes, UpdatesShowsTheVersionTheSwitchAndTheNewerVersion) {
    StoreMonitor& monitor = *session.updates;
    SettingsWindow& window = openSettings(SettingsPane::updates);
    UpdatesPane& pane = window.updates();
    EXPECT_EQ(std::string(pane.version->get_text()), UpdatesPane::versionLine(monitor.installed));

    // The starting value is unknown, so it is toggled from the switch and then set to true from
    // the model. The rest of the test needs checks to be on, since switching them off at the end
    // must be a real change.
    bool before = monitor.automatic().get();
    pane.automatic->set_active(!before);
    EXPECT_EQ(monitor.automatic().get(), !before);
    monitor.setAutomatic(true);
    EXPECT_TRUE(pane.automatic->get_active());

    // The row is a plain GTK widget, so its visibility is read through the C call. It reports the
    // widget's own flag, whether or not the pane has been drawn yet.
    EXPECT_FALSE(gtk_widget_get_visible(pane.availableRow));
    // The version is put in the monitor directly, so no check has to run. The pane adds the prefix
    // itself: 0.11.0 is shown as v0.11.0.
    monitor.newerVersion = "0.11.0";
    EXPECT_TRUE(gtk_widget_get_visible(pane.availableRow));
    EXPECT_EQ(std::string(pane.available->get_text()), "v0.11.0");
    shoot(window, SettingsPane::updates, "settings-updates");
    // Switching automatic checks off forgets the version found.
    pane.automatic->set_active(false);
    EXPECT_FALSE(gtk_widget_get_visible(pane.availableRow));
}

TEST_F(SettingsPanes, CheckForUpdatesPresentsTheUpdateSheet) {
    SettingsWindow& window = openSettings(SettingsPane::updates);
    // As with the website data sheet, the click creates the sheet at once and the main loop maps
    // it later.
    g_signal_emit_by_name(window.updates().check->gobj(), "clicked");
    ASSERT_NE(window.updateSheet(), nullptr);
    EXPECT_TRUE(runUntil([&] { return window.updateSheet()->get_mapped(); }));
    EXPECT_NE(dynamic_cast<StoreUpdateView*>(&window.updateSheet()->content()), nullptr);
    // While an install is being prepared nothing closes the sheet.
    session.updates->installing = true;
    window.updateSheet()->close();
    // The refused close must leave both the state and the sheet alone; a cleared state beside an
    // open sheet would put the two out of step.
    EXPECT_TRUE(window.state.showUpdates.get());
    EXPECT_NE(window.updateSheet(), nullptr);
    // The same close now goes through, which shows that the flag alone was holding the sheet open.
    session.updates->installing = false;
    window.updateSheet()->close();
    EXPECT_FALSE(window.state.showUpdates.get());
}

}  // namespace
