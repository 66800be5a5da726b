// The Live panel's status strip and review card, and the top bar's Live button, in a browser
// window: what each shows for the call's state, what the user's own moves change, and that only
// a click answers a review. Keys and clicks go through the X server as a user's would.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "Brenlo/core/Browser.h"
#include "Brenlo/core/WebsiteDataStore.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/live/LiveButton.h"
#include "Brenlo/live/LiveButtonModel.h"
#include "Brenlo/live/LiveCall.h"
#include "Brenlo/live/LivePreferences.h"
#include "Brenlo/live/LiveStatusModel.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/window/NavigationCommands.h"
#include "Brenlo/window/Shortcuts.h"
#include "tests/live/FakeCallPage.h"
#include "tests/support/TestCertificates.h"
#include "tests/window/BrowserWindowsFixture.h"

using namespace brenlo;
using brenlo::testing::FakeCallPage;
using brenlo::testing::findNamed;
using brenlo::testing::pressAccelerator;
using brenlo::testing::pressKey;
using brenlo::testing::runUntil;
using brenlo::testing::settle;
using Model = LiveStatusModel;
using Button = LiveButtonModel;
using Phase = LiveCall::Phase;
using Review = LiveControl::Review;

namespace {

// Waits for the review's answer the way a tool call does, keeping it for the test.
Task<void> ask(LiveControl& control, Review review, std::shared_ptr<std::optional<bool>> answer) {
    // `control` is held by reference across the wait, so the call must outlive this task. The
    // answer goes through a shared pointer, which both the task and the test keep alive; it stays
    // empty until the review is decided.
    auto asking = control.confirm(std::move(review));
    bool approved = co_await asking;
    *answer = approved;
}

// The first widget inside `root` that takes the keyboard focus.
GtkWidget* firstFocusable(GtkWidget* root) {
    // Searches depth first, the widget itself before its children. Widgets that are hidden are
    // passed over because they could not take focus, and null comes back when nothing fits.
    if (gtk_widget_get_focusable(root) && gtk_widget_is_drawable(root)) return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = firstFocusable(child)) return found;
    return nullptr;
}

Review addressReview(const std::string& id, const std::string& address) {
    std::string host = address.substr(address.find("//") + 2);
    host = host.substr(0, host.find('/'));
    return {id, host, "Open this address?", address};
}

class LiveStatusTest : public brenlo::testing::BrowserWindowsTest {
protected:
    static void SetUpTestSuite() {
        // Key events reach only a window that is really active, on the X server of this process.
        setenv("GDK_BACKEND", "x11", 1);
        // Must follow the setenv, because GDK reads the variable when it opens its display.
        BrowserWindowsTest::SetUpTestSuite();
    }

    void SetUp() override {
        // Checked before anything is built: without a way to send input, the keys and clicks below
        // would do nothing, and the tests would fail for misleading reasons.
        ASSERT_TRUE(brenlo::testing::userInputAvailable());
        BrowserWindowsTest::SetUp();
        // The preferences are set before the window opens, so that the panel and the call start
        // from known values. With browser control on, a call asks for control from its beginning.
        LivePreferences& prefs = *session.livePreferences;
        prefs.source = LiveSource::device;
        prefs.setSelected("device-key");
        prefs.browserControl = true;
        prefs.fast = false;
        prefs.priority = false;
        prefs.volume = 1.0;
        window = openWindow();
        browser = window->browser();
    }
    void TearDown() override {
        // The waiting task refers to the control inside the browser's call, so it has to be
        // cancelled before the browser is let go and the base class closes the windows.
        asking.cancel();
        browser.reset();
        BrowserWindowsTest::TearDown();
    }

