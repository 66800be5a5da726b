/*
 * Drives the agents panel in a real browser window and checks that it follows the session's agent
 * state and that its buttons act on that state. The fixture presents a window, sets `showAgents`
 * to make the panel appear, and looks widgets up by name. A test changes the model or activates a
 * widget, lets the main loop run through `settle` or `runUntil`, and then reads widgets and model
 * back. The log, storage and recorder values the tests write, and the static `copiedDuration`, are
 * put back in `TearDown`.
 */
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/agents/AgentsPanel.h"
#include "Brenlo/agents/Listener.h"
#include "Brenlo/agents/MCPConfiguration.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/window/BrowserWindow.h"
#include "Brenlo/widgets/Symbols.h"
#include "agentwire/Tool.h"
#include "Brenlo/platform/Clock.h"
#include "tests/support/ComposedSession.h"
#include "tests/support/GtkTest.h"

using namespace brenlo;
using brenlo::testing::labelsIn;
using brenlo::testing::findNamed;
using brenlo::testing::settle;
using brenlo::testing::runUntil;

namespace {

// Direct children only, in sibling order, which the row tests read as top to bottom. The pointers
// are borrowed from the tree, so they must not be dereferenced once a row may have been removed.
std::vector<GtkWidget*> childrenOf(GtkWidget* parent) {
    std::vector<GtkWidget*> out;
    for (GtkWidget* child = gtk_widget_get_first_child(parent); child; child = gtk_widget_get_next_sibling(child))
        out.push_back(child);
    return out;
}

// Searches depth first and gives the first icon name found. An image without a name yields null,
// so the search goes on with its next sibling. The string belongs to the image.
const char* iconOf(GtkWidget* root) {
    if (GTK_IS_IMAGE(root)) return gtk_image_get_icon_name(GTK_IMAGE(root));
    for (GtkWidget* child : childrenOf(root))
        if (const char* icon = iconOf(child)) return icon;
    return nullptr;
}

class AgentsPanelTest : public brenlo::testing::GtkTest {
protected:
    brenlo::testing::ComposedSession fresh;
    // Refers into `fresh`, which must therefore stay declared before it and outlive its users.
    BrowserSession& session = fresh.session;
    brenlo::testing::TestServer server;
    std::unique_ptr<BrowserWindow> window;
    std::shared_ptr<Browser> browser;

