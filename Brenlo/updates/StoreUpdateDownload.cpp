// StoreUpdate's download of a release and the checks of a saved archive; the feed check and the
// fetch are in StoreUpdate.cpp.

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Brenlo/signing/ArchiveSignature.h"
#include "Brenlo/signing/FileAt.h"
#include "Brenlo/platform/GObjectPtr.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/signing/Sha256.h"
#include "Brenlo/platform/UUID.h"
#include "Brenlo/updates/StoreUpdate.h"
#include "BuildConfig.h"
#include "agentwire/Channel.h"

namespace brenlo {

namespace {

using Failure = StoreUpdate::Failure;
namespace fs = std::filesystem;

constexpr const char* baseFile = "base.zip";
constexpr const char* patchFile = "update.patch";
constexpr const char* outFile = "out.zip";
constexpr std::size_t fallbackTag = 6;

// The patch workspace: a folder of its own in the per-user runtime directory, made here and
// nowhere else (an existing one is a failure, never reused), and removed however the rebuild ends.
class Workspace {
public:
    Workspace() {
        std::string runtime = Channel::directory(Channel::Environment::current(), true);
        if (runtime.empty()) throw PlatformError(EACCES, "No private runtime folder for the update");
        fs::path path = fs::path(runtime) / newUUID();
        if (::mkdir(path.c_str(), 0700) != 0) throw PlatformError::last("Could not create " + path.string());
        path_ = std::move(path);
        folder_ = fileAt::directory(AT_FDCWD, path_.c_str());
        if (!folder_) {
            int error = errno;
            remove();
            throw PlatformError(error, "Could not open " + path_.string());
        }
    }
    ~Workspace() { remove(); }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const fs::path& path() const { return path_; }
    int folder() const { return folder_.get(); }

private:
    void remove() {
        folder_.reset();
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    fs::path path_;
    Descriptor folder_;
};

// Gives `temporary` the name `name` inside `folder` unless that name is taken. False when it is.
bool place(int folder, const std::string& temporary, const std::string& name) {
    if (::renameat2(folder, temporary.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    // File systems without the no-replace rename: a hard link fails the same way on a taken name.
    if (errno != EINVAL && errno != ENOSYS) throw PlatformError::last("Could not save " + name);
    if (::linkat(folder, temporary.c_str(), folder, name.c_str(), 0) == 0) return true;
    if (errno == EEXIST) return false;
    throw PlatformError::last("Could not save " + name);
}

std::uint64_t littleEndian64(std::string_view bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return value;
}

}  // namespace

std::string StoreUpdate::digest(std::string_view bytes) { return Sha256::of(bytes); }

bool StoreUpdate::matchesArchive(std::string_view bytes) const {
    return std::int64_t(bytes.size()) == size && bytes.starts_with(zipSignature) && digest(bytes) == sha256;
}

void StoreUpdate::validate(std::string_view bytes, std::string_view fresh) const {
    if (fresh != sha256 + "\n" || !matchesArchive(bytes)) throw Failure(Failure::damaged);
}

bool StoreUpdate::matchesSavedFile(const fs::path& file) const { return snapshot(file, sha256, size).has_value(); }

std::optional<std::string> StoreUpdate::snapshot(const fs::path& file, std::string_view expected,
                                                 std::optional<std::int64_t> bytes) {
    try {
        if (file.extension() != ".zip") return std::nullopt;
        Descriptor fd = fileAt::regular(AT_FDCWD, file.c_str());
        if (!fd) return std::nullopt;
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || st.st_size < 1 || st.st_size > archiveMaximum) return std::nullopt;
        if (bytes && st.st_size != *bytes) return std::nullopt;
        // A file that grew or shrank since it was looked at is not the file that was looked at.
        auto content = fileAt::readAll(fd.get(), std::size_t(st.st_size));
        if (!content || std::int64_t(content->size()) != st.st_size) return std::nullopt;
        if (!content->starts_with(zipSignature) || digest(*content) != expected) return std::nullopt;
        return content;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool StoreUpdate::authentic(std::string_view archive, const ReleaseChecks& checks) {
    return checks.key() && ArchiveSignature::verify(archive, *checks.key());
}

std::string StoreUpdate::reconstruct(std::string_view source, std::string_view delta, const ReleaseChecks& checks,
                                     GCancellable* stop) const {
    if (!patch || std::int64_t(source.size()) > archiveMaximum) throw Failure(Failure::damaged);
    if (digest(source) != patch->sourceSha256) throw Failure(Failure::damaged);
    if (std::int64_t(delta.size()) != patch->size || digest(delta) != patch->sha256) throw Failure(Failure::damaged);
    // The tool allocates what the header says, so the header is held to the release first.
    if (!delta.starts_with(patchMagic) || delta.size() < patchSizeOffset + 8 ||
        littleEndian64(delta.substr(patchSizeOffset)) != std::uint64_t(size))
        throw Failure(Failure::damaged);

    Workspace workspace;
    fileAt::createFile(workspace.folder(), baseFile, source, 0600);
    fileAt::createFile(workspace.folder(), patchFile, delta, 0600);
    if (!checks.tool().apply(workspace.path() / baseFile, workspace.path() / outFile, workspace.path() / patchFile,
                             stop))
        throw Failure(Failure::damaged);
    auto rebuilt = snapshot(workspace.path() / outFile, sha256, size);
    if (!rebuilt || !authentic(*rebuilt, checks)) throw Failure(Failure::damaged);
    return std::move(*rebuilt);
}

fs::path StoreUpdate::save(std::string_view bytes, const fs::path& folder) const {
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) throw PlatformError::last("Could not open " + folder.string());
    // Written in full under a name of its own first, so that a full disk or a crash never leaves
    // a partial archive under a name a later download would look at.
    const std::string temporary = "." + filename + "." + newUUID() + ".part";
    fileAt::createFile(directory.get(), temporary.c_str(), bytes, 0644);
    struct Leftover {
        int folder;
        const std::string& name;
        ~Leftover() { ::unlinkat(folder, name.c_str(), 0); }
    } leftover{directory.get(), temporary};
    if (place(directory.get(), temporary, filename)) return folder / filename;
    std::string fallback = "Brenlo-" + version + "-" + newUUID().substr(0, fallbackTag) + ".zip";
    if (place(directory.get(), temporary, fallback)) return folder / fallback;
    throw PlatformError(EEXIST, "Could not save " + fallback);
}

Task<fs::path> StoreUpdate::download(fs::path folder, Progress progress, StoreService service,
                                     ReleaseChecks checks) const {
    // The coroutine works on its own copy: the caller's release may change or go meanwhile.
    StoreUpdate release = *this;
    auto fetchingDigest = fetch(release.sha256URL, digestTextMaximum, Resource::file, nullptr, service);
    std::string fresh = co_await fetchingDigest;
    if (fresh != release.sha256 + "\n") throw Failure(Failure::damaged);

    const fs::path saved = folder / release.filename;
    auto lookingAtSaved = onWorker([release, saved] { return release.matchesSavedFile(saved); });
    if (co_await lookingAtSaved) {
        co_await checkCancellation();
        if (progress) progress(std::uint64_t(release.size));
        co_return saved;
    }

    if (release.patch) {
        const fs::path previous = folder / archiveName(release.patch->sourceVersion);
        auto readingPrevious =
            onWorker([previous, expected = release.patch->sourceSha256] { return snapshot(previous, expected); });
        std::optional<std::string> source = co_await readingPrevious;
        if (source) {
            GCancellable* cancellable = co_await currentCancellable();
            auto stop = GObjectPtr<GCancellable>::retain(cancellable);
            std::optional<fs::path> rebuilt;
            try {
                auto fetchingPatch = fetch(release.patch->downloadURL, std::size_t(release.patch->size), Resource::file,
                                           nullptr, service);
                std::string delta = co_await fetchingPatch;
                auto beforeRebuilding = checkCancellation();
                co_await beforeRebuilding;
                auto rebuilding =
                    onWorker([release, checks, stop, source = std::move(*source), delta = std::move(delta)] {
                        return release.reconstruct(source, delta, checks, stop.get());
                    });
                std::string archive = co_await rebuilding;
                auto beforeSaving = checkCancellation();
                co_await beforeSaving;
                rebuilt = release.save(archive, folder);
            } catch (...) {
                // Whatever went wrong on the way, the full archive is the way left; unless the
                // download was cancelled.
            }
            if (co_await isCancelled()) throw TaskCancelled();
            if (rebuilt) {
                if (progress) progress(std::uint64_t(release.size));
                co_return *rebuilt;
            }
        }
    }

    auto fetchingArchive = fetch(release.downloadURL, std::size_t(release.size), Resource::file, progress, service);
    std::string archive = co_await fetchingArchive;
    release.validate(archive, fresh);
    co_await checkCancellation();
    co_return release.save(archive, folder);
}

}  // namespace brenlo
