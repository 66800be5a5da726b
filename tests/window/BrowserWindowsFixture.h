#pragma once

// Real browser windows of a real GTK application under Xvfb, with the application's commands
// installed: windows open and close as they do in the browser, and the key window is the one
// GTK reports active. Each test has a session of its own, with every feature composed in, and
// the application's commands act on it.

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include <gtkmm.h>

#include "Brenlo/app/Composition.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/core/Tab.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/window/BrowserCommands.h"
#include "Brenlo/window/BrowserWindow.h"
#include "BuildConfig.h"
#include "tests/support/GtkTest.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TestSession.h"
#include "tests/support/UserInput.h"

namespace brenlo::testing {

class BrowserWindowsTest : public GtkTest {
public:
    // The test process's one application, registered.
    static const Glib::RefPtr<Gtk::Application>& application();
    // The commands of the running test's session, installed on the application.
    static BrowserCommands& commands() { return *current_->commands_; }
    // The running test's session.
    static BrowserSession& currentSession() { return current_->session; }

    BrowserWindowsTest() { compose(session); }

protected:
    TestSession fresh;
    BrowserSession& session = fresh.session;

    static void SetUpTestSuite() {
        usePrivateDisplay();
        initGtk();
    }

    void SetUp() override;
    void TearDown() override;

    // Opens a browser window as the application does and waits until it is bound and key.
    static BrowserWindow* openWindow(const std::optional<std::string>& ticket = std::nullopt);
    // Opens a plain window of the application (as Settings is) and waits until it is key.
    static Gtk::Window* openPlainWindow();
    // Makes `window` the key window and waits for it.
    static void makeKey(Gtk::Window& window);
    // Closes every window and waits until they are gone.
    void closeAll();

    // Runs the application action `action` (without "app.") as a menu item or shortcut would.
    static void run(const std::string& action);

    // Gives `tab` a real page at `url` and waits for it to finish loading.
    static WebKitWebView* showPage(const std::shared_ptr<Tab>& tab, const std::string& url);

    // The browser windows the application has, in the order it lists them.
    static std::vector<BrowserWindow*> browserWindows();

private:
    static inline BrowserWindowsTest* current_ = nullptr;
    std::unique_ptr<BrowserCommands> commands_;
};

inline const Glib::RefPtr<Gtk::Application>& BrowserWindowsTest::application() {
    static Glib::RefPtr<Gtk::Application> app = [] {
        initGtk();
        auto created = Gtk::Application::create(std::string(build::appID) + ".Tests" + std::to_string(getpid()),
                                                Gio::Application::Flags::NON_UNIQUE);
        created->register_application();
        // The browser's own quit drains agent work first; here it only has windows to close.
        created->add_action("quit", [] {
            for (Gtk::Window* window : application()->get_windows()) window->close();
        });
        return created;
    }();
    return app;
}

inline void BrowserWindowsTest::SetUp() {
    current_ = this;
    // As in the browser: windows outside the application are the rest of the desktop.
    session.focus.follow(application()->gobj());
    // Adding an action again replaces the one of the test before.
    commands_ = std::make_unique<BrowserCommands>(
        session, [](const std::optional<std::string>& ticket) { openWindow(ticket); });
    commands_->install(application());
    session.openWindow = [](const std::optional<std::string>& ticket) { openWindow(ticket); };
}

inline void BrowserWindowsTest::TearDown() {
    closeAll();
}

inline BrowserWindow* BrowserWindowsTest::openWindow(const std::optional<std::string>& ticket) {
    auto* window =
        new BrowserWindow(currentSession(), ticket, [](const std::optional<std::string>& t) { openWindow(t); });
    window->set_hide_on_close(true);
    window->set_show_menubar(false);
    window->signal_hide().connect([window] { Glib::signal_idle().connect_once([window] { delete window; }); });
    application()->add_window(*window);
    window->present();
    EXPECT_TRUE(runUntil([&] { return window->browser()->window() && window->is_active(); }));
    EXPECT_TRUE(runUntil([&] { return currentSession().commandWindow.get() == window->browser().get(); }));
    return window;
}

inline Gtk::Window* BrowserWindowsTest::openPlainWindow() {
    auto* window = new Gtk::Window();
    window->set_default_size(400, 300);
    window->set_hide_on_close(true);
    window->signal_hide().connect([window] { Glib::signal_idle().connect_once([window] { delete window; }); });
    application()->add_window(*window);
    window->present();
    EXPECT_TRUE(runUntil([&] { return window->is_active(); }));
    // The browser window that was key resigns once the focus has settled there.
    EXPECT_TRUE(runUntil([] { return currentSession().commandWindow.get() == nullptr; }));
    return window;
}

inline void BrowserWindowsTest::makeKey(Gtk::Window& window) {
    window.present();
    EXPECT_TRUE(runUntil([&] { return window.is_active(); }));
}

inline void BrowserWindowsTest::closeAll() {
    for (Gtk::Window* window : application()->get_windows()) window->close();
    EXPECT_TRUE(runUntil(
        [] { return application()->get_windows().empty() && currentSession().windows.get().empty(); }));
    // Closed windows are deleted from the main loop; that must happen while their session lives,
    // or a view's pending redraw would find the session gone in the next test.
    settle();
}

inline void BrowserWindowsTest::run(const std::string& action) {
    ASSERT_TRUE(application()->has_action(action)) << action;
    application()->activate_action(action);
}

inline WebKitWebView* BrowserWindowsTest::showPage(const std::shared_ptr<Tab>& tab, const std::string& url) {
    tab->load(url);
    WebKitWebView* view = tab->web.get().get();
    EXPECT_TRUE(runUntil([&] { return !tab->loading(); }, 15000) && !tab->failure.get()) << url;
    return view;
}

inline std::vector<BrowserWindow*> BrowserWindowsTest::browserWindows() {
    std::vector<BrowserWindow*> found;
    for (Gtk::Window* window : application()->get_windows())
        if (auto* browser = dynamic_cast<BrowserWindow*>(window)) found.push_back(browser);
    return found;
}

}  // namespace brenlo::testing
