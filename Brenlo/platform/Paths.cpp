#include "Brenlo/platform/Paths.h"

#include <cstdlib>
#include <system_error>

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

namespace brenlo::paths {

namespace {

// GLib caches the XDG directories for the life of the process; tests set the environment per
// process before the first call, and reading it here keeps a later change visible too.
std::filesystem::path fromEnv(const char* name, const char* fallbackUnderHome) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;
    return home() / fallbackUnderHome;
}

}  // namespace

std::filesystem::path home() {
    const char* value = std::getenv("HOME");
    if (value && value[0] == '/') return value;
    if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) return pw->pw_dir;
    return g_get_home_dir();
}

std::filesystem::path config() { return fromEnv("XDG_CONFIG_HOME", ".config") / "brenlo"; }
std::filesystem::path data() { return fromEnv("XDG_DATA_HOME", ".local/share") / "brenlo"; }
std::filesystem::path cache() { return fromEnv("XDG_CACHE_HOME", ".cache") / "brenlo"; }

std::filesystem::path downloads() {
    // GLib reads user-dirs.dirs once per process; that is the user's own setting.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir && dir[0] == '/') {
        std::filesystem::path p(dir);
        if (p != home()) return p;
    }
    return home() / "Downloads";
}

bool ensureDirectory(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    return g_mkdir_with_parents(dir.c_str(), 0700) == 0 && std::filesystem::is_directory(dir, ec);
}

}  // namespace brenlo::paths
