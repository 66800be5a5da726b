#include "Brenlo/app/BrenloApp.h"

#include <csignal>

#include <adwaita.h>
#include <glib-unix.h>
#include <glibmm/main.h>

#include "BuildConfig.h"
#include "Brenlo/address/Address.h"
#include "Brenlo/core/Browser.h"
#include "Brenlo/core/BrowserAppearance.h"
#include "Brenlo/core/BrowserSession.h"
#include "Brenlo/platform/Guarded.h"
#include "Brenlo/platform/StartupMarks.h"
#include "Brenlo/window/BrowserWindow.h"

namespace brenlo {

namespace {

// GApplication rejects options it does not know and treats other words as files; only links
// are handed on to it (and through it to a running instance).
std::vector<std::string> applicationArguments(const std::vector<std::string>& arguments) {
    std::vector<std::string> kept;
    if (!arguments.empty()) kept.push_back(arguments.front());
    for (size_t i = 1; i < arguments.size(); ++i)
        if (Address::webURL(arguments[i])) kept.push_back(arguments[i]);
    return kept;
}

void applyAppearance(BrowserSession& session) {
    auto scheme = browserAppearance::scheme(session.preferences.options().appearance);
    AdwColorScheme adw = !scheme                        ? ADW_COLOR_SCHEME_DEFAULT
                         : *scheme == ColorScheme::dark ? ADW_COLOR_SCHEME_FORCE_DARK
                                                        : ADW_COLOR_SCHEME_FORCE_LIGHT;
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), adw);
}

}  // namespace

BrenloApp::BrenloApp(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)),
      session_(BrowserSession::shared()),
      app_(Gtk::Application::create(build::appID, Gio::Application::Flags::HANDLES_OPEN)),
      delegate_(session_, [this] { quit(); }),
      commands_(session_, [this](const std::optional<std::string>& ticket) { openWindow(ticket); }) {
    startupMark("session");
    app_->signal_startup().connect([this] { startup(); });
    app_->signal_activate().connect([this] { activate(); });
    app_->signal_open().connect([this](const Gio::Application::type_vec_files& files, const Glib::ustring&) { open(files); });
    app_->signal_window_removed().connect([this](Gtk::Window*) { windowRemoved(); });
}

BrenloApp::~BrenloApp() {
    for (guint source : signalSources_) g_source_remove(source);
}

int BrenloApp::run() {
    auto kept = applicationArguments(arguments_);
    std::vector<char*> argv;
    for (auto& argument : kept) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return app_->run(static_cast<int>(kept.size()), argv.data());
}

void BrenloApp::startup() {
    adw_init();
    // Window classes then match the desktop file, so docks group the windows under it.
    g_set_prgname(build::appID);
    applyAppearance(session_);
    session_.preferences.observe([this] { applyAppearance(session_); });

    app_->add_action("quit", [this] { quit(); });
    app_->set_accels_for_action("app.quit", {"<Control>q"});
    commands_.install(app_);
    for (int signal : {SIGTERM, SIGINT}) {
        signalSources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer self) -> gboolean {
                guarded("quit on signal", [&] { static_cast<BrenloApp*>(self)->quit(); });
                return G_SOURCE_CONTINUE;
            },
            this));
    }
    session_.focus.follow(app_->gobj());
    activeWatch_ += session_.focus.becameActive.connect([this] { delegate_.applicationDidBecomeActive(); });
    attention_ = std::make_unique<DesktopAttention>(session_, G_APPLICATION(app_->gobj()),
                                                    [this] { return session_.focus.applicationActive(); });
    delegate_.applicationDidFinishLaunching(arguments_);
    startupMark("startup");
}

BrowserWindow* BrenloApp::openWindow(const std::optional<std::string>& ticket) {
    auto* window = new BrowserWindow(session_, ticket, [this](const std::optional<std::string>& t) { openWindow(t); });
    // Closing hides the window; it is deleted from the main loop, which also takes it out of
    // the application.
    window->set_hide_on_close(true);
    // The menu bar is for desktops that show application menus; in the window the chrome and
    // the shortcuts carry the commands.
    window->set_show_menubar(false);
    window->signal_hide().connect([window] { Glib::signal_idle().connect_once([window] { delete window; }); });
    app_->add_window(*window);
    window->present();
    startupMark("window");
    return window;
}

void BrenloApp::activate() {
    if (auto target = linkTarget()) {
        target->bringForward();
        return;
    }
    openWindow(std::nullopt);
}

std::shared_ptr<Browser> BrenloApp::linkTarget() {
    auto& session = session_;
    if (Browser* active = session.active.get()) return active->shared_from_this();
    if (!session.windows.get().empty()) return session.windows.get().back();
    // A window that is opening but not bound yet already takes links.
    for (auto* window : app_->get_windows())
        if (auto* browserWindow = dynamic_cast<BrowserWindow*>(window); browserWindow && browserWindow->get_visible())
            return browserWindow->browser();
    return nullptr;
}

void BrenloApp::open(const std::vector<Glib::RefPtr<Gio::File>>& files) {
    auto target = linkTarget();
    if (!target) target = openWindow(std::nullopt)->browser();
    for (const auto& file : files) target->openExternal(file->get_uri());
}

void BrenloApp::windowRemoved() {
    if (app_->get_windows().empty() && delegate_.applicationShouldTerminateAfterLastWindowClosed()) quit();
}

void BrenloApp::quit() {
    if (delegate_.applicationShouldTerminate() == Delegate::TerminateReply::terminateNow) {
        if (attention_) attention_->quit();
        if (held_) app_->release();
        held_ = false;
        app_->quit();
        return;
    }
    // The drain runs with the application held, so that no closed window ends it early.
    if (delegate_.preparingToQuit() && !delegate_.readyToQuit() && !held_) {
        app_->hold();
        held_ = true;
    }
}

}  // namespace brenlo
