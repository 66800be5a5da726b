#include "Brenlo/updates/StoreInstaller.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Brenlo/platform/ChildProcess.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/JsonFields.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/platform/Reveal.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/signing/CodeSignature.h"
#include "Brenlo/signing/FileAt.h"
#include "Brenlo/updates/ReleaseArchive.h"
#include "BuildConfig.h"
#include "agentwire/BoundedJSON.h"

namespace brenlo {

namespace {

namespace fs = std::filesystem;
using Failure = StoreUpdate::Failure;

constexpr const char* ownExecutable = "/proc/self/exe";
constexpr const char* busName = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";
constexpr int busCallTimeoutMs = 2000;

// What the browser makes of the worker's byte.
using Status = StoreInstaller::Status;

Failure::Kind failureFor(Status status) {
    switch (status) {
        case Status::changed: return Failure::changed;
        case Status::authenticity: return Failure::authenticity;
        case Status::location: return Failure::location;
        case Status::blocked: return Failure::blocked;
        default: return Failure::install;
    }
}

Status statusFor(const Failure& failure) {
    switch (failure.kind) {
        case Failure::changed: return Status::changed;
        case Failure::authenticity: return Status::authenticity;
        case Failure::location: return Status::location;
        default: return Status::failed;
    }
}

// A file-system object as the system tells them apart.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const fs::path& path, bool follow) {
    struct stat st {};
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// Whether the process `parent` runs this very executable file.
bool runsThisExecutable(pid_t parent) {
    auto theirs = identityOf("/proc/" + std::to_string(parent) + "/exe", true);
    auto mine = identityOf(ownExecutable, true);
    return theirs && mine && *theirs == *mine;
}

bool present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void removeQuietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

// Writes the one status byte to the browser; false when it could not be written.
bool report(Status status) {
    const auto byte = static_cast<unsigned char>(status);
    ssize_t wrote = 0;
    do {
        wrote = ::write(STDOUT_FILENO, &byte, 1);
    } while (wrote < 0 && errno == EINTR);
    return wrote == 1;
}

// Closes the pipe to the browser. The null device takes its number, so that nothing opened later
// can land on standard output by chance.
bool closeReport() {
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return false;
    bool done = ::dup2(null, STDOUT_FILENO) == STDOUT_FILENO;
    ::close(null);
    return done;
}

// Everything GLib logs goes to standard error: standard output is the status byte's.
GLogWriterOutput logToStandardError(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    gchar* line = g_log_writer_format_fields(level, fields, count, FALSE);
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    g_free(line);
    return G_LOG_WRITER_HANDLED;
}

// Removes the staging folder when the worker leaves, unless it was handed on.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() {
        if (!path_.empty()) removeQuietly(path_);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    void keep() { path_.clear(); }

private:
    fs::path path_;
};

fs::path executableOf(const fs::path& app) { return app / AppDirectory::binFolder / StoreInstaller::executableName; }

// Starts the previous copy again, telling it that the update did not come up.
void reopen(const fs::path& app) {
    try {
        ChildProcess::startDetached(executableOf(app), {StoreInstaller::updateFailedFlag});
    } catch (const PlatformError& error) {
        g_warning("Could not reopen the previous copy: %s", error.what());
    }
}

// The process id of the connection that owns `name` on `bus`; none while nobody owns it.
Task<std::optional<pid_t>> ownerOf(GDBusConnection* bus, std::string name) {
    AsyncResult r = co_await gioCall([&](GCancellable* c, GAsyncReadyCallback cb, gpointer d) {
        g_dbus_connection_call(bus, busName, busPath, busName, "GetConnectionUnixProcessID",
                               g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                               busCallTimeoutMs, c, cb, d);
    });
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(bus, r.result, &error);
    if (!reply) {
        g_error_free(error);
        co_return std::nullopt;
    }
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    co_return pid_t(pid);
}

// Starts the copy at `app` without arguments and waits until it owns the application's name on
// the session bus: true once it does, false when it cannot start, ends first or takes too long.
// A copy that never comes up is ended: it would otherwise hold on to the name the previous copy
// needs.
Task<bool> launch(const fs::path& app) {
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::startDetached(executableOf(app), {});
    } catch (const PlatformError& error) {
        g_warning("Could not start the new copy: %s", error.what());
        co_return false;
    }
    const auto polls = StoreInstaller::limits().launch / StoreInstaller::pollInterval;
    for (long made = 0; made <= polls; ++made) {
        if (bus) {
            auto owner = co_await ownerOf(bus.get(), build::appID);
            if (owner == child->pid()) co_return !child->poll();
        }
        if (child->poll()) co_return false;
        if (made == polls) break;
        co_await sleepFor(unsigned(StoreInstaller::pollInterval.count()));
    }
    child->terminate();
    co_return false;
}

