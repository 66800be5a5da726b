// The browser as the installer's tests need it, installed by them as signed app directories.
// With the worker's flag it runs the real entry, its waits shortened. With "--harness-browser" it
// plays the browser: it prepares the install of the given archive, prints what came of it and
// quits when it may (or stays, when told to). Started without either, as the installer starts a
// new copy or reopens the previous one, it logs its version and arguments into its HOME and then
// does what HOME/harness-scenario.json says for its version: "crash", "hang", "block" (take
// write permission from the staging folders beside it, then fail) or, by default, come up (own
// the application's name on the session bus).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <adwaita.h>

#include "Brenlo/app/BrowserEntry.h"
#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/platform/Defaults.h"
#include "Brenlo/updates/StoreInstaller.h"
#include "Brenlo/updates/StoreMonitor.h"
#include "Brenlo/updates/StoreUpdateView.h"
#include "Brenlo/window/SheetWindow.h"
#include "BuildConfig.h"
#include "tests/support/GtkTest.h"
#include "tests/support/UserInput.h"
#include "tests/updates/harness/Harness.h"

namespace fs = std::filesystem;
using namespace brenlo;
using namespace brenlo::testing::harness;

namespace {

fs::path home() {
    const char* home = std::getenv("HOME");
    return home ? fs::path(home) : fs::current_path();
}

void log(nlohmann::json entry) {
    entry["pid"] = ::getpid();
    std::ofstream(home() / logFile, std::ios::app) << entry.dump() << "\n";
}

std::string scenario(const std::string& version) {
    std::ifstream in(home() / scenarioFile);
    auto all = nlohmann::json::parse(in, nullptr, false);
    if (!all.is_object() || !all.contains(version) || !all[version].is_string()) return "";
    return all[version].get<std::string>();
}

int playBrowser(const std::vector<std::string>& arguments) {
    StoreUpdate release;
    release.sha256 = arguments[3];
    release.version = arguments[4];
    std::string outcome = preparedText;
    // As the update sheet does: never on the main thread.
    std::thread([&] {
        try {
            StoreInstaller::prepare(release, arguments[2]);
        } catch (const StoreUpdate::Failure& failure) {
            outcome = failure.message;
        } catch (const std::exception& error) {
            outcome = error.what();
        }
    }).join();
    // The second line names the worker (its only child) for the tests to wait for.
    std::string children;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (std::string pid; in >> pid;) children += (children.empty() ? "" : " ") + pid;
    }
    std::printf("%s\n%s\n", outcome.c_str(), children.c_str());
    std::fflush(stdout);
    if (arguments.size() > 5 && arguments[5] == stayArgument) {
        for (;;) ::pause();
    }
    return 0;
}