    GtkWidget* root() const { return GTK_WIDGET(window->gobj()); }
    // Looked up afresh on each use, so no test keeps a pointer to a widget that the panel has
    // since replaced.
    GtkWidget* named(const std::string& name) const { return findNamed(root(), name); }
    bool shows(const std::string& name) const {
        GtkWidget* widget = named(name);
        // Drawable means visible and mapped, so a widget inside a hidden parent does not count as
        // shown even though it exists.
        return widget && gtk_widget_is_drawable(widget);
    }
    bool enabled(const std::string& name) const {
        GtkWidget* widget = named(name);
        // This is the effective state: a widget also counts as disabled when one of its parents
        // is.
        return widget && gtk_widget_is_sensitive(widget);
    }
    std::string text(const std::string& name) const {
        GtkWidget* widget = named(name);
        if (GTK_IS_LABEL(widget)) return gtk_label_get_text(GTK_LABEL(widget));
        if (GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)))
            return gtk_button_get_label(GTK_BUTTON(widget));
        // A missing or textless widget gives a text that matches no expected label and names the
        // widget in the failure output, instead of crashing the test.
        return "(no text in " + name + ")";
    }
    // The label of the status row, which holds its symbol and its text.
    GtkWidget* statusLabel() const { return gtk_widget_get_last_child(named("live-control-status")); }
    GtkWidget* statusSymbol() const { return gtk_widget_get_first_child(named("live-control-status")); }
    std::string iconOf(const std::string& name) const {
        GtkWidget* widget = named(name);
        // A missing widget, or one that is not an image, gives an empty name, so the comparison
        // fails and the test goes on.
        return widget && GTK_IS_IMAGE(widget) ? gtk_image_get_icon_name(GTK_IMAGE(widget)) : "";
    }
    GtkWidget* focus() const { return gtk_root_get_focus(GTK_ROOT(root())); }
    std::string describeFocus() const {
        GtkWidget* now = focus();
        return now ? std::string(G_OBJECT_TYPE_NAME(now)) + " " + gtk_widget_get_name(now) : "nothing";
    }
    // The keyboard on `widget`, and the window the key window.
    void focusOn(GtkWidget* widget) {
        ASSERT_TRUE(widget);
        // The window comes first: keys sent through the X server go to the active window, whatever
        // its focus widget is.
        makeKey(*window);
        gtk_widget_grab_focus(widget);
        // A composite widget may hand the focus to a child, so focus anywhere inside it is
        // accepted.
        ASSERT_TRUE(runUntil([&] { return focus() == widget || (focus() && gtk_widget_is_ancestor(focus(), widget)); }))
            << describeFocus();
    }
    // A click at the middle of `name` through the X server.
    void clickOn(const std::string& name) {
        GtkWidget* widget = named(name);
        ASSERT_TRUE(widget && gtk_widget_is_drawable(widget)) << name;
        makeKey(*window);
        // Where it is drawn once laid out.
        settle();
        // The position is taken from the size after settling; a size read earlier could belong to
        // the layout before the last change.
        Gtk::Widget& wrapped = *Glib::wrap(widget);
        ASSERT_TRUE(brenlo::testing::click(wrapped, wrapped.get_width() / 2.0, wrapped.get_height() / 2.0)) << name;
    }
    void shoot(const std::string& widget, const std::string& name) {
        // Lets pending changes be drawn, so that the picture shows the state just checked. An
        // empty result means that no screenshot was saved.
        settle();
        EXPECT_FALSE(saveScreenshot(*Glib::wrap(named(widget)), name).empty()) << name;
    }

    LiveCall& call() const { return *browser->live; }
    void openPanel() {
        // Toggles only when the panel is hidden, since a second toggle would close it. Either the
        // start button or the call controls prove that it is up, depending on whether a call is
        // running.
        if (!browser->showLive.get()) browser->toggleLive();
        ASSERT_TRUE(runUntil([&] { return shows("live-start") || shows("live-controls"); }));
    }
    // A call that talks on a page of the test's, which plays nothing.
    std::shared_ptr<FakeCallPage::Script> talkingCall() {
        return brenlo::testing::talkOnFakePage(call());
    }
    // Shows `review` in the panel as a tool call would; its answer lands in the result.
    std::shared_ptr<std::optional<bool>> show(Review review) {
        auto answer = std::make_shared<std::optional<bool>>();
        // Held in the fixture so that the wait outlives this function and TearDown can cancel a
        // review that nobody answered.
        asking = ask(call().control, std::move(review), answer);
        // An EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(runUntil([&] { return shows("live-review"); }));
        return answer;
    }

    BrowserWindow* window = nullptr;
    std::shared_ptr<Browser> browser;
    TaskSlot asking;
};