    void SetUp() override {
        session.openWindow = nullptr;
        // Starts from an empty log, because the tests count rows exactly.
        session.agents->activity = std::vector<Activity>{};
        server.page("/a", "<html><head><title>A</title></head><body><h1>Page A</h1></body></html>");
        window = std::make_unique<BrowserWindow>(session, std::nullopt, [](const std::optional<std::string>&) {});
        // Closing then only hides the window, so its lifetime stays with the `unique_ptr`.
        window->set_hide_on_close(true);
        window->set_default_size(1200, 900);
        window->present();
        browser = window->browser();
        // A failed ASSERT in here makes GoogleTest skip the test body, so the bodies can look
        // widgets up without checking the setup again.
        ASSERT_TRUE(runUntil([&] { return browser->window() != nullptr; }));
        browser->showAgents = true;
        settle();
        ASSERT_NE(named("agents-panel"), nullptr);
        // A widget has no width before its first layout, and the tests read widths and positions
        // straight from the panel.
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_width(named("agents-panel")) > 0; }, 5000));
    }
    void TearDown() override {
        if (session.enabled.get()) session.agents->setAccess(false);
        session.agents->activity = std::vector<Activity>{};
        session.agents->storage.warning = std::nullopt;
        session.agents->recorder.lastFile = std::nullopt;
        session.agents->recorder.errorText = std::nullopt;
        // Static, so a shorter time set by one test would otherwise carry over into the next one.
        AgentsPanel::copiedDuration = std::chrono::milliseconds(2000);
        // The fixture's share of the browser goes before the window, so that it does not keep the
        // browser alive past it.
        browser.reset();
        window.reset();
        // The result is not checked: after two seconds the teardown goes on even if the session
        // still lists a window.
        runUntil([&] { return session.windows.get().empty(); }, 2000);
    }

    GtkWidget* root() const { return GTK_WIDGET(window->gobj()); }
    // Searches the tree afresh on every call, because closing the panel takes its widgets out and
    // opening it builds them again. Gives null when the name is absent.
    GtkWidget* named(const std::string& name) const { return findNamed(root(), name); }
    bool shows(const std::string& name) const {
        GtkWidget* widget = named(name);
        // `gtk_widget_is_visible` also looks at the ancestors, so an item inside a hidden group
        // counts as not shown. Being scrolled out of view makes no difference.
        return widget && gtk_widget_is_visible(widget);
    }
    std::string buttonLabel(const std::string& name) const {
        const char* text = gtk_button_get_label(GTK_BUTTON(named(name)));
        return text ? text : "";
    }
    // The text Copy Config shows now (it holds both of its texts, one at a time).
    std::string copyConfigText() const {
        // The button's child is a stack of two labels rather than a plain label, so `buttonLabel`
        // cannot read it.
        GtkWidget* shown =
            gtk_stack_get_visible_child(GTK_STACK(gtk_button_get_child(GTK_BUTTON(named("copy-config")))));
        return shown ? gtk_label_get_text(GTK_LABEL(shown)) : "";
    }
    // Emits the signal directly, without pointer or focus. The handlers run before this returns,
    // so what they change at once can be checked without `settle`.
    void press(const std::string& name) const { g_signal_emit_by_name(named(name), "clicked"); }
    // Flips the switch the way a user does from the keyboard.
    void flipAccess() const {
        bool before = switchOn();
        gtk_widget_activate(named("agent-access"));
        // The switch moves at the end of its animation.
        EXPECT_TRUE(runUntil([&] { return switchOn() != before || session.enabled.get() != before; }, 3000));
    }
    bool switchOn() const { return gtk_switch_get_active(GTK_SWITCH(named("agent-access"))); }

    std::vector<GtkWidget*> activityRows() const { return childrenOf(named("activity-rows")); }

    void loadPage(const std::shared_ptr<Tab>& tab, const std::string& url) {
        tab->load(url);
        // The title has to be "A", so this helper fits only the "/a" page. Waiting for the title
        // as well keeps a tab that has not yet begun loading from passing as finished. A failure
        // here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(runUntil([&] { return tab->web.get() && !tab->loading() && tab->title.get() == "A"; }, 15000))
            << url;
        settle();
    }
};

TEST_F(AgentsPanelTest, ShowsTheAgentItemsOnlyWhileAccessIsOn) {
    const std::vector<const char*> always = {"agent-access", "agent-cache", "cache-note", "mcp-path",
                                             "copy-config",  "copy-path",   "tool-list",  "empty-log"};
    const std::vector<const char*> hidden = {"access-on-group", "storage-warning", "reveal-recording",
                                             "recording-error", "clear-activity"};
    for (const char* name : always) EXPECT_TRUE(shows(name)) << name;
    for (const char* name : hidden) EXPECT_FALSE(shows(name)) << name;
    EXPECT_FALSE(switchOn());
    // Reads the laid-out width, which is why `SetUp` waits for one above zero.
    EXPECT_EQ(gtk_widget_get_width(named("agents-panel")), 292);

    // A change of the model moves the switch without switching access again.
    std::string generation = session.generation.get();
    session.enabled = true;
    settle();
    EXPECT_TRUE(switchOn());
    EXPECT_TRUE(shows("access-on-group"));
    EXPECT_TRUE(shows("playground-button"));
    EXPECT_EQ(session.generation.get(), generation);
    // Only the flag was set, so nothing has started the listener.
    EXPECT_FALSE(session.agents->listener.serving());
    session.enabled = false;
    settle();
    EXPECT_FALSE(switchOn());
    EXPECT_FALSE(shows("access-on-group"));
    EXPECT_EQ(session.generation.get(), generation);

    auto labels = labelsIn(named("agents-panel"));
    for (const char* text :
         {AgentsPanel::title, AgentsPanel::accessLabel, AgentsPanel::accessNote, AgentsPanel::cacheOnNote,
          AgentsPanel::mcpHeading, AgentsPanel::mcpNote, AgentsPanel::activityHeading, AgentsPanel::emptyLog})
        EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(named("mcp-path"))), mcpExecutable());

    press("agents-close");
    settle();
    EXPECT_FALSE(browser->showAgents.get());
    // Closing removes the panel from the tree instead of hiding it.
    EXPECT_EQ(named("agents-panel"), nullptr);
}