// Waits until `reveal` has delivered its request.
Task<void> revealed(fs::path file) {
    auto shown = std::make_shared<bool>(false);
    reveal(file, [shown] { *shown = true; });
    while (!*shown) co_await sleepFor(unsigned(StoreInstaller::pollInterval.count()));
}

}  // namespace

StoreInstaller::Limits& StoreInstaller::limits() {
    static Limits limits;
    return limits;
}

bool StoreInstaller::standalone() { return standalone(AppDirectory::running()); }

bool StoreInstaller::standalone(const std::optional<AppDirectory>& directory) {
    if (!directory) return false;
    const auto& info = directory->info.json();
    return directory->info.identifier() == build::appID && !info.contains(AppInfo::lockwynBridgeKey) &&
           !present(directory->path / provisioningProfile);
}

void StoreInstaller::prepare(const StoreUpdate& release, const fs::path& archive) {
    if (!standalone()) throw Failure(Failure::location);
    // The worker is started from this very file, whatever has been put at its path meanwhile.
    Descriptor self(::open(ownExecutable, O_RDONLY | O_CLOEXEC));
    if (!self) throw PlatformError::last("Could not open the browser's own executable");
    ChildProcess::Launch launch;
    launch.executable = fs::read_symlink(ownExecutable);
    launch.file = self.get();
    launch.arguments = {installUpdateFlag, archive.string(), release.sha256, release.version};
    launch.output = ChildProcess::Stream::pipe;
    launch.error = ChildProcess::Stream::inherit;
    auto worker = ChildProcess::start(launch);
    // The worker outlives the browser; it is never waited for, only reaped when it ends.
    worker->release();
    unsigned char byte = 0;
    ssize_t got = 0;
    do {
        got = ::read(worker->output().get(), &byte, 1);
    } while (got < 0 && errno == EINTR);
    int reason = errno;
    worker->output() = Descriptor();
    if (got < 0) throw PlatformError(reason, "Could not read from the update worker");
    if (got == 0) throw Failure(Failure::install);
    if (byte != static_cast<unsigned char>(Status::staged)) throw Failure(failureFor(Status(byte)));
}

Task<void> StoreInstaller::worker(std::vector<std::string> arguments) {
    // Neither the end of the browser's terminal nor of its process group may take the worker
    // down with it.
    ::setsid();
    // GLib takes one writer per process.
    static const bool logging = [] {
        g_log_set_writer_func(logToStandardError, nullptr, nullptr);
        return true;
    }();
    (void)logging;

    if (arguments.size() != workerArgumentCount) co_return;
    auto app = AppDirectory::running();
    if (!standalone(app)) co_return;
    const pid_t parent = ::getppid();
    if (parent < 2 || !runsThisExecutable(parent)) co_return;
    auto installed = app->info.text(AppInfo::shortVersionKey);
    if (!installed) co_return;
    auto identity = identityOf(app->path, false);
    if (!identity) co_return;

    fs::path copy;
    try {
        copy = stage(arguments[2], arguments[3], arguments[4], app->path, *installed);
    } catch (const Failure& failure) {
        report(statusFor(failure));
        co_return;
    } catch (const std::exception&) {
        report(Status::failed);
        co_return;
    }
    StagingFolder staging(copy.parent_path());

    bool approval = false;
    try {
        approval = approved(copy);
    } catch (const std::exception&) {
        co_return;
    }
    if (!approval) {
        report(Status::blocked);
        co_return;
    }
    if (::getppid() != parent) co_return;
    if (!report(Status::staged) || !closeReport()) co_return;

    const auto polls = limits().quit / pollInterval;
    for (long made = 0; ::getppid() == parent && made < polls; ++made)
        co_await sleepFor(unsigned(pollInterval.count()));
    // The browser kept running: the update is abandoned and the installed copy stays.
    if (::getppid() == parent) co_return;

    // The app directory must still be the very folder that was checked.
    if (identityOf(app->path, false) != identity) co_return;
    try {
        approval = approved(copy);
    } catch (const std::exception&) {
        co_return;
    }
    if (!approval) {
        reopen(app->path);
        co_return;
    }
    staging.keep();
    auto replacing = replace(app->path, copy, *installed, arguments[4]);
    co_await replacing;
}