TEST_F(LiveStatusTest, TheStripShowsTheReplyAudioAndItsControlsWork) {
    LivePreferences& prefs = *session.livePreferences;
    openPanel();
    EXPECT_FALSE(shows("live-status")) << "no strip before a call";
    auto page = talkingCall();
    ASSERT_TRUE(runUntil([&] { return shows("live-status"); }));

    // Nothing plays: the route, and the quiet speaker.
    EXPECT_EQ(text("live-output"), LiveCall::systemOutput);
    EXPECT_EQ(text("live-volume-percent"), Model::percent(1.0));
    // The widgets show themed icons in place of the model's symbol names: "speaker.wave.1" appears
    // as this low-volume icon.
    EXPECT_EQ(iconOf("live-speaker"), "audio-volume-low-symbolic");
    EXPECT_TRUE(gtk_widget_has_css_class(named("live-speaker"), Model::secondary));
    shoot("live-panel", "live-status-idle-output");

    // The page fell back to its own output; "Reconnect Audio" brings the native one back.
    page->post("speakerRoute", {{"route", "WebKit"}});
    // The message from the page takes effect through the strip's bindings, so the main loop has to
    // turn before the label is read.
    settle();
    EXPECT_EQ(text("live-output"), LiveCall::webKitOutput);
    clickOn("live-reconnect");
    // The request must reach the page exactly once; the label then returns to the system output
    // without the test posting a route.
    ASSERT_TRUE(runUntil([&] { return page->count("retrySpeaker") == 1; }));
    EXPECT_TRUE(runUntil([&] { return text("live-output") == LiveCall::systemOutput; }));

    // While the model's voice plays.
    call().playing = true;
    // The playing flag was set by hand because the fake page plays nothing. It stays on through
    // the slider checks, so the muted text has playback to win against.
    settle();
    EXPECT_EQ(text("live-output"), Model::playingVoice);
    EXPECT_EQ(iconOf("live-speaker"), "audio-volume-high-symbolic");
    EXPECT_TRUE(gtk_widget_has_css_class(named("live-speaker"), Model::teal));
    shoot("live-panel", "live-status-playing");

    // The slider from the keyboard: all the way down silences replies, and the call hears it.
    focusOn(named("live-volume"));
    // Home takes a GtkRange to its lower end, here 0, and End takes it to its upper end, 1. Going
    // through the keyboard exercises the slider's own handler, which writing the preference would
    // not.
    ASSERT_TRUE(pressKey(GDK_KEY_Home));
    ASSERT_TRUE(runUntil([&] { return prefs.volume.get() == 0; })) << prefs.volume.get();
    ASSERT_FALSE(page->volumes.empty());
    // The last entry counts, not the number of entries, since the slider may pass through other
    // values on its way.
    EXPECT_EQ(page->volumes.back(), 0);
    settle();
    EXPECT_EQ(text("live-output"), Model::repliesMuted) << "even while audio plays";
    EXPECT_EQ(text("live-volume-percent"), Model::percent(0));
    EXPECT_EQ(iconOf("live-speaker"), "audio-volume-muted-symbolic");
    shoot("live-panel", "live-status-volume-0");
    // A silent call has its way back.
    ASSERT_TRUE(pressKey(GDK_KEY_End));
    ASSERT_TRUE(runUntil([&] { return prefs.volume.get() == 1; })) << prefs.volume.get();
    // Coming back from zero must reach the page too, or the preference would say full volume while
    // the call stayed silent.
    EXPECT_EQ(page->volumes.back(), 1);
    // A value set elsewhere moves the slider without a change of its own.
    size_t volumes = page->volumes.size();
    prefs.volume = 0.37;
    settle();
    // The slider follows the preference. If following wrote the value back, the page would be told
    // twice, and the count below would rise by two.
    EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(named("live-volume"))), 0.37);
    EXPECT_EQ(page->volumes.size(), volumes + 1) << "one change, from the option's own reaction";
    EXPECT_EQ(text("live-volume-percent"), Model::percent(0.37));
    call().playing = false;
}