TEST_F(AgentsPanelTest, TheSwitchTurnsAccessOnAndOffAndTheLogStays) {
    // Logged while access is still off. This entry has to survive both flips, and the final count
    // of one also shows that neither the flips nor the playground button adds a row.
    session.agents->log("browser_open", Peer{"p1", "Planner"}, true);
    settle();
    std::string generation = session.generation.get();
    flipAccess();
    settle();
    EXPECT_TRUE(session.enabled.get());
    EXPECT_NE(session.generation.get(), generation);
    EXPECT_TRUE(switchOn());
    EXPECT_TRUE(shows("playground-button"));

    press("playground-button");
    settle();
    ASSERT_TRUE(browser->current().get());
    EXPECT_TRUE(browser->current().get()->agent);
    EXPECT_EQ(browser->current().get()->url.get(), "brenlo://playground");

    // Read again because the first flip replaced it: switching off must bring yet another
    // generation, not just differ from the one at the start.
    generation = session.generation.get();
    flipAccess();
    settle();
    EXPECT_FALSE(session.enabled.get());
    EXPECT_NE(session.generation.get(), generation);
    EXPECT_FALSE(switchOn());
    EXPECT_FALSE(shows("access-on-group"));
    EXPECT_EQ(activityRows().size(), 1u);
}

TEST_F(AgentsPanelTest, ASwitchThatCouldNotStartAccessMovesBackOff) {
    // Another browser holds the socket.
    Listener other;
    // Started first, so it already has the socket when the session tries. It is a local, so it is
    // gone before `TearDown` runs.
    other.start([](nlohmann::json, std::string, Peer) -> Task<nlohmann::json> { co_return nlohmann::json::object(); });
    // The failure is read from this browser's `message`, so it is made the session's active one
    // beforehand.
    session.activate(*browser);
    // `flipAccess` does not fit here: it expects the switch or the session to end up changed, and
    // both finish where they began.
    gtk_widget_activate(named("agent-access"));
    ASSERT_TRUE(runUntil([&] { return browser->message.get().has_value(); }, 3000));
    settle();
    EXPECT_EQ(browser->message.get(), std::optional<std::string>(Listener::anotherInstanceMessage));
    EXPECT_FALSE(session.enabled.get());
    EXPECT_FALSE(switchOn());
    EXPECT_FALSE(shows("access-on-group"));
    browser->message = std::nullopt;
}

TEST_F(AgentsPanelTest, StorageAndRecordingStatesShowTheirItems) {
    // Begins with the cache off, so that the single activation at the end has to turn it on.
    session.agents->storage.setUseCache(false);
    session.agents->storage.warning = std::string(AgentStorage::memoryOnlyWarning);
    session.agents->recorder.lastFile = std::filesystem::path("/tmp/recording.mp4");
    session.agents->recorder.errorText = std::string("Could not finish recording.");
    // While storage is active the cache switch cannot be used, which the sensitivity check below
    // relies on.
    session.agents->storage.active = true;
    settle();
    // The `std::string` on one side makes EXPECT_EQ compare characters. Two C strings would be
    // compared by address.
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(named("cache-note"))), std::string(AgentsPanel::cacheOffNote));
    EXPECT_FALSE(gtk_switch_get_active(GTK_SWITCH(named("agent-cache"))));
    EXPECT_FALSE(gtk_widget_is_sensitive(named("agent-cache")));
    EXPECT_TRUE(shows("storage-warning"));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(named("storage-warning"))), std::string(AgentStorage::memoryOnlyWarning));
    EXPECT_TRUE(shows("reveal-recording"));
    EXPECT_EQ(buttonLabel("reveal-recording"), AgentsPanel::revealLabel);
    EXPECT_TRUE(shows("recording-error"));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(named("recording-error"))), std::string("Could not finish recording."));

    session.agents->storage.active = false;
    settle();
    ASSERT_TRUE(gtk_widget_is_sensitive(named("agent-cache")));
    // Goes from widget to model this time: the switch must write the setting, and the note must
    // change with it.
    gtk_widget_activate(named("agent-cache"));
    settle();
    EXPECT_TRUE(session.agents->storage.useCache().get());
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(named("cache-note"))), std::string(AgentsPanel::cacheOnNote));
}

