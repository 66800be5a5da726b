// The window as a screen reader meets it: the accessibility bus of the desktop (at-spi2-core's
// launcher and registry, started on the test's own session bus) and the tree GTK publishes there,
// read over D-Bus from a thread of its own as an assistive technology reads it from its process.
// Every control must have one name in words: not none, not a class name, not the same words
// twice. Beside it, every control that takes the keyboard focus must be on the window's Tab chain.

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/agents/AgentAccess.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/SettingsPane.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/window/settings/SettingsWindow.h"
#include "tests/support/GtkTest.h"
#include "tests/support/UserInput.h"
#include "tests/window/WindowFixture.h"

using namespace brenlo;
using brenlo::testing::runUntil;

namespace {

constexpr const char* busLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
// States of the AT-SPI state set, by their bit.
constexpr unsigned focusableState = 11;
constexpr unsigned selectedState = 23;
constexpr unsigned checkedState = 4;

GSubprocess* sessionBus = nullptr;
GSubprocess* launcher = nullptr;

// One node of the published tree, as read.
struct Node {
    std::string role;
    std::string name;
    std::vector<unsigned> states;
    // The actions an assistive technology may run, by name (read for toggles only).
    std::vector<std::string> actions;
    std::vector<Node> children;
    bool has(unsigned state) const {
        return state / 32 < states.size() && (states[state / 32] >> (state % 32)) & 1u;
    }
};

// Reads the tree of this process's application from the accessibility bus.
class Reader {
public:
    explicit Reader(GDBusConnection* bus) : bus_(bus) {}

    GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
                   GVariant* parameters = nullptr) {
        return g_dbus_connection_call_sync(bus_, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    }
    std::vector<std::pair<std::string, std::string>> children(const std::string& name, const std::string& path) {
        std::vector<std::pair<std::string, std::string>> list;
        GVariant* reply = call(name, path, accessibleInterface, "GetChildren");
        if (!reply) return list;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(so))", &iter);
        const char* bus = nullptr;
        const char* object = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &bus, &object)) list.emplace_back(bus, object);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return list;
    }
    Node read(const std::string& name, const std::string& path, int depth = 0) {
        Node node;
        if (GVariant* role = call(name, path, accessibleInterface, "GetRoleName")) {
            const char* text = nullptr;
            g_variant_get(role, "(&s)", &text);
            node.role = text;
            g_variant_unref(role);
        }
        if (GVariant* value = call(name, path, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", accessibleInterface, "Name"))) {
            GVariant* inner = nullptr;
            g_variant_get(value, "(v)", &inner);
            node.name = g_variant_get_string(inner, nullptr);
            g_variant_unref(inner);
            g_variant_unref(value);
        }
        if (GVariant* states = call(name, path, accessibleInterface, "GetState")) {
            GVariantIter* iter = nullptr;
            g_variant_get(states, "(au)", &iter);
            guint32 word = 0;
            while (g_variant_iter_next(iter, "u", &word)) node.states.push_back(word);
            g_variant_iter_free(iter);
            g_variant_unref(states);
        }
        if (node.role == "checkbox" || node.role == "switch")
            if (GVariant* actions = call(name, path, "org.a11y.atspi.Action", "GetActions")) {
                GVariantIter* iter = nullptr;
                g_variant_get(actions, "(a(sss))", &iter);
                const char* action = nullptr;
                while (g_variant_iter_next(iter, "(&s&s&s)", &action, nullptr, nullptr)) node.actions.push_back(action);
                g_variant_iter_free(iter);
                g_variant_unref(actions);
            }
        // The page's own tree belongs to its web process; only the window's is read here.
        if (depth < 60)
            for (const auto& [bus, object] : children(name, path))
                if (bus == name) node.children.push_back(read(bus, object, depth + 1));
        return node;
    }

private:
    GDBusConnection* bus_;
};