TEST_F(LiveStatusTest, TheControlButtonPausesAndResumesWhereItMay) {
    LivePreferences& prefs = *session.livePreferences;
    openPanel();
    auto page = talkingCall();
    // True without any request from the test, because SetUp left the browser control preference
    // on.
    ASSERT_TRUE(call().control.requested.get());
    settle();
    ASSERT_TRUE(shows("live-control") && shows("live-control-status"));
    EXPECT_EQ(text("live-control"), Model::pauseLabel);
    EXPECT_TRUE(enabled("live-control"));
    // Compared with the control's own status and not a fixed text, so this checks the binding and
    // leaves the wording to the control.
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(statusLabel())), call().control.status().get());
    EXPECT_EQ(gtk_image_get_icon_name(GTK_IMAGE(statusSymbol())), std::string("input-mouse-symbolic"));

    clickOn("live-control");
    // The click pauses the control itself; the settle after it lets the label, icon and colour
    // catch up before they are read.
    ASSERT_TRUE(runUntil([&] { return call().control.paused().get(); }));
    settle();
    EXPECT_EQ(text("live-control"), Model::resumeLabel);
    EXPECT_TRUE(enabled("live-control")) << "a personal tab with Browser Control on";
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(statusLabel())), std::string(LiveControl::pausedStatus));
    EXPECT_EQ(gtk_image_get_icon_name(GTK_IMAGE(statusSymbol())), std::string("media-playback-pause-symbolic"));
    EXPECT_TRUE(gtk_widget_has_css_class(statusLabel(), Model::secondary));
    shoot("live-panel", "live-status-paused-control");

    // Not on an agent tab, and not with the option off.
    auto personal = browser->current().get();
    // Selecting the new tab makes it current, and resuming from an agent tab is not allowed. The
    // button must react to the tab change alone, as the control stays paused throughout.
    browser->newTab(std::nullopt, TabKind::agent, Select::yes);
    settle();
    EXPECT_FALSE(enabled("live-control"));
    browser->setCurrent(personal);
    settle();
    EXPECT_TRUE(enabled("live-control"));
    // Tried on the personal tab, so the option is the one condition that fails here. It is
    // switched back afterwards, because the click below needs an enabled button.
    prefs.browserControl = false;
    settle();
    EXPECT_FALSE(enabled("live-control"));
    prefs.browserControl = true;
    settle();

    // Resuming re-arms control on the current tab.
    clickOn("live-control");
    ASSERT_TRUE(runUntil([&] { return !call().control.paused().get(); }));
    // The target is held weakly, so it has to be locked before it can be compared. The agent tab
    // selected in between must not have become the target.
    EXPECT_EQ(call().control.target.lock(), personal);
    settle();
    EXPECT_EQ(text("live-control"), Model::pauseLabel);
    EXPECT_TRUE(gtk_widget_has_css_class(statusLabel(), Model::teal));

    // A long status stops at two lines.
    GtkLabel* status = GTK_LABEL(statusLabel());
    std::string longStatus;
    // Thirty copies of a 54-character phrase make 1620 characters, far more than two lines of the
    // panel can hold. The text goes straight into the label, so the control's status is unchanged.
    for (int i = 0; i < 30; ++i) longStatus += "Checked controls on a-very-long-site-name.example.com ";
    gtk_label_set_text(status, longStatus.c_str());
    settle();
    PangoLayout* layout = gtk_label_get_layout(status);
    // Two lines alone could mean that the text happened to fit; being ellipsized as well shows
    // that the rest was cut off.
    EXPECT_EQ(pango_layout_get_line_count(layout), 2);
    EXPECT_TRUE(pango_layout_is_ellipsized(layout));

    // Without control requested, neither the button nor the status shows.
    call().control.reset();
    settle();
    EXPECT_FALSE(shows("live-control"));
    EXPECT_FALSE(shows("live-control-status"));
}

// The strip's switch changes the running call only; the acknowledgement moves it back into step
// without asking again.
TEST_F(LiveStatusTest, TheStripsFastSwitchAsksOnceAndFollowsTheAcknowledgement) {
    LivePreferences& prefs = *session.livePreferences;
    openPanel();
    auto page = talkingCall();
    settle();
    ASSERT_TRUE(shows("live-status-fast"));
    EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(named("live-status-fast"))));
    // Building the strip sets the switch to the call's mode, and that must not be taken for a
    // user's request.
    EXPECT_EQ(page->count("update"), 0);

    focusOn(named("live-status-fast"));
    ASSERT_TRUE(pressKey(GDK_KEY_space));
    // Looked at at once: an unacknowledged change gives up after a while.
    ASSERT_TRUE(runUntil([&] { return page->count("update") == 1; }));
    // The event is read from this list later, as its identifier is what the acknowledgement has to
    // carry.
    ASSERT_EQ(page->updates.size(), 1u);
    EXPECT_TRUE(call().speed.changing.get());
    EXPECT_FALSE(prefs.fast.get()) << "the strip leaves the stored preference";
    EXPECT_FALSE(enabled("live-status-fast")) << "no switching while the change is under way";
    EXPECT_TRUE(shows("live-speed-progress"));
    // A GtkSwitch keeps two values: `active` is where the user put the knob, and `state` is what
    // is really in force. The state waits until the page confirms.
    EXPECT_FALSE(gtk_switch_get_state(GTK_SWITCH(named("live-status-fast")))) << "its state is the call's mode";

    // Echoes the identifier of the event that was sent; a different one would leave the change
    // pending.
    page->post("paceAck", {{"id", page->updates.back()["event_id"]}});
    ASSERT_TRUE(runUntil([&] { return call().speed.fast.get(); }));
    settle();
    EXPECT_TRUE(gtk_switch_get_state(GTK_SWITCH(named("live-status-fast"))));
    // Knob and state agree again, which is how the switch looks settled to the user.
    EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(named("live-status-fast"))));
    EXPECT_TRUE(enabled("live-status-fast"));
    EXPECT_FALSE(shows("live-speed-progress"));
    EXPECT_EQ(page->count("update"), 1) << "the acknowledgement moving the switch sends nothing";

    // A failed change says so in orange, and the switch goes back to the call's mode.
    focusOn(named("live-status-fast"));
    // The call is fast now, so this press asks for normal pace.
    ASSERT_TRUE(pressKey(GDK_KEY_space));
    ASSERT_TRUE(runUntil([&] { return page->count("update") == 2; }));
    page->post("paceError", {{"id", page->updates.back()["event_id"]}});
    ASSERT_TRUE(runUntil([&] { return shows("live-speed-message"); }));
    EXPECT_EQ(text("live-speed-message"), LiveSpeed::paceFailedMessage);
    EXPECT_TRUE(gtk_widget_has_css_class(named("live-speed-message"), Model::orange));
    EXPECT_TRUE(gtk_switch_get_state(GTK_SWITCH(named("live-status-fast"))));
    // The user's press had moved the knob to off, so it must be moved back. The count below shows
    // that moving it back was not mistaken for a third request.
    EXPECT_TRUE(gtk_switch_get_active(GTK_SWITCH(named("live-status-fast"))));
    EXPECT_EQ(page->count("update"), 2);
}