TEST_F(AgentsPanelTest, CopyConfigShowsCopiedUntilTheFirstResetAndCopyPathCopiesThePath) {
    ManualClock clock;
    Clock::use(&clock);
    // Declared after `clock`, so it is destroyed first: the global clock stops pointing at the
    // local one before that goes away, even when an ASSERT leaves the test early.
    struct Restore {
        ~Restore() { Clock::use(nullptr); }
    } restore;
    // One second, which the advances below add up to: 0.5 + 0.4 + 0.1.
    AgentsPanel::copiedDuration = std::chrono::milliseconds(1000);
    EXPECT_EQ(copyConfigText(), AgentsPanel::copyConfigLabel);
    // Takes the width of one button and the left edge of the next, relative to the window. Either
    // would change if the shorter or longer text resized the button.
    auto place = [&] {
        graphene_rect_t config, path;
        EXPECT_TRUE(gtk_widget_compute_bounds(named("copy-config"), root(), &config));
        EXPECT_TRUE(gtk_widget_compute_bounds(named("copy-path"), root(), &path));
        return std::pair{config.size.width, path.origin.x};
    };
    auto before = place();
    press("copy-config");
    // Checked before `settle`: the text changes within the click itself. The layout comparison
    // below does need the loop to run.
    EXPECT_EQ(copyConfigText(), AgentsPanel::copiedLabel);
    settle();
    EXPECT_EQ(place(), before) << "the button keeps its width and its neighbour its place";
    EXPECT_EQ(clipboardText(), mcpConfiguration(mcpExecutable()).value_or("none"));
    clock.advance(0.5);
    settle();
    // The second press comes at 0.5 s. At 0.9 s the text still reads as copied, and at 1.0 s it
    // must go back, where a reset counted from this press would wait until 1.5 s.
    press("copy-config");
    EXPECT_EQ(copyConfigText(), AgentsPanel::copiedLabel);
    clock.advance(0.4);
    settle();
    EXPECT_EQ(copyConfigText(), AgentsPanel::copiedLabel);
    // The first press's reset ends it, not one counted from the second press.
    clock.advance(0.1);
    ASSERT_TRUE(runUntil([&] { return copyConfigText() == AgentsPanel::copyConfigLabel; }));

    press("copy-path");
    EXPECT_EQ(clipboardText(), mcpExecutable());

    // The flag lives with the panel: a panel opened again starts without it.
    press("copy-config");
    browser->showAgents = false;
    settle();
    browser->showAgents = true;
    settle();
    EXPECT_EQ(copyConfigText(), AgentsPanel::copyConfigLabel);
}

TEST_F(AgentsPanelTest, TheToolListNamesEveryToolWithItsDescription) {
    auto* expander = GTK_EXPANDER(named("tool-list"));
    // The number is written out, so adding or removing a tool means changing this text too. The
    // lines below are compared with `Tool::all()` itself, in its order.
    EXPECT_STREQ(gtk_expander_get_label(expander), "Available tools (28)");
    EXPECT_FALSE(gtk_expander_get_expanded(expander));
    auto lines = childrenOf(gtk_expander_get_child(expander));
    const auto& tools = Tool::all();
    // Has to be fatal, since the loop uses one index for both lists.
    ASSERT_EQ(lines.size(), tools.size());
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(lines[i])), tools[i].name);
        EXPECT_EQ(gtk_widget_get_tooltip_text(lines[i]), tools[i].description);
    }
}

