#pragma once

// One published release as the update feed announces it, and the update client's operations:
// the strict feed check, the version rule and the streaming fetch that every download of the
// updater goes through; then the release's download, rebuilt from a binary patch where it can
// be, and the checks of a saved archive (its size, digest and publisher signature) that the
// update sheet and the installer repeat. Nothing here keeps state between calls; a check writes
// nothing, and a download writes only the archive it returns.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Brenlo/platform/Task.h"
#include "Brenlo/updates/ReleaseChecks.h"
#include "Brenlo/updates/StoreService.h"
#include "BuildConfig.h"
#include "agentwire/BrenloError.h"

namespace brenlo {

struct StoreUpdate {
    static constexpr const char* invalidText = "Kestova returned unexpected release details.";
    static constexpr const char* damagedText =
        "The update didn’t match the expected size or checksum. No file was saved.";
    static constexpr const char* unpublishedText = "There’s no public Linux release of Brenlo yet.";
    static constexpr const char* offlineText = "Couldn’t reach the Kestova App Store. Try again later.";
    static constexpr const char* changedText = "The saved ZIP is missing or has changed. Download another copy.";
    static constexpr const char* authenticityText =
        "The update publisher or app signature could not be verified. Installation stopped.";
    static constexpr const char* locationText =
        "To update in place, move the standalone TROM app to a writable folder, then relaunch it.";
    static constexpr const char* installText = "Couldn’t prepare the update. The current app is unchanged.";
    static constexpr const char* blockedText =
        "The system didn’t approve this build for automatic installation. Your current app is unchanged. The ZIP is "
        "in Downloads. Install & Restart requires a release accepted by the system.";
    // A request that outlived the service's whole-resource limit.
    static constexpr const char* timedOutText = "The request timed out.";

    static constexpr const char* appSlug = "brenlo";
    static constexpr const char* patchAlgorithm = "bsdiff";
    static constexpr const char* feedPath = "api/update.php";
    static constexpr const char* downloadPath = "download.php?id=";
    static constexpr const char* digestPath = "sha256.php?id=";
    static constexpr const char* patchPath = "patch-download.php?id=";

    static constexpr std::size_t feedMaximum = 262144;
    static constexpr std::int64_t archiveMaximum = 33554432;
    static constexpr std::int64_t patchMinimum = 33;
    // A digest text: 64 hex digits and a line feed.
    static constexpr std::size_t digestTextMaximum = 65;
    // The first bytes of every accepted archive (a ZIP local file header).
    static constexpr std::string_view zipSignature = "PK\x03\x04";
    // The first bytes of a bsdiff patch; the rebuilt file's size follows at bytes 24 to 31.
    static constexpr std::string_view patchMagic = "BSDIFF40";
    static constexpr std::size_t patchSizeOffset = 24;

    // The updater's errors, each shown as its one fixed sentence.
    struct Failure : BrenloError {
        enum Kind { invalid, damaged, unpublished, offline, changed, authenticity, location, install, blocked };
        explicit Failure(Kind k) : BrenloError(text(k)), kind(k) {}
        static const char* text(Kind kind);
        Kind kind;
        const std::string& errorDescription() const { return message; }
        bool operator==(const Failure& other) const { return kind == other.kind; }
    };

    // A binary patch that turns the installed version's archive into the release's.
    struct Patch {
        std::string algorithm;
        std::int64_t formatVersion = 0;
        std::string sourceVersion;
        std::string targetVersion;
        std::string sourceSha256;
        std::string targetSha256;
        std::string sha256;
        std::int64_t size = 0;
        std::string downloadURL;
        std::optional<std::string> platform;
        std::optional<std::string> target;
        std::optional<std::string> appSlug;
        bool operator==(const Patch&) const = default;
    };

    std::string version;
    std::string target;
    std::string releaseNotes;
    std::string filename;
    std::int64_t size = 0;
    std::string sha256;
    std::string downloadURL;
    std::string sha256URL;
    // Set only when the service offers a patch that passes every rule.
    std::optional<Patch> patch;
    bool operator==(const StoreUpdate&) const = default;

    // The three numbers of a version text ("1.2.3"); throws Failure::invalid for anything that
    // is not exactly three plain non-negative decimals joined by ".".
    static std::array<std::int64_t, 3> components(const std::string& version);