TEST_F(LiveStatusTest, NoKeyAnswersAReviewAndAClickOnAllowOnceDoes) {
    openPanel();
    auto page = talkingCall();
    settle();
    // The identifier is part of the review, so the comparisons below also notice if the card were
    // swapped for another review with the same text.
    Review review = addressReview("8C3F2A64-1D0E-4B7A-9F55-2E6A1C0B9D17", "https://bank.example.com/account/close");
    auto answer = show(review);
    EXPECT_FALSE(shows("live-content")) << "the card takes the captions' place";
    EXPECT_TRUE(shows("live-status")) << "the strip stays";
    EXPECT_EQ(text("live-review-title"), Model::reviewTitle);
    EXPECT_EQ(text("live-review-site"), review.site);
    EXPECT_EQ(text("live-review-action"), review.action);
    EXPECT_EQ(text("live-review-detail"), review.detail);
    EXPECT_EQ(text("live-deny"), Model::denyLabel);
    EXPECT_EQ(text("live-allow"), Model::allowLabel);
    EXPECT_TRUE(gtk_widget_has_css_class(named("live-allow"), "suggested-action"));
    for (const char* name : {"live-deny", "live-allow"}) {
        GtkWidget* button = named(name);
        // Three ways a key could press the button are closed: focus for Space and Return, the
        // window's default for Return from elsewhere, and an underlined mnemonic for Alt with a
        // letter.
        EXPECT_FALSE(gtk_widget_get_focusable(button)) << name;
        EXPECT_FALSE(gtk_widget_get_receives_default(button)) << name;
        EXPECT_FALSE(gtk_button_get_use_underline(GTK_BUTTON(button))) << name;
    }

    // Wherever the keyboard is, the keys a dialog answers to leave the review waiting.
    struct Place {
        const char* what;
        // A function and not a pointer, so the widget is looked up when its turn comes and not
        // before the keys of earlier places have done their work.
        std::function<GtkWidget*()> widget;
    };
    const std::vector<Place> places = {
        {"the review's detail", [&] { return named("live-review-detail"); }},
        {"the volume slider", [&] { return named("live-volume"); }},
        {"the mute button", [&] { return named("live-mute"); }},
        {"a tab of the strip", [&] { return firstFocusable(named("tab-strip")); }},
    };
    for (const Place& place : places) {
        GtkWidget* widget = place.widget();
        ASSERT_TRUE(widget) << place.what;
        focusOn(widget);
        // Return and KP_Enter would press a default button, Space a focused one, Escape would
        // dismiss a dialog, and Alt+A would be the mnemonic of an Allow button.
        for (const char* key : {"Return", "space", "Escape", "<Alt>a", "KP_Enter"}) {
            ASSERT_TRUE(pressAccelerator(key)) << key;
            settle();
            // Checked after each key with an ASSERT, so the failure names the first key that
            // answered and the rest are not sent to a changed window.
            ASSERT_EQ(call().control.review.get(), review) << key << " on " << place.what;
            ASSERT_FALSE(answer->has_value()) << key << " on " << place.what;
        }
        // What the keys did there, the mute button's toggles among them, is not this test's.
        if (call().muted.get()) call().toggleMute();
    }
    EXPECT_EQ(call().phase.get(), Phase::talking);

    // Walking the window with Tab never lands on either button.
    focusOn(named("live-review-detail"));
    // The walk starts inside the card, the likeliest place to reach its buttons from. A single
    // landing fails the test and gives the step at which it happened.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(pressKey(GDK_KEY_Tab));
        settle();
        GtkWidget* now = focus();
        ASSERT_TRUE(now != named("live-deny") && now != named("live-allow")) << "step " << i;
    }
    GtkWidget* fallback = gtk_window_get_default_widget(GTK_WINDOW(root()));
    // The window may have no default widget at all; null passes as well, since both buttons exist
    // here.
    EXPECT_TRUE(fallback != named("live-deny") && fallback != named("live-allow"));
    EXPECT_EQ(call().control.review.get(), review);

    clickOn("live-allow");
    ASSERT_TRUE(runUntil([&] { return answer->has_value(); }));
    // True arrives by way of the waiting task, so this covers the whole path from the click
    // through the control to the caller of confirm.
    EXPECT_TRUE(answer->value()) << "answered with the shown review's identity";
    EXPECT_FALSE(call().control.review.get());
    settle();
    EXPECT_FALSE(shows("live-review"));
    EXPECT_TRUE(shows("live-content")) << "the captions come back";
    EXPECT_EQ(call().phase.get(), Phase::talking);
}