// The accessibility bus, or none when at-spi2-core is not there.
GDBusConnection* accessibilityBus() {
    GErrorHolder error;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (!session) return nullptr;
    GVariant* reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    g_object_unref(session);
    if (!reply) return nullptr;
    const char* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_variant_unref(reply);
    return bus;
}

// What a screen reader reads of this process's windows, read on a thread while the main loop
// answers; none when the tree could not be read.
std::optional<std::vector<Node>> windowsAsRead() {
    std::atomic<bool> done{false};
    std::optional<std::vector<Node>> windows;
    std::thread reader([&] {
        if (GDBusConnection* bus = accessibilityBus()) {
            Reader read(bus);
            for (const auto& [name, path] : read.children("org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
                GVariant* pid = g_dbus_connection_call_sync(
                    bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
                if (!pid) continue;
                guint32 process = 0;
                g_variant_get(pid, "(u)", &process);
                g_variant_unref(pid);
                if (process != static_cast<guint32>(getpid())) continue;
                windows = read.read(name, path).children;
            }
            g_object_unref(bus);
        }
        done = true;
    });
    runUntil([&] { return done.load(); }, 120000);
    reader.join();
    return windows;
}

// Roles a user acts on, which must be named.
bool isControl(const Node& node) {
    static const std::set<std::string> roles = {"button",    "toggle button", "checkbox",    "switch",   "radio",
                                                "tab",       "tab list",      "radio group", "text box", "search box",
                                                "combo box", "slider",        "spin button", "link",     "menu item"};
    return roles.count(node.role) > 0;
}

// What is wrong with a control's name, or nothing.
std::string fault(const Node& node) {
    if (node.name.empty()) return "has no name";
    static const std::regex className("^(gtkmm__)?(Gtk|Adw|WebKit)[A-Z][A-Za-z]+$");
    if (std::regex_match(node.name, className)) return "is named by its class";
    // The same words twice over ("Enable JavaScript Enable JavaScript").
    size_t half = node.name.size() / 2;
    if (node.name.size() % 2 == 1 && node.name[half] == ' ' && node.name.substr(0, half) == node.name.substr(half + 1))
        return "is named twice";
    // A toggle offers the toolkit's own action ("toggle", "click"), never an action of the
    // program's named by its group ("agent-data.temporary-disk-cache").
    if (node.role == "checkbox" || node.role == "switch") {
        if (node.actions.empty()) return "offers no action to toggle it";
        for (const auto& action : node.actions)
            if (action.find('.') != std::string::npos) return "offers the action \"" + action + "\"";
    }
    return "";
}

void collectFaults(const Node& node, const std::string& where, std::vector<std::string>& faults) {
    std::string here = where + " > " + node.role + (node.name.empty() ? "" : " \"" + node.name + "\"");
    if (isControl(node) || (node.role == "filler" && node.has(focusableState)))
        if (auto wrong = fault(node); !wrong.empty()) faults.push_back(here + " " + wrong);
    for (const auto& child : node.children) collectFaults(child, here, faults);
}

void collect(const Node& node, const std::function<bool(const Node&)>& wanted, std::vector<const Node*>& out) {
    if (wanted(node)) out.push_back(&node);
    for (const auto& child : node.children) collect(child, wanted, out);
}

// The widgets that take the keyboard focus from Tab, going once round the window.
std::set<GtkWidget*> tabChain(GtkWindow* window) {
    std::set<GtkWidget*> chain;
    gtk_window_set_focus(window, nullptr);
    for (int step = 0; step < 500; ++step) {
        if (!gtk_widget_child_focus(GTK_WIDGET(window), GTK_DIR_TAB_FORWARD)) {
            gtk_window_set_focus(window, nullptr);
            if (!gtk_widget_child_focus(GTK_WIDGET(window), GTK_DIR_TAB_FORWARD)) break;
        }
        GtkWidget* focus = gtk_window_get_focus(window);
        if (!focus || !chain.insert(focus).second) break;
    }
    return chain;
}

// Widgets that could take the focus (shown, sensitive, focusable, every ancestor letting focus
// in) but that Tab never reaches.
std::vector<std::string> offTheChain(GtkWindow* window) {
    auto chain = tabChain(window);
    std::vector<std::string> missing;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (!gtk_widget_get_mapped(widget) || !gtk_widget_is_sensitive(widget) || !gtk_widget_get_can_focus(widget))
            return;
        // A text field's own text takes the focus for it.
        if (gtk_widget_get_focusable(widget) && !GTK_IS_WINDOW(widget) && !chain.count(widget) &&
            !(gtk_widget_get_parent(widget) && chain.count(gtk_widget_get_parent(widget)))) {
            bool inner = false;
            for (GtkWidget* reached : chain) inner = inner || gtk_widget_is_ancestor(reached, widget);
            if (!inner) {
                const char* tooltip = gtk_widget_get_tooltip_text(widget);
                missing.push_back(std::string(G_OBJECT_TYPE_NAME(widget)) + " \"" + gtk_widget_get_name(widget) +
                                  "\" " + (tooltip ? tooltip : ""));
            }
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(GTK_WIDGET(window));
    return missing;
}

class ScreenReader : public brenlo::testing::WindowTest {
protected:
    static void SetUpTestSuite() {
        if (access(busLauncher, X_OK) != 0) GTEST_SKIP() << "at-spi2-core is not installed";
        // A session bus of this test's own, so that tests running beside it share no
        // accessibility bus with it.
        GErrorHolder error;
        sessionBus = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, error.out(), "dbus-daemon", "--nofork",
                                   "--print-address=1", ("--config-file=" + std::string(BRENLO_SOURCE_DIR) +
                                                         "/tests/support/dbus-session.conf").c_str(),
                                   nullptr);
        ASSERT_TRUE(sessionBus) << (error ? error->message : "");
        {
            GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(sessionBus));
            char* address = g_data_input_stream_read_line(lines, nullptr, nullptr, nullptr);
            g_object_unref(lines);
            ASSERT_TRUE(address) << "the session bus gave no address";
            setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
            g_free(address);
        }
        // The accessibility bus of that session, as the desktop would have started it.
        launcher = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, error.out(), busLauncher, "--launch-immediately",
                                    nullptr);
        ASSERT_TRUE(launcher) << (error ? error->message : "");
        ASSERT_TRUE(runUntil(
            [] {
                GDBusConnection* bus = accessibilityBus();
                if (bus) g_object_unref(bus);
                return bus != nullptr;
            },
            20000));
        // GTK publishes its tree there only when asked to and when the bus is not turned off.
        setenv("GTK_A11Y", "atspi", 1);
        unsetenv("NO_AT_BRIDGE");
        ASSERT_TRUE(brenlo::testing::usePrivateDisplay());
        setenv("GDK_BACKEND", "x11", 1);
        GtkTest::SetUpTestSuite();
    }
    static void TearDownTestSuite() {
        if (launcher) {
            // The launcher leaves the bus it started behind: that bus goes with it.
            guint32 bus = 0;
            if (GDBusConnection* connection = accessibilityBus()) {
                if (GVariant* pid = g_dbus_connection_call_sync(
                        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.DBus"),
                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr)) {
                    g_variant_get(pid, "(u)", &bus);
                    g_variant_unref(pid);
                }
                g_object_unref(connection);
            }
            g_subprocess_send_signal(launcher, SIGTERM);
            g_subprocess_wait(launcher, nullptr, nullptr);
            g_clear_object(&launcher);
            if (bus > 0) kill(static_cast<pid_t>(bus), SIGTERM);
        }
        if (sessionBus) {
            g_subprocess_send_signal(sessionBus, SIGTERM);
            g_subprocess_wait(sessionBus, nullptr, nullptr);
            g_clear_object(&sessionBus);
        }
    }

    void SetUp() override {
        server.page("/a", "<html><head><title>Page A</title></head><body><button>Go</button></body></html>");
        WindowTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(runUntil([&] { return window->is_active(); }, 5000));
        auto page = browser->newTab(std::nullopt, TabKind::personal, Select::yes);
        page->load(server.url("/a"));
        ASSERT_TRUE(runUntil([&] { return !page->loading() && page->web.get(); }, 15000));
    }
    void TearDown() override {
        if (session.enabled.get()) session.agents->setAccess(false);
        WindowTest::TearDown();
    }

    // Reads the tree and reports every control named wrongly and every focusable control that
    // Tab does not reach, in `what`.
    void check(const std::string& what, GtkWindow* shown) {
        SCOPED_TRACE(what);
        // GTK joins the bus shortly after its first window shows.
        std::optional<std::vector<Node>> windows;
        ASSERT_TRUE(runUntil(
            [&] {
                windows = windowsAsRead();
                return windows && !windows->empty();
            },
            60000))
            << "the application is not on the accessibility bus";
        std::vector<std::string> faults;
        for (const auto& node : *windows) collectFaults(node, node.name, faults);
        for (const auto& wrong : faults) ADD_FAILURE() << wrong;
        for (const auto& missing : offTheChain(shown)) ADD_FAILURE() << missing << " takes no focus from Tab";
        last = std::move(*windows);
    }

    std::vector<Node> last;
};