TEST_F(AgentsPanelTest, ActivityRowsShowTheNewestFirstAndClearEmptiesEveryPanel) {
    // A second window's panel shows the same log.
    AgentsPanel other(Browser::create(session));
    session.agents->log("browser_open", Peer{"p1", "Planner"}, true);
    session.agents->log("browser_click", Peer{"p2", "Checker"}, false);
    settle();
    EXPECT_FALSE(shows("empty-log"));
    EXPECT_TRUE(shows("clear-activity"));
    auto rows = activityRows();
    ASSERT_EQ(rows.size(), 2u);
    struct Expected {
        const char* peer;
        const char* tool;
        const char* symbol;
    };
    // The later call comes first. Tool names lose their "browser_" prefix, so "browser_click" is
    // shown as "click", and the symbol follows the success flag passed to `log`.
    const Expected expected[] = {{"Checker", "click", "exclamationmark.circle"},
                                 {"Planner", "open", "checkmark.circle"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto labels = labelsIn(rows[i]);
        ASSERT_EQ(labels.size(), 3u);
        EXPECT_EQ(labels[0], expected[i].peer);
        EXPECT_EQ(labels[1], expected[i].tool);
        EXPECT_EQ(labels[2].size(), 5u) << labels[2];  // a time of day, "HH:MM"
        EXPECT_STREQ(iconOf(rows[i]), symbols::iconName(expected[i].symbol));
    }
    EXPECT_EQ(childrenOf(findNamed(GTK_WIDGET(other.gobj()), "activity-rows")).size(), 2u);

    // Pressed in one panel only. The other one empties as well because both show the session's
    // log.
    press("clear-activity");
    settle();
    EXPECT_TRUE(session.agents->activity.get().empty());
    EXPECT_TRUE(activityRows().empty());
    EXPECT_TRUE(shows("empty-log"));
    EXPECT_FALSE(shows("clear-activity"));
    EXPECT_TRUE(childrenOf(findNamed(GTK_WIDGET(other.gobj()), "activity-rows")).empty());
}

// A busy agent logs a call every fraction of a millisecond: each one adds a single row at the
// top, the oldest goes at the limit, and the rows already shown stay as they are.
TEST_F(AgentsPanelTest, EachCallAddsOneRowAtTheTopAndTheOldestGoes) {
    // Fills the log exactly to its limit, so each further call has to push one entry out.
    for (std::size_t i = 0; i < AgentAccess::activityLimit; ++i)
        session.agents->log("browser_tabs", Peer{"p", "Agent " + std::to_string(i)}, true);
    settle();
    auto before = activityRows();
    ASSERT_EQ(before.size(), AgentAccess::activityLimit);
    session.agents->log("browser_open", Peer{"p", "Newest"}, false);
    session.agents->log("browser_close", Peer{"p", "Newer still"}, true);
    settle();
    auto after = activityRows();
    ASSERT_EQ(after.size(), AgentAccess::activityLimit);
    EXPECT_EQ(labelsIn(after[0]).front(), "Newer still");
    EXPECT_EQ(labelsIn(after[1]).front(), "Newest");
    // Compares widget addresses: the two new rows take places 0 and 1, so the row once at 0 must
    // now be the same widget at 2. The last two pointers in `before` are left out, as those rows
    // have been dropped.
    for (std::size_t i = 2; i < after.size(); ++i) EXPECT_EQ(after[i], before[i - 2]) << i;
    // Kept widgets alone would not show that their text is right, so each row's name is also
    // checked against the log, which is newest first too.
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(labelsIn(after[i]).front(), session.agents->activity.get()[i].peer.name) << i;
}

TEST_F(AgentsPanelTest, OpenInAgentTabOnlyForAPersonalWebPage) {
    session.enabled = true;
    settle();
    auto tab = browser->current().get();
    ASSERT_TRUE(tab && !tab->agent);
    EXPECT_FALSE(shows("open-in-agent-tab"));  // the start page
    EXPECT_TRUE(shows("playground-button"));

    loadPage(tab, server.url("/a"));
    EXPECT_TRUE(shows("open-in-agent-tab"));
    EXPECT_EQ(buttonLabel("open-in-agent-tab"), AgentsPanel::openInAgentTabLabel);
    gtk_widget_queue_draw(root());
    settle();
    saveScreenshot(*window, "agents-panel");

    press("open-in-agent-tab");
    settle();
    auto opened = browser->current().get();
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->agent);
    // The page opens in a new tab, and the personal tab stays as it was.
    EXPECT_NE(opened, tab);
    EXPECT_FALSE(shows("open-in-agent-tab"));  // an agent tab
    EXPECT_EQ(opened->url.get(), server.url("/a"));

    browser->setCurrent(tab);
    settle();
    EXPECT_TRUE(shows("open-in-agent-tab"));
    for (const char* address : {"file:///tmp/page.html", "brenlo://playground", "about:blank"}) {
        // Sets only the address in the model and loads nothing. The tab stays personal, so the
        // address alone decides whether the button hides.
        tab->url = std::string(address);
        settle();
        EXPECT_FALSE(shows("open-in-agent-tab")) << address;
    }
    session.enabled = false;
    settle();
    EXPECT_FALSE(shows("open-in-agent-tab"));
}