fs::path StoreInstaller::stage(const fs::path& archive, const std::string& hash, const std::string& version,
                               const fs::path& app, const std::string& installed) {
    const fs::path parent = app.parent_path();
    if (!present(app / AppDirectory::infoFile)) throw Failure(Failure::location);
    if (app.string().find(translocationFragment) != std::string::npos) throw Failure(Failure::location);
    struct stat st {};
    if (::lstat(app.c_str(), &st) != 0) throw PlatformError::last("Could not look at " + app.string());
    if (S_ISLNK(st.st_mode)) throw Failure(Failure::location);
    if (::access(parent.c_str(), W_OK) != 0 || ::access(app.c_str(), W_OK) != 0) throw Failure(Failure::location);

    if (!(StoreUpdate::components(installed) < StoreUpdate::components(version))) throw Failure(Failure::changed);
    auto bytes = StoreUpdate::snapshot(archive, hash);
    if (!bytes) throw Failure(Failure::changed);
    if (!StoreUpdate::authentic(*bytes)) throw Failure(Failure::authenticity);
    check(app, installed);

    const fs::path staging = parent / (stagingPrefix + newUUID());
    if (::mkdir(staging.c_str(), 0700) != 0) throw PlatformError::last("Could not create " + staging.string());
    try {
        ReleaseArchive::unpack(*bytes, staging, releaseFolder, {largestEntryCount, largestUnpackedSize});
        fs::path copy = staging / releaseFolder;
        check(copy, version);
        return copy;
    } catch (...) {
        removeQuietly(staging);
        throw;
    }
}

void StoreInstaller::check(const fs::path& app, const std::string& version) {
    const fs::path infoPath = app / AppDirectory::infoFile;
    Descriptor file = fileAt::regular(AT_FDCWD, infoPath.c_str());
    if (!file) throw PlatformError(errno ? errno : ENOENT, "Could not read " + infoPath.string());
    auto text = fileAt::readAll(file.get(), AppDirectory::largestInfo);
    if (!text) throw PlatformError(EFBIG, "Could not read " + infoPath.string());
    auto info = BoundedJSON::parseOrDiscard(*text, AppDirectory::largestInfo);
    if (info.is_discarded()) throw std::runtime_error(infoPath.string() + " is not valid JSON");

    auto textIs = [&](const char* key, std::string_view expected) {
        return JsonFields::lenient<std::string>(info, key) == expected;
    };
    if (!info.is_object() || !textIs(AppInfo::identifierKey, build::appID) ||
        !textIs(AppInfo::executableKey, executableName) || !textIs(AppInfo::shortVersionKey, version) ||
        info.contains(AppInfo::lockwynBridgeKey) || present(app / provisioningProfile))
        throw Failure(Failure::authenticity);
    if (!CodeSignature::verify(app, build::appID, false)) throw Failure(Failure::authenticity);
}

bool StoreInstaller::approved(const fs::path& app) {
    return CodeSignature::verify(app, build::appID, true).has_value();
}

void StoreInstaller::swap(const fs::path& first, const fs::path& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
        throw Failure(Failure::install);
}

Task<void> StoreInstaller::replace(fs::path app, fs::path staged, std::string installed, std::string version) {
    const fs::path staging = staged.parent_path();
    try {
        check(app, installed);
        check(staged, version);
        swap(app, staged);
    } catch (const std::exception&) {
        reopen(app);
        removeQuietly(staging);
        co_return;
    }
    // The new copy is at the app's path now and the previous one in the staging folder.
    auto launching = launch(app);
    if (co_await launching) {
        removeQuietly(staging);
        co_return;
    }
    bool swappedBack = true;
    try {
        swap(app, staged);
    } catch (const Failure&) {
        swappedBack = false;
    }
    if (!swappedBack) {
        // Both copies stay where they are; the user is shown the previous one.
        auto showing = revealed(staged);
        co_await showing;
        co_return;
    }
    reopen(app);
    removeQuietly(staging);
}

}  // namespace brenlo
