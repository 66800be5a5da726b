#pragma once

// Installing a verified release in place of the running app directory. Two processes of the same
// executable take part: the browser, whose `prepare` starts the worker and reads one status byte,
// and the worker (`brenlo --brenlo-install-update <archive> <sha256> <version>`), which stages
// and verifies the release beside the app directory, reports, waits for the browser to quit,
// swaps the two directories, starts the new copy and puts the previous one back when the new one
// does not come up. Nothing here keeps state between calls: everything trusted is read again
// from disk when it is used.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/platform/Task.h"
#include "Brenlo/updates/StoreUpdate.h"

namespace brenlo {

class StoreInstaller {
public:
    // The staging folder beside the app directory: this prefix and a new UUID.
    static constexpr const char* stagingPrefix = ".Brenlo-update-";
    // The folder every release archive unpacks to, and so the staged copy's name.
    static constexpr const char* releaseFolder = "Brenlo";
    // The required "CFBundleExecutable" of a copy.
    static constexpr const char* executableName = "brenlo";
    // A provisioning profile at the top of an app directory marks a copy that may not update
    // itself.
    static constexpr const char* provisioningProfile = "embedded.provisionprofile";
    // A path with this fragment runs from a randomised read-only place.
    static constexpr const char* translocationFragment = "/AppTranslocation/";
    // The worker's flag, the first argument after the executable.
    static constexpr const char* installUpdateFlag = "--brenlo-install-update";
    // What the relaunched previous copy is told.
    static constexpr const char* updateFailedFlag = "--brenlo-update-failed";
    // The worker's command line: the executable, the flag and these three.
    static constexpr std::size_t workerArgumentCount = 5;

    // What an archive may unpack to at most; more refuses the whole archive.
    static constexpr std::size_t largestEntryCount = 20000;
    static constexpr std::uint64_t largestUnpackedSize = std::uint64_t(512) << 20;

    // How often the worker looks whether the browser has quit and the new copy has come up.
    static constexpr std::chrono::milliseconds pollInterval{100};

    // The status byte the worker writes to the browser.
    enum class Status : unsigned char {
        failed = 0,
        staged = 1,
        changed = 2,
        authenticity = 3,
        location = 4,
        blocked = 5
    };

    // How long the worker waits for the browser to quit and for the new copy to come up.
    struct Limits {
        std::chrono::milliseconds quit{60000};
        std::chrono::milliseconds launch{10000};
    };
    // The limits of this process; only a test's program shortens them, before the worker runs.
    static Limits& limits();

    // Whether the running copy may update itself: an app directory with the build's identifier,
    // without the "BrenloLockwynBridge" key and without a provisioning profile.
    static bool standalone();
    static bool standalone(const std::optional<AppDirectory>& directory);

    // The browser's side: starts the worker for `release` saved at `archive` and maps its status
    // byte. Returns when the release is staged and approved (the browser may quit now); throws
    // the mapped StoreUpdate::Failure, or PlatformError when the worker cannot be started or the
    // pipe cannot be read. Blocks on the pipe: never call it on the main thread.
    static void prepare(const StoreUpdate& release, const std::filesystem::path& archive);

    // The worker's whole turn, on the main loop of the worker process; it never throws and never
    // ends the process itself. `arguments` is the whole command line.
    static Task<void> worker(std::vector<std::string> arguments);

    // Stages the archive at `archive` (digest text `hash`, version `version`) beside `app`, the
    // installed app directory at `installed`, and returns the staged copy. Throws a
    // StoreUpdate::Failure, or the system's error unchanged (PlatformError).
    static std::filesystem::path stage(const std::filesystem::path& archive, const std::string& hash,
                                       const std::string& version, const std::filesystem::path& app,
                                       const std::string& installed);

    // The app directory at `app` is a copy of this browser at `version` whose signature holds.
    // Throws StoreUpdate::Failure::authenticity, or the error of reading or parsing its app.json
    // (and of reading the tree) unchanged.
    static void check(const std::filesystem::path& app, const std::string& version);

    // Whether the app directory at `app` is signed for distribution by the release key. Throws
    // PlatformError when it cannot be read.
    static bool approved(const std::filesystem::path& app);

    // Exchanges the two paths in one step; throws StoreUpdate::Failure::install (nothing moved).
    static void swap(const std::filesystem::path& first, const std::filesystem::path& second);

    // The worker's last step: swaps `staged` in at `app`, starts it and waits for it to come up,
    // putting the previous copy back (and starting it with `updateFailedFlag`) when it does not.
    static Task<void> replace(std::filesystem::path app, std::filesystem::path staged, std::string installed,
                              std::string version);
};

}  // namespace brenlo
