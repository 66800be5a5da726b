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
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Brenlo/app/BrowserEntry.h"
#include "Brenlo/platform/AppDirectory.h"
#include "Brenlo/updates/StoreInstaller.h"
#include "BuildConfig.h"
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
    return relaunched(arguments);
}