    // The feed reply `reply` checked against the installed version and the service's base
    // address: the newer release, or none when the service says there is no update. Throws
    // Failure::invalid unless every field is exactly as expected.
    static std::optional<StoreUpdate> parse(std::string_view reply, const std::string& installed,
                                            const std::string& base = build::updateBase);

    // Asks the service whether a release newer than `installed` exists. Throws a Failure, the
    // transport's error as a BrenloError with GLib's message, or TaskCancelled.
    static Task<std::optional<StoreUpdate>> check(std::string installed, StoreService service = StoreService());

    enum class Resource { feed, file };
    using Progress = std::function<void(std::uint64_t received)>;

    // One GET of `address`, redirects refused, returning the body of at most `maximum` bytes.
    // `progress` hears the count every step (32,768 bytes, or an 80th of a maximum of 2,621,440 and
    // more) and once at the end, on the main thread, before reading goes on. A 404 on the feed is
    // Failure::unpublished, any other status but 200 Failure::offline, a longer body
    // Failure::invalid; a request that outlives the service's limit throws timedOutText;
    // transport errors come through with GLib's message, cancellation as TaskCancelled.
    static Task<std::string> fetch(std::string address, std::size_t maximum, Resource resource,
                                   Progress progress = nullptr, StoreService service = StoreService());

    // The name an archive of `version` is published and saved as: "Brenlo-1.2.0-linux-x86_64.zip".
    static std::string archiveName(const std::string& version);

    // Brings this release's archive into `folder` and returns the path of the saved file: an
    // identical archive already saved there, else the archive rebuilt from the offered patch and
    // the previous release's archive saved beside it, else the full archive. Only the first two
    // are known authentic; the caller checks a full download with `snapshot` and `authentic`
    // before it trusts it. `progress` hears the bytes received on the main thread. Throws
    // Failure::damaged when the digest text or the archive is not this release's, the fetch's
    // errors, PlatformError when the folder cannot take the file, and TaskCancelled.
    Task<std::filesystem::path> download(std::filesystem::path folder, Progress progress = nullptr,
                                         StoreService service = StoreService(),
                                         ReleaseChecks checks = ReleaseChecks()) const;

    // Throws Failure::damaged unless `fresh` is exactly this release's digest and a line feed and
    // `bytes` are this release's archive (its size, ZIP header and digest).
    void validate(std::string_view bytes, std::string_view fresh) const;

    // Whether `file` holds exactly this release's archive. Does not look at the signature.
    bool matchesSavedFile(const std::filesystem::path& file) const;

    // The release's archive rebuilt from the previous release's archive `source` and the offered
    // patch `delta`, checked to the last byte and signed by the key of `checks`. Runs the patch
    // tool in a fresh private folder of the runtime directory and removes it again whatever
    // happens; cancelling `stop` ends the tool. Throws Failure::damaged for every refusal, and
    // PlatformError when the folder or its files cannot be made or the tool cannot start.
    std::string reconstruct(std::string_view source, std::string_view delta,
                            const ReleaseChecks& checks = ReleaseChecks(), GCancellable* stop = nullptr) const;

    // Saves `bytes` in `folder` as `filename`, or, when that name is taken, as "Brenlo-<version>-"
    // followed by six characters of a new UUID and ".zip". Never replaces a file and never leaves
    // a partial one under either name. Returns the path written; throws PlatformError.
    std::filesystem::path save(std::string_view bytes, const std::filesystem::path& folder) const;

    // The bytes of the archive at `file` when it is a regular ".zip" file (not a link) of 1 to
    // 32 MiB, of exactly `bytes` when given, that starts like a ZIP and whose digest text is
    // `expected`; none otherwise. Never throws; any thread.
    static std::optional<std::string> snapshot(const std::filesystem::path& file, std::string_view expected,
                                               std::optional<std::int64_t> bytes = std::nullopt);

    // Whether `archive` carries a valid publisher signature by the key of `checks`. Never throws;
    // any thread.
    static bool authentic(std::string_view archive, const ReleaseChecks& checks = ReleaseChecks());

    // The SHA-256 of `bytes` as 64 lower-case hex digits.
    static std::string digest(std::string_view bytes);

private:
    bool matchesArchive(std::string_view bytes) const;
};

}  // namespace brenlo

template <>
struct std::hash<brenlo::StoreUpdate::Failure> {
    std::size_t operator()(const brenlo::StoreUpdate::Failure& failure) const noexcept {
        return std::hash<int>()(failure.kind);
    }
};