// The browser updating itself through its update sheet: the service at `arguments[2]`, trusted
// through the authority in `arguments[3]`. The sheet is used as a user does: "Download",
// "Install & Restart…", confirmed, as far as the sheet lets it go. It prints what the sheet said
// last, whether a quit was asked for, the buttons a user can press then, and what came of
// dismissing the sheet with Escape, the window's close button and "Done", one after the other.
int updateThroughSheet(const std::vector<std::string>& arguments) {
    using brenlo::testing::findNamed;
    using brenlo::testing::settle;
    using brenlo::testing::runUntil;
    // The Escape key reaches the sheet through an X server of this run's own.
    if (brenlo::testing::usePrivateDisplay()) ::setenv("GDK_BACKEND", "x11", 1);
    brenlo::testing::initGtk();
    GApplication* app = g_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_application_set_default(app);
    static bool quitAsked = false;
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) { quitAsked = true; }),
                     nullptr);
    g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
    if (!g_application_register(app, nullptr, nullptr)) return 2;
    GError* error = nullptr;
    GTlsDatabase* trust = g_tls_file_database_new(arguments[3].c_str(), &error);
    if (!trust) return 2;
    Defaults defaults(home() / "defaults.json");
    StoreMonitor monitor(defaults, StoreMonitor::installedVersion(),
                         StoreService(arguments[2], GObjectPtr<GTlsDatabase>::adopt(trust)));
    Gtk::Window parent;
    parent.present();
    // Its owner closes it as a browser window's slot does: unless an install is being prepared.
    std::unique_ptr<SheetWindow> sheet;
    sheet = std::make_unique<SheetWindow>(parent, std::make_unique<StoreUpdateView>(monitor), [&] {
        if (!monitor.installing.get()) Glib::signal_idle().connect_once([&] { sheet.reset(); });
    });
    sheet->present();
    GtkWidget* root = GTK_WIDGET(sheet->gobj());
    auto usable = [&](const char* name) {
        GtkWidget* widget = findNamed(root, name);
        return widget && gtk_widget_is_visible(widget) && gtk_widget_is_sensitive(widget);
    };
    auto ready = [&](const char* name) { return runUntil([&] { return usable(name); }, 30000); };
    auto status = [&] { return std::string(gtk_label_get_text(GTK_LABEL(findNamed(root, "update-status")))); };
    bool asked = ready("update-download");
    if (asked) gtk_widget_activate(findNamed(root, "update-download"));
    // Verified, or refused with "Try Again".
    asked = asked && runUntil([&] { return usable("update-install") || usable("update-try-again"); }, 30000) &&
            usable("update-install");
    if (asked) gtk_widget_activate(findNamed(root, "update-install"));
    GtkWidget* confirm = nullptr;
    asked = asked && runUntil([&] {
                for (auto* window : Gtk::Window::list_toplevels())
                    if (window->get_name() == "update-confirm") confirm = GTK_WIDGET(window->gobj());
                return confirm != nullptr;
            });
    if (asked) {
        adw_message_dialog_response(ADW_MESSAGE_DIALOG(confirm), "install");
        // Prepared (a quit is asked for), or refused: the sheet then says why in the same step.
        runUntil([&] { return quitAsked || !monitor.installing.get(); }, 30000);
    }
    std::string buttons;
    for (const char* name :
         {"update-try-again", "update-install", "update-open", "update-show", "update-download", "update-close"})
        if (usable(name))
            buttons +=
                (buttons.empty() ? "" : ", ") + std::string(gtk_button_get_label(GTK_BUTTON(findNamed(root, name))));
    std::printf("%s\n%s\n%s\n", status().c_str(), quitAsked ? "quit" : "no quit", buttons.c_str());

    std::string dismissals;
    auto dismiss = [&](const char* what, const std::function<bool()>& how) {
        if (!sheet) return;
        bool sent = how();
        settle();
        dismissals += (dismissals.empty() ? "" : ", ") + std::string(what) +
                      (!sent   ? " not sent"
                       : sheet ? " kept"
                               : " closed");
    };
    dismiss("Escape", [&] {
        // As a user clicks into it again once the confirmation has gone.
        sheet->present();
        return runUntil([&] { return sheet->is_active(); }, 5000) && brenlo::testing::pressKey(GDK_KEY_Escape);
    });
    dismiss("close", [&] {
        gtk_window_close(GTK_WINDOW(root));
        return true;
    });
    dismiss("Done", [&] {
        gtk_widget_activate(findNamed(root, "update-close"));
        return true;
    });
    std::printf("%s\n", dismissals.c_str());
    std::fflush(stdout);
    return 0;
}

int relaunched(const std::vector<std::string>& arguments) {
    auto app = AppDirectory::running();
    std::string version = app ? app->info.text(AppInfo::shortVersionKey).value_or("") : "";
    log({{"event", "start"},
         {"version", version},
         {"arguments", std::vector<std::string>(arguments.begin() + 1, arguments.end())}});
    auto what = scenario(version);
    if (what == crashScenario) {
        struct rlimit none {};
        ::setrlimit(RLIMIT_CORE, &none);
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    if (what == hangScenario) {
        for (;;) ::pause();
    }
    if (what == blockScenario && app) {
        for (const auto& entry : fs::directory_iterator(app->path.parent_path()))
            if (entry.path().filename().string().starts_with(StoreInstaller::stagingPrefix))
                ::chmod(entry.path().c_str(), 0555);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(
        G_BUS_TYPE_SESSION, build::appID, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
        [](GDBusConnection*, const gchar*, gpointer) {
            log({{"event", "ready"}});
        },
        [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
        nullptr);
    // The tests end it; it does not linger if they cannot.
    g_timeout_add_seconds(
        lifetimeSeconds,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    StoreInstaller::limits() = {quitLimit, launchLimit};
    if (arguments.size() > 1 && arguments[1] == StoreInstaller::installUpdateFlag)
        return BrowserEntry::main(arguments).value_or(0);
    if (arguments.size() >= 5 && arguments[1] == browserArgument) return playBrowser(arguments);
    if (arguments.size() == 4 && arguments[1] == sheetArgument) return updateThroughSheet(arguments);
    return relaunched(arguments);
}