TEST_F(LiveStatusTest, ANewReviewReplacesTheCardAndALongDetailScrollsInside) {
    openPanel();
    auto page = talkingCall();
    // This first review is denied, which covers the other button and leaves the card to be filled
    // a second time with different content.
    auto first = show(addressReview("0B6D1F8E-6C2A-4E3B-8A17-5F9C4D2E1A30", "https://shop.example.com/cart/checkout"));
    clickOn("live-deny");
    ASSERT_TRUE(runUntil([&] { return first->has_value(); }));
    EXPECT_FALSE(first->value());
    settle();
    EXPECT_TRUE(shows("live-content"));
    // Denying a review refuses one action and must not end the call; if it had ended, the notice
    // printed here would say why.
    ASSERT_EQ(call().phase.get(), Phase::talking) << call().notice.get().value_or("");

    std::string detail;
    // Sixty lines are meant to be taller than the card; the check on the scroll range below
    // confirms that they are.
    for (int i = 1; i <= 60; ++i) detail += "Field " + std::to_string(i) + ": value that the form sends\n";
    Review second{"5E2A7C1B-3F4D-4A6E-B8C9-0D1E2F3A4B5C", "forms.example.org", "Submit “Close account”", detail};
    auto answer = show(second);
    EXPECT_EQ(text("live-review-site"), second.site);
    EXPECT_EQ(text("live-review-action"), second.action);
    // The curly quotes in the action and the line breaks in the detail have to arrive unaltered,
    // as the user decides on exactly this text.
    EXPECT_EQ(text("live-review-detail"), second.detail) << "shown exactly as the review holds it";
    settle();

    GtkWidget* panel = named("live-panel");
    auto top = [&](const std::string& name) {
        graphene_point_t at{};
        // Translates the widget's top-left corner into panel coordinates. Measuring from the panel
        // makes scrolled and fixed parts comparable.
        graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0);
        EXPECT_TRUE(gtk_widget_compute_point(named(name), panel, &origin, &at)) << name;
        return at.y;
    };
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(named("live-review-scroller")));
    EXPECT_EQ(gtk_adjustment_get_value(scroll), 0) << "a new review starts at its top";
    // The content must be more than twice the visible height, so that scrolling to the end moves
    // it by more than a full page.
    ASSERT_GT(gtk_adjustment_get_upper(scroll), gtk_adjustment_get_page_size(scroll) * 2) << "the detail overflows";
    float title = top("live-review-title"), allow = top("live-allow"), deny = top("live-deny");
    float detailTop = top("live-review-detail");
    // Adding the height gives the button's lower edge; the top alone could lie inside the panel
    // with the rest cut off.
    EXPECT_LE(allow + gtk_widget_get_height(named("live-allow")), gtk_widget_get_height(panel))
        << "the buttons stay inside the panel";

    // Scrolled to its end: the detail moves, the title and the buttons stay.
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll));
    // GTK limits the value to the upper bound less the page size, so asking for the upper bound
    // lands exactly at the end.
    settle();
    EXPECT_GT(gtk_adjustment_get_value(scroll), 0);
    // The content moves up, so its top gets a smaller y, which may well be negative once it lies
    // above the panel.
    EXPECT_LT(top("live-review-detail"), detailTop);
    // Compared for exact equality: title and buttons lie outside the scroller, so not even a small
    // shift is acceptable.
    EXPECT_EQ(top("live-review-title"), title);
    EXPECT_EQ(top("live-allow"), allow);
    EXPECT_EQ(top("live-deny"), deny);
    shoot("live-panel", "live-review-long-detail");
    // Scrolling and taking the picture are no answer; the review is still waiting when the test
    // ends, and TearDown cancels it.
    EXPECT_FALSE(answer->has_value());
    EXPECT_EQ(call().control.review.get(), second);
    EXPECT_EQ(call().phase.get(), Phase::talking);
}