// A file manager on the test's session bus that records what it was asked to show.
class FileManagerStandIn {
public:
    static constexpr const char* name = "org.freedesktop.FileManager1";

    FileManagerStandIn() {
        bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        // Without a bus the ids stay zero and `owned` stays false, so the destructor has nothing
        // to undo and the test fails at its wait for the name.
        if (!bus_) return;
        // The argument types declared here, an array of strings and a string, must agree with the
        // format that unpacks the call below.
        info_ = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' name='URIs' direction='in'/><arg type='s' name='StartupId' direction='in'/>"
            "</method></interface></node>",
            nullptr);
        // The callbacks are plain C function pointers and cannot capture, so the object travels as
        // user data. It must therefore keep its address while registered.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* parameters,
               GDBusMethodInvocation* invocation, gpointer data) {
                auto* self = static_cast<FileManagerStandIn*>(data);
                if (std::string(method) == "ShowItems") {
                    const char** uris = nullptr;
                    const char* startup = nullptr;
                    // "^a&s" allocates the array but borrows its strings from `parameters`. Hence
                    // `shown` stores copies, and only the array is freed.
                    g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
                    for (const char** uri = uris; uri && *uri; ++uri) self->shown.emplace_back(*uri);
                    g_free(uris);
                }
                // Answers whatever the method was, so the caller is not left waiting for a reply.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        // Registered before the name is requested, so whoever sees the name owned also finds the
        // object.
        registration_ = g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/FileManager1",
                                                          info_->interfaces[0], &vtable, this, nullptr, nullptr);
        // The name is granted asynchronously, so `owned` turns true only once the main loop has
        // run.
        owner_ = g_bus_own_name_on_connection(
            bus_.get(), name, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer data) { static_cast<FileManagerStandIn*>(data)->owned = true; },
            nullptr, this, nullptr);
    }
    ~FileManagerStandIn() {
        // Undone in the opposite order to the constructor, skipping steps it never reached.
        if (owner_) g_bus_unown_name(owner_);
        if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
        if (info_) g_dbus_node_info_unref(info_);
    }

    bool owned = false;
    std::vector<std::string> shown;

private:
    GObjectPtr<GDBusConnection> bus_;
    GDBusNodeInfo* info_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
};

TEST_F(AgentsPanelTest, RevealLastRecordingAsksTheFileManagerToShowTheFile) {
    FileManagerStandIn fileManager;
    // Pressing earlier could send the request before this object answers to the name.
    ASSERT_TRUE(runUntil([&] { return fileManager.owned; }, 5000));
    auto file = std::filesystem::temp_directory_path() / "agent recording.mp4";
    session.agents->recorder.lastFile = file;
    settle();
    ASSERT_TRUE(shows("reveal-recording"));
    press("reveal-recording");
    ASSERT_TRUE(runUntil([&] { return !fileManager.shown.empty(); }, 5000));
    auto expected = GObjectPtr<GFile>::adopt(g_file_new_for_path(file.c_str()));
    char* uri = g_file_get_uri(expected.get());
    EXPECT_EQ(fileManager.shown, std::vector<std::string>{uri});
    g_free(uri);
}

}  // namespace
