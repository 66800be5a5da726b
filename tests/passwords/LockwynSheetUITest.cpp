// The password sheet in a real browser window over the window's login flow, bound to HTTPS
// fixture pages, with the stand-in Lockwyn: what it shows in each state, what its controls do,
// and how it looks (screenshots in the test artefacts).

#include <string>

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "Brenlo/passwords/LockwynSheet.h"
#include "Brenlo/passwords/LoginRoute.h"
#include "Brenlo/platform/Defaults.h"
#include "tests/passwords/LoginFlowFixture.h"
#include "tests/support/UserInput.h"

using namespace brenlo;
using namespace brenlo::testing;
using Sheet = LockwynSheet;

namespace {

class LockwynSheetTest : public LoginFlowTest {
protected:
    // Set by openSheet() and owned by the sheet's window, so it is of use only while that sheet is
    // open.
    LockwynSheet* view = nullptr;

    // Opens the sheet as the user does, with Shift+Ctrl+P, and waits until it has the focus.
    void openSheet() {
        ASSERT_TRUE(pressAccelerator("<Shift><Control>p"));
        // Existing is not enough: keys sent before the window is active would go to another
        // window.
        ASSERT_TRUE(runUntil([] { return sheet() && gtk_window_is_active(sheet()); }));
        view = dynamic_cast<LockwynSheet*>(Glib::wrap(findNamed(GTK_WIDGET(sheet()), "lockwyn-sheet")));
        ASSERT_TRUE(view);
        settle();
    }
    // The sheet closed, and the browser window has the focus again (without a window manager
    // nobody else gives it back).
    void sheetClosed() {
        EXPECT_TRUE(runUntil([] { return !sheet(); }));
        makeKey(*shown);
    }

    // Finds a widget of the open sheet by name and as the type `W`. With no such widget there is
    // nothing to refer to, so it throws, which ends the test as a failure after the name has been
    // reported.
    template <typename W = Gtk::Widget>
    W& part(const std::string& name) {
        GtkWidget* found = sheet() ? findNamed(GTK_WIDGET(sheet()), name) : nullptr;
        EXPECT_TRUE(found) << name;
        auto* widget = dynamic_cast<W*>(Glib::wrap(found));
        if (!widget) throw std::runtime_error("no " + name);
        return *widget;
    }
    // A closed sheet and a missing widget both count as not shown. The visibility test includes
    // the parents, so a control in a hidden section is not shown either.
    bool shows(const std::string& name) {
        GtkWidget* found = sheet() ? findNamed(GTK_WIDGET(sheet()), name) : nullptr;
        return found && gtk_widget_is_visible(found);
    }
    // A press as the user makes it, through the X server.
    void press(const std::string& name) {
        auto& button = part(name);
        // A press on a disabled or hidden button would simply do nothing and surface later as a
        // timeout, so it is caught here by name.
        ASSERT_TRUE(button.is_sensitive() && button.is_visible()) << name;
        ASSERT_TRUE(click(button, button.get_width() / 2.0, button.get_height() / 2.0)) << name;
    }
    std::string text(const std::string& name) { return part<Gtk::Label>(name).get_text(); }

    void screenshot(const std::string& name) {
        // What a state looks like, not a transition into it.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        settle();
        Gtk::Window* window = Glib::wrap(sheet());
        // A sheet whose content grew is drawn anew only once the server has resized it (a window
        // keeps its height when its content shrinks).
        int natural = 0;
        // The height is measured for the sheet's fixed width, since wrapped text needs more height
        // the narrower it is. If the content needs 420 and the window still has 380, the wait goes
        // on until the resize has arrived. A taller window is accepted too.
        gtk_widget_measure(GTK_WIDGET(window->gobj()), GTK_ORIENTATION_VERTICAL, Sheet::width, nullptr, &natural,
                           nullptr, nullptr);
        EXPECT_TRUE(runUntil([&] { return window->get_height() >= natural; })) << window->get_height() << " " << natural;
        settle();
        EXPECT_EQ(window->get_width(), Sheet::width);
        EXPECT_FALSE(saveScreenshot(*window, {}, name).empty()) << name;
    }