TEST_F(LiveStatusTest, TheLiveButtonShowsTheCallAndTogglesThePanel) {
    GtkWidget* button = named("live-button");
    ASSERT_TRUE(button && GTK_IS_BUTTON(button));
    // The cast relies on the button having been created as a LiveButton, since Glib::wrap returns
    // the C++ object already attached to the widget.
    auto look = [&] { return static_cast<LiveButton*>(Glib::wrap(GTK_BUTTON(button)))->look(); };
    auto has = [&](const char* cssClass) { return gtk_widget_has_css_class(button, cssClass); };
    // The button's child is a row with the symbol first and the title last, so the two lambdas
    // take its ends.
    auto title = [&] { return std::string(gtk_label_get_text(GTK_LABEL(gtk_widget_get_last_child(
        gtk_button_get_child(GTK_BUTTON(button)))))); };
    auto symbol = [&] { return std::string(gtk_image_get_icon_name(GTK_IMAGE(gtk_widget_get_first_child(
        gtk_button_get_child(GTK_BUTTON(button)))))); };
    auto tooltip = [&] { return std::string(gtk_widget_get_tooltip_text(button)); };
    auto shootButton = [&](const std::string& name) { shoot("top-bar-row", name); };

    // The help names the toggle's real binding, as GTK prints it.
    const std::string key = shortcuts::label(std::string("app.") + NavigationCommands::toggleLive);
    // The label comes from the registered shortcut, so the tooltip checks fail if the help and the
    // real binding drift apart.
    EXPECT_EQ(key, "Shift+Ctrl+G");
    const std::string idleHelp = std::string(Button::idleHelp) + "  " + key;

    settle();
    EXPECT_EQ(title(), Button::liveTitle);
    // The themed icon for the model's "waveform". The same icon must come back after muting ends.
    EXPECT_EQ(symbol(), "audio-volume-high-symbolic");
    EXPECT_TRUE(has("live-primary") && !has("open"));
    EXPECT_EQ(tooltip(), idleHelp);
    shootButton("live-button-idle");

    // A click opens the panel: teal, the stronger capsule.
    clickOn("live-button");
    ASSERT_TRUE(runUntil([&] { return browser->showLive.get(); }));
    settle();
    // The call is still idle, so the open panel alone accounts for the teal and the stronger
    // capsule. The old colour class has to be removed, not just outweighed by the new one.
    EXPECT_TRUE(has("live-teal") && has("open") && !has("live-primary"));
    EXPECT_EQ(tooltip(), idleHelp);
    shootButton("live-button-panel-open");

    // Connecting already counts as a call.
    auto script = brenlo::testing::routeToFakePage(call());
    // Started only after the call has been routed to the fake page, so no real connection is
    // attempted. The phase then stays at connecting until the script answers.
    call().start();
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::connecting; }));
    EXPECT_EQ(tooltip(), Button::callHelp);
    EXPECT_TRUE(has("live-orange"));
    // The call has to have made its offer before the page can report that it started, so the test
    // waits for the offer to be pending.
    ASSERT_TRUE(runUntil([&] { return static_cast<bool>(script->pendingOffer); }));
    script->post("started", {{"video", true}, {"tier", "default"}});
    // Read without turning the main loop, which requires the posted message to be handled within
    // the post itself.
    ASSERT_EQ(call().phase.get(), Phase::talking);
    settle();
    EXPECT_EQ(title(), Button::liveTitle);
    shootButton("live-button-talking");

    call().toggleMute();
    ASSERT_TRUE(runUntil([&] { return call().muted.get(); }));
    settle();
    EXPECT_EQ(title(), Button::mutedTitle);
    EXPECT_EQ(symbol(), "microphone-disabled-symbolic");
    EXPECT_TRUE(has("live-orange"));
    // Set by hand, with no real sharing under way. The call is muted as well, so this shows the
    // title going to sharing while the symbol still says muted.
    call().sharedHost = std::string("example.com");
    settle();
    EXPECT_EQ(title(), Button::sharingTitle);
    EXPECT_EQ(symbol(), "microphone-disabled-symbolic");
    shootButton("live-button-muted-sharing");
    // Both flags are cleared again so that the click below meets a plain talking call.
    call().sharedHost = std::nullopt;
    call().toggleMute();
    ASSERT_TRUE(runUntil([&] { return !call().muted.get(); }));
    settle();
    EXPECT_EQ(title(), Button::liveTitle);
    EXPECT_EQ(symbol(), "audio-volume-high-symbolic");

    // A click during a call ends it and closes the panel; the call closes for a while, orange
    // with the faint capsule.
    clickOn("live-button");
    ASSERT_TRUE(runUntil([&] { return !browser->showLive.get(); }));
    // The panel is gone at once, but the phase stays at closing until the page reports "closed",
    // which the test holds back to look at the button in between.
    ASSERT_EQ(call().phase.get(), Phase::closing);
    settle();
    EXPECT_TRUE(has("live-orange") && !has("open"));
    EXPECT_EQ(look().capsule, Button::closedCapsule);
    EXPECT_EQ(tooltip(), Button::callHelp);
    script->post("closed", {{"reason", "close_requested"}});
    // The phase must reach idle before the colour and the tooltip can return to their first state.
    ASSERT_TRUE(runUntil([&] { return call().phase.get() == Phase::idle; }));
    settle();
    EXPECT_TRUE(has("live-primary") && !has("live-orange"));
    EXPECT_EQ(tooltip(), idleHelp);
}

}  // namespace