TEST_F(ScreenReader, TheWindowAndItsPanelsNameEveryControlOnce) {
    browser->showAgents = true;
    ASSERT_TRUE(runUntil([&] { return named("agents-panel") != nullptr; }));
    check("Agents panel, access off", GTK_WINDOW(root()));

    // The current tab is a selected tab of the strip, named by its title.
    std::vector<const Node*> tabs;
    for (const auto& node : last) collect(node, [](const Node& n) { return n.role == "tab"; }, tabs);
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_FALSE(tabs[0]->has(selectedState));
    EXPECT_TRUE(tabs[1]->has(selectedState));
    EXPECT_EQ(tabs[1]->name, "Page A");

    session.agents->setAccess(true);
    ASSERT_TRUE(runUntil([&] { return named("playground-button") && gtk_widget_get_mapped(named("playground-button")); }));
    check("Agents panel, access on", GTK_WINDOW(root()));

    browser->showLive = true;
    ASSERT_TRUE(runUntil([&] { return named("live-panel") != nullptr; }));
    check("Live panel", GTK_WINDOW(root()));
    // The call's timing is one choice, its chosen value checked.
    std::vector<const Node*> choices;
    for (const auto& node : last)
        collect(node, [](const Node& n) { return n.role == "radio"; }, choices);
    int checked = 0;
    for (const Node* choice : choices) checked += choice->has(checkedState);
    EXPECT_EQ(checked, 1) << choices.size() << " choices shown";
}

// Every pane of Settings, as it shows, and its pane switcher: a choice of panes, the shown one
// checked.
TEST_F(ScreenReader, EverySettingsPaneNamesEveryControlOnce) {
    SettingsWindow& settings = SettingsWindow::show(session, nullptr);
    ASSERT_TRUE(runUntil([&] { return settings.get_mapped(); }));
    for (const auto& pane : SettingsWindow::panes) {
        session.settingsPane = pane.pane;
        ASSERT_TRUE(runUntil([&] { return settings.stack().get_visible_child_name() == pane.name; }));
        check(std::string("Settings, ") + pane.title, settings.gobj());
        std::set<std::string> titles;
        for (const auto& each : SettingsWindow::panes) titles.insert(each.title);
        std::vector<const Node*> checked;
        for (const auto& node : last)
            if (node.name == SettingsWindow::title)
                collect(
                    node,
                    [&](const Node& n) { return n.role == "radio" && titles.count(n.name) && n.has(checkedState); },
                    checked);
        ASSERT_EQ(checked.size(), 1u) << pane.title;
        EXPECT_EQ(checked[0]->name, pane.title);
    }
    settings.close();
}

}  // namespace