    // The texts the chooser's rows show, trailing label last.
    std::vector<std::string> rowKinds() {
        // The number of rows comes from the controller and the texts from the widgets, so call
        // this only once the sheet has settled. The label has the same name in each row, which is
        // why the row is found first and the label inside it.
        std::vector<std::string> kinds;
        for (size_t i = 0; i < controller->choices.get().size(); ++i)
            kinds.push_back(gtk_label_get_text(
                GTK_LABEL(findNamed(findNamed(GTK_WIDGET(sheet()), "lockwyn-choice-" + std::to_string(i)),
                                    "lockwyn-choice-kind"))));
        return kinds;
    }

    static std::vector<nlohmann::json> choices(int n) {
        std::vector<nlohmann::json> list;
        for (int i = 0; i < n; ++i)
            list.push_back(LockwynStandin::choice("id-" + std::to_string(i), "user" + std::to_string(i) + "@example.com",
                                                  i == 1 ? "" : "Account " + std::to_string(i), i % 2 == 0));
        return list;
    }
};

TEST_F(LockwynSheetTest, ShiftCtrlPOpensTheSheetOverTheLoginPageAndFillPasswordFillsIt) {
    open(secure.url("/login"));
    openSheet();
    EXPECT_EQ(gtk_window_get_focus(sheet()), GTK_WIDGET(part("lockwyn-sign-in").gobj()))
        << "the keyboard starts at the prominent action";
    EXPECT_EQ(text("lockwyn-title"), "Lockwyn");
    EXPECT_EQ(text("lockwyn-site"), controller->route.get()->site);
    EXPECT_TRUE(shows("lockwyn-actions"));
    EXPECT_FALSE(shows("lockwyn-guidance") || shows("lockwyn-editor") || shows("lockwyn-chooser"));
    EXPECT_FALSE(shows("lockwyn-auto-login")) << "no approvals yet";
    EXPECT_EQ(part<Gtk::Button>("lockwyn-close").get_label(), Sheet::doneText);
    screenshot("password-sheet-actions");

    answer(login("acct-1", "ann@example.com", "s3cret"));
    press("lockwyn-fill");
    sheetClosed();
    EXPECT_EQ(field("user"), "ann@example.com");
    EXPECT_EQ(field("pass"), "s3cret");
    EXPECT_FALSE(controller->presented.get());
}

TEST_F(LockwynSheetTest, APageThatCannotBeBoundShowsOnlyTheGuidance) {
    // Two different reasons lead to the same sheet: a page without HTTPS, and an HTTPS page that
    // has not finished loading.
    for (bool secureButLoading : {false, true}) {
        SCOPED_TRACE(secureButLoading ? "loading" : "plain HTTP");
        if (secureButLoading) {
            // The server keeps the handler after this pass of the loop has ended, so the flag is
            // shared with it rather than captured by reference.
            auto held = std::make_shared<bool>(false);
            secure.handle("/slow", [held](SoupServerMessage* message) {
                // A paused message gets no response, which holds the tab in its loading state for
                // as long as the test needs it.
                soup_server_message_pause(message);
                *held = true;
            });
            tab()->load(secure.url("/slow"));
            ASSERT_TRUE(runUntil([&] { return *held && tab()->loading(); }));
        } else {
            open(plain.url("/login"));
        }
        openSheet();
        EXPECT_TRUE(shows("lockwyn-title"));
        EXPECT_FALSE(shows("lockwyn-site"));
        EXPECT_TRUE(shows("lockwyn-guidance"));
        EXPECT_EQ(text("lockwyn-guidance"), Sheet::guidanceText);
        EXPECT_FALSE(shows("lockwyn-actions") || shows("lockwyn-editor") || shows("lockwyn-chooser"));
        EXPECT_FALSE(shows("lockwyn-message"));
        EXPECT_TRUE(shows("lockwyn-open") && shows("lockwyn-close"));
        // Set on the controller directly, as no action can be run here. It shows that a message
        // still appears beside the guidance.
        controller->message = std::string("A word.");
        settle();
        EXPECT_TRUE(shows("lockwyn-message"));
        ASSERT_TRUE(pressKey(GDK_KEY_Escape));
        sheetClosed();
        // The held request would never finish by itself, so the load is ended here.
        if (secureButLoading) tab()->stopLoading();
    }
}

TEST_F(LockwynSheetTest, WhileAnActionRunsOnlyCancelCanBePressedAndItStopsTheAction) {
    // The automatic login menu is hidden while there are no rules. A rule for an unrelated site
    // brings it up, so that it can be checked as disabled during the action.
    session.approvals->setRule("another-site", {"page", "acct"});
    open(secure.url("/login"));
    openSheet();
    LockwynStandin::Scenario hang;
    hang.hang = true;
    LockwynStandin::play(hang);
    press("lockwyn-sign-in");
    ASSERT_TRUE(runUntil([] { return requests().size() == 1; }));
    settle();
    EXPECT_TRUE(shows("lockwyn-progress"));
    EXPECT_FALSE(part("lockwyn-actions").is_sensitive());
    EXPECT_FALSE(part("lockwyn-open").is_sensitive());
    EXPECT_TRUE(shows("lockwyn-auto-login"));
    EXPECT_FALSE(part("lockwyn-auto-login").is_sensitive());
    EXPECT_EQ(part<Gtk::Button>("lockwyn-close").get_label(), Sheet::cancelText);
    press("lockwyn-close");
    sheetClosed();
    EXPECT_TRUE(runUntil([] { return terminated(); }));
    EXPECT_FALSE(controller->busy.get());
}

TEST_F(LockwynSheetTest, TheEditorSavesAndAnUpdateQuestionSendsTheChosenAccount) {
    open(secure.url("/login"));
    openSheet();
    press("lockwyn-save-login");
    settle();
    EXPECT_TRUE(shows("lockwyn-editor"));
    EXPECT_FALSE(shows("lockwyn-actions"));

    // Typed as the user types: both save buttons wait for both fields.
    part("lockwyn-username").grab_focus();
    ASSERT_TRUE(typeText("new@example.com"));
    // Typed keys arrive through the X server one by one. Waiting for the whole text in the
    // controller keeps the button checks from seeing half of it.
    ASSERT_TRUE(runUntil([&] { return controller->username.get() == "new@example.com"; }));
    settle();
    // A user name alone is not enough for either button.
    EXPECT_FALSE(part("lockwyn-save-only").is_sensitive());
    EXPECT_FALSE(part("lockwyn-save-fill").is_sensitive());
    part("lockwyn-password").grab_focus();
    ASSERT_TRUE(typeText("typed pass"));
    ASSERT_TRUE(runUntil([&] { return controller->password.get() == "typed pass"; }));
    settle();
    EXPECT_TRUE(part("lockwyn-save-only").is_sensitive());
    EXPECT_TRUE(part("lockwyn-save-fill").is_sensitive());
    screenshot("password-sheet-editor");

    LockwynStandin::Login two;
    // Accounts in the answer to a save mean that the login may already exist, so the sheet asks
    // which one to update instead of finishing.
    two.choices = choices(2);
    answer(two);
    press("lockwyn-save-only");
    // The list alone could be seen while the action is still ending, and the rows can be pressed
    // only once it is over.
    ASSERT_TRUE(runUntil([&] { return controller->choices.get().size() == 2 && !controller->busy.get(); }));
    settle();
    EXPECT_TRUE(shows("lockwyn-chooser"));
    EXPECT_EQ(text("lockwyn-chooser-heading"), Sheet::updateHeading);
    EXPECT_EQ(rowKinds(), (std::vector<std::string>{Sheet::updateText, Sheet::updateText}));
    // Two rows fit without scrolling, so the list is exactly as high as they are. With five rows,
    // in the next test, it stops at Sheet::listHeight.
    EXPECT_EQ(part("lockwyn-choices").get_height(), 2 * Sheet::rowHeight);
    screenshot("password-sheet-update");

    answer(login("id-1", "new@example.com", "typed pass"));
    press("lockwyn-choice-1");
    // The first request was the save and the second is the update.
    ASSERT_TRUE(runUntil([&] { return requests().size() == 2 && !controller->busy.get(); }));
    auto update = requests().back();
    // Reading with an empty default turns a missing field into a failed comparison instead of an
    // exception.
    EXPECT_EQ(update.value("action", ""), "update");
    EXPECT_EQ(update.value("account", ""), "id-1");
    // The password typed in the editor has to survive the question in between, since the user is
    // not asked for it again.
    EXPECT_EQ(update.value("password", ""), "typed pass");
    EXPECT_EQ(controller->fillAfterSave.get(), false) << "the same fill choice as the save";
    EXPECT_EQ(field("pass"), "") << "Save Only fills nothing";
    EXPECT_EQ(text("lockwyn-message"), LockwynController::savedText);
}

TEST_F(LockwynSheetTest, ManyMatchesScrollInTheChooser) {
    open(secure.url("/login"));
    openSheet();
    LockwynStandin::Login five;
    five.choices = choices(5);
    answer(five);
    press("lockwyn-fill");
    ASSERT_TRUE(runUntil([&] { return controller->choices.get().size() == 5 && !controller->busy.get(); }));
    settle();
    EXPECT_EQ(text("lockwyn-chooser-heading"), Sheet::chooseHeading);
    EXPECT_EQ(rowKinds(), (std::vector<std::string>{Sheet::deviceText, Sheet::syncedText, Sheet::deviceText,
                                                    Sheet::syncedText, Sheet::deviceText}));
    auto& list = part<Gtk::ScrolledWindow>("lockwyn-choices");
    EXPECT_EQ(list.get_height(), Sheet::listHeight);
    auto scroll = list.get_vadjustment();
    // The upper bound is the height of all rows and the page size is the part in view, so a larger
    // upper bound means there is more to scroll to.
    EXPECT_GT(scroll->get_upper(), scroll->get_page_size()) << "the rows go on below";
    screenshot("password-sheet-chooser");

    press("lockwyn-chooser-back");
    settle();
    EXPECT_TRUE(shows("lockwyn-actions"));
    // Going back drops the accounts as well as hiding them, so an old list cannot be answered
    // later.
    EXPECT_TRUE(controller->choices.get().empty());
}

TEST_F(LockwynSheetTest, TurningAutoLoginOffRemovesTheRulesAtOnce) {
    // The route is made from the address that is opened below, so its keys are the ones the sheet
    // looks up. With other keys the switch would start off.
    auto route = *LoginRoute::make(secure.url("/login"), false);
    session.approvals->setRule(route.siteKey(), {route.pageKey(), "acct-7"});
    session.approvals->setRule("another-site", {"page", "acct"});
    // Reads the file afresh on each call, so the checks see what was written to disk and not what
    // the session holds in memory. With nothing stored it gives null, which contains no key.
    auto stored = [&] {
        Defaults onDisk(session.defaults().file());
        return onDisk.value(LoginApprovals::defaultsKey).value_or(nullptr);
    };
    open(secure.url("/login"));
    openSheet();
    auto& remember = part<Gtk::Switch>("lockwyn-remember");
    EXPECT_TRUE(remember.get_active()) << "the page's rule is its own";
    EXPECT_EQ(text("lockwyn-remember-caption"), Sheet::rememberOnText);
    EXPECT_TRUE(shows("lockwyn-auto-login"));
    auto menu = part<Gtk::MenuButton>("lockwyn-auto-login").get_menu_model();
    // One item for this site and one for all sites. The same model is asked again below, so the
    // sheet has to change it in place.
    ASSERT_EQ(menu->get_n_items(), 2);

    press("lockwyn-remember");
    // The click travels through the X server, so its effect is waited for before the file is read.
    ASSERT_TRUE(runUntil([&] { return !controller->remember.get(); }));
    EXPECT_FALSE(stored().contains(route.siteKey()));
    EXPECT_TRUE(stored().contains("another-site"));
    settle();
    EXPECT_EQ(menu->get_n_items(), 1) << "only \"Turn Off for All Sites\" is left";
    EXPECT_EQ(text("lockwyn-remember-caption"), Sheet::rememberOffText);
    press("lockwyn-remember");
    ASSERT_TRUE(runUntil([&] { return controller->remember.get(); }));
    EXPECT_FALSE(stored().contains(route.siteKey())) << "switching on stores nothing yet";

    // Runs the action by its name from the sheet's widget, without opening the menu.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(view->gobj()), "lockwyn.forget-all", nullptr));
    settle();
    // What remains is an empty object, not null: the entry is still stored but holds no rules.
    EXPECT_EQ(stored(), nlohmann::json::object());
    EXPECT_FALSE(shows("lockwyn-auto-login"));
    EXPECT_FALSE(controller->remember.get());
}

TEST_F(LockwynSheetTest, OpenLockwynStartsThePairedAppOrSaysHowToInstallIt) {
    open(secure.url("/login"));
    // The only folder to search does not exist, so no app can be found. The press must then leave
    // the sheet open with its advice and start nothing.
    controller->pairing = LockwynPairing(std::nullopt, {folder / "nowhere"}, lockwynID, brenloID, TestSigners::keys(team));
    openSheet();
    press("lockwyn-open");
    settle();
    EXPECT_EQ(text("lockwyn-message"), Sheet::installText);
    EXPECT_TRUE(sheet());
    EXPECT_TRUE(LockwynStandin::log().empty());

    // Replaced while the sheet is open, so the second press succeeds only if the pairing is looked
    // up at the press and not when the sheet was made.
    controller->pairing = pairing();
    press("lockwyn-open");
    sheetClosed();
    // The sheet closes without waiting for the app, whose log entry may come later.
    ASSERT_TRUE(runUntil([] { return !LockwynStandin::log().empty(); }));
    auto started = LockwynStandin::log().front();
    EXPECT_EQ(started["arguments"], nlohmann::json::array());
    EXPECT_EQ(started["descriptors"], nlohmann::json({0, 1, 2})) << "nothing of the browser's open";
    // Finding the prefix at position 0 means that the entry starts with it, so "LD_PRELOAD=x"
    // would fail here. The started app must not inherit settings that change which libraries it
    // loads.
    for (const auto& variable : started["environment"])
        EXPECT_NE(variable.get<std::string>().rfind("LD_", 0), 0u) << variable;
}

TEST_F(LockwynSheetTest, TheKeyboardAloneReachesEveryControl) {
    open(secure.url("/login"));
    openSheet();
    std::vector<std::string> reached;
    // Twelve is only a limit, above the seven controls expected below. The loop normally ends when
    // the focus comes round to the first control again.
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(pressKey(GDK_KEY_Tab));
        settle();
        GtkWidget* focus = gtk_window_get_focus(sheet());
        // The focus may sit on an unnamed inner widget of a control, so the search climbs to the
        // nearest parent with a name of the sheet's own. Without one, the name stays empty.
        while (focus && std::string(gtk_widget_get_name(focus)).rfind("lockwyn-", 0) != 0)
            focus = gtk_widget_get_parent(focus);
        std::string name = focus ? gtk_widget_get_name(focus) : "";
        if (!reached.empty() && name == reached.front()) break;
        // A control that takes several presses of Tab to pass is recorded once.
        if (reached.empty() || reached.back() != name) reached.push_back(name);
    }
    for (const char* expected : {"lockwyn-fill", "lockwyn-sign-in", "lockwyn-code", "lockwyn-remember",
                                 "lockwyn-save-login", "lockwyn-open", "lockwyn-close"})
        EXPECT_NE(std::find(reached.begin(), reached.end(), expected), reached.end()) << expected;

    // Escape is the sheet's cancel.
    ASSERT_TRUE(pressKey(GDK_KEY_Escape));
    sheetClosed();
    // Closing also drops the binding to the page, so the next opening has to make a new one.
    EXPECT_FALSE(controller->route.get());
}

}  // namespace