namespace {

// The model's own sensitive action, as the call's page hands it over, on real HTTPS pages.
class LiveReviewCardTest : public LiveStatusTest {
protected:
    // Declared before the server, which takes the certificate in its initialiser.
    GObjectPtr<GTlsCertificate> certificate = brenlo::testing::TestCertificates::shared().server();
    brenlo::testing::TestServer secure{certificate.get()};

    void SetUp() override {
        // Comes first because the lines below need the window's browser and its current tab.
        LiveStatusTest::SetUp();
        // The test authority's certificate, for 127.0.0.1 on the personal tabs' session only.
        webkit_network_session_allow_tls_certificate_for_host(WebsiteDataStore::personal(), certificate.get(),
                                                              "127.0.0.1");
        secure.page("/start", "<html><head><title>Start</title></head><body>Start</body></html>");
        secure.page("/account/logout", "<html><head><title>Signed out</title></head><body>Bye</body></html>");
        // The tab starts on a page of the same server, so a later change of address can only come
        // from the model's action.
        showPage(browser->current().get(), secure.url("/start"));
    }
};

TEST_F(LiveReviewCardTest, TheModelsOpenOfAnAccountPageWaitsForAClickOnTheCard) {
    openPanel();
    auto page = talkingCall();
    ASSERT_FALSE(call().control.paused().get());
    // The caller has just spoken, so the model may act.
    call().control.input(0);
    // Written without a scheme, as a model might give it; the card and the tab are expected to
    // show the full https address.
    const std::string address = "127.0.0.1:" + std::to_string(secure.port()) + "/account/logout";
    // The start announces the response and delegation, and the finish below repeats both
    // identifiers so that its calls are matched to them.
    page->post("toolStart", {{"response", "resp_1"}, {"delegation", "d-1"}});
    nlohmann::json calls = nlohmann::json::array(
        {{{"id", "call_1"}, {"name", "browser_open"}, {"args", nlohmann::json{{"url", address}}.dump()}}});
    page->post("toolFinish", {{"response", "resp_1"}, {"delegation", "d-1"}, {"calls", calls}});
    ASSERT_TRUE(runUntil([&] { return shows("live-review"); }, 20000));
    // Copied, because the control drops the review once it is answered.
    const Review asked = *call().control.review.get();
    EXPECT_EQ(text("live-review-site"), asked.site);
    EXPECT_EQ(text("live-review-action"), asked.action);
    EXPECT_EQ(text("live-review-detail"), secure.url("/account/logout"));
    EXPECT_FALSE(shows("live-content"));
    shoot("live-panel", "live-review-address");
    // The server's own count proves that no request went out, not even one made ahead of the
    // answer; the empty results show that the model has not been told anything yet either.
    EXPECT_EQ(secure.hits("/account/logout"), 0) << "nothing opens while the caller decides";
    EXPECT_TRUE(page->results.empty());

    clickOn("live-allow");
    ASSERT_TRUE(runUntil([&] { return !page->results.empty(); }, 20000));
    // The tool's output is a JSON string inside the result, so dumping the result escapes its
    // quotes; the raw string matches those backslashes.
    EXPECT_NE(page->results.back().dump().find(R"(\"ok\":true)"), std::string::npos) << page->results.back().dump();
    // Exactly one request: approval must open the page once, with no second load from a repeated
    // call.
    EXPECT_EQ(secure.hits("/account/logout"), 1);
    EXPECT_EQ(browser->current().get()->url.get(), secure.url("/account/logout"));
    EXPECT_FALSE(call().control.review.get());
    settle();
    EXPECT_FALSE(shows("live-review"));
    EXPECT_TRUE(shows("live-content")) << "the captions come back";
}

}  // namespace
