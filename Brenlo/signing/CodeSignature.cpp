/*
 * Signs an app directory and verifies one against its manifest, both by way of the same walk over
 * the tree, to which each caller hands a visitor that records or compares entries. Verification
 * first authenticates the manifest and only then measures the tree against it, so nothing unsigned
 * decides what is expected. Within it, Mismatch stands for a wrong tree and becomes an empty
 * result, while PlatformError passes through to the caller. Everything below the root is reached
 * relative to an open descriptor.
 */
#include "Brenlo/signing/CodeSignature.h"

#include <algorithm>
#include <cerrno>
#include <functional>

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Brenlo/signing/AppDirectory.h"
#include "Brenlo/signing/FileAt.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/signing/Sha256.h"
#include "Brenlo/signing/Sodium.h"

namespace brenlo {

namespace {

// Thrown inside a verification when the tree is not the signed one.
struct Mismatch {};

using Visitor = std::function<bool(int parent, const std::string& name, const std::string& path, const struct stat&)>;

// Calls `visit` for every entry below `dir` in name order, leaving out "signature/" at the top,
// and descends into a directory when `visit` returns true. The descent opens the directory
// relative to its parent without following links, and insists that it is the one `visit` saw.
void walk(int dir, const std::string& prefix, const Visitor& visit) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so the listing works
    // on a duplicate and `dir` stays open for the calls that follow.
    int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw PlatformError::last("Could not read a folder");
    DIR* listing = ::fdopendir(copy);
    if (!listing) {
        ::close(copy);
        throw PlatformError::last("Could not read a folder");
    }
    // All names are gathered and the listing closed before the first visit, so a visitor may throw
    // without leaking the stream, and recursion holds no stream open at each level.
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // is cleared before each call and saved before closedir can change it.
        errno = 0;
        dirent* entry = ::readdir(listing);
        if (!entry) break;
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Only an empty prefix means the top: a nested "lib/signature" is visited like other
        // entries.
        if (prefix.empty() && name == AppDirectory::signatureFolder) continue;
        names.push_back(std::move(name));
    }
    int error = errno;
    ::closedir(listing);
    if (error) throw PlatformError(error, "Could not read a folder");
    std::sort(names.begin(), names.end());

    for (const auto& name : names) {
        struct stat st;
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            throw PlatformError::last("Could not look at " + name);
        std::string path = prefix.empty() ? name : prefix + "/" + name;
        // The type is tested here too, so a visitor may return true for files and links, as
        // describe does.
        if (!visit(dir, name, path, st) || !S_ISDIR(st.st_mode)) continue;
        Descriptor sub = fileAt::directory(dir, name.c_str());
        struct stat opened;
        if (!sub) throw PlatformError::last("Could not open " + path);
        if (::fstat(sub.get(), &opened) != 0) throw PlatformError::last("Could not look at " + path);
        // Device and inode together identify a directory. A different pair means that the name
        // went to another one after fstatat, whose contents must not be taken for those of the
        // visited entry.
        if (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) throw PlatformError(EAGAIN, path + " changed");
        walk(sub.get(), path, visit);
    }
}

std::optional<AppManifest::Kind> kindOf(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return AppManifest::Kind::file;
    if (S_ISDIR(st.st_mode)) return AppManifest::Kind::directory;
    if (S_ISLNK(st.st_mode)) return AppManifest::Kind::symlink;
    return std::nullopt;
}

// Permission bits that would let someone else change what runs, or run it with other rights.
// Links are left out: Linux ignores their bits (always 0777).
bool unsafeMode(const struct stat& st) {
    return !S_ISLNK(st.st_mode) && (st.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) != 0;
}

std::string linkTarget(int dir, const std::string& name) {
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) throw PlatformError::last("Could not read the link " + name);
    target.resize(static_cast<size_t>(n));
    return target;
}

Descriptor openRoot(const std::filesystem::path& app) {
    Descriptor root(::open(app.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) throw PlatformError::last("Could not open " + app.string());
    return root;
}

// The two files of "signature/": the manifest's bytes and the signature. The folder must hold
// exactly those two regular files.
std::pair<std::string, std::string> readSignature(int root) {
    struct stat st;
    if (::fstatat(root, AppDirectory::signatureFolder, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing folder means an unsigned app, which is a failed check rather than a read
        // error.
        if (errno == ENOENT) throw Mismatch();
        throw PlatformError::last("Could not look at the signature");
    }
    if (!S_ISDIR(st.st_mode) || unsafeMode(st)) throw Mismatch();
    Descriptor folder = fileAt::directory(root, AppDirectory::signatureFolder);
    if (!folder) throw PlatformError::last("Could not open the signature");
    std::vector<std::string> names;
    // The non-empty prefix keeps the walk from skipping an entry that is itself called
    // "signature", so that one is seen and refused as well.
    walk(folder.get(), "signature", [&](int, const std::string& name, const std::string&, const struct stat& entry) {
        if (!S_ISREG(entry.st_mode) || unsafeMode(entry)) throw Mismatch();
        names.push_back(name);
        return false;
    });
    // The walk yields names in order, so the list can be compared as a whole, with manifest.json
    // before manifest.sig. A missing, extra or renamed file fails here.
    if (names != std::vector<std::string>{AppDirectory::manifestFile, AppDirectory::signatureFile}) throw Mismatch();
    auto read = [&](const char* name, size_t limit) {
        Descriptor fd = fileAt::regular(folder.get(), name);
        if (!fd) throw Mismatch();
        auto bytes = fileAt::readAll(fd.get(), limit);
        if (!bytes) throw Mismatch();
        return std::move(*bytes);
    };
    std::string manifest = read(AppDirectory::manifestFile, CodeSignature::largestManifest);
    std::string signature = read(AppDirectory::signatureFile, crypto_sign_BYTES);
    // The limit given to readAll turns away longer files but lets shorter ones through, and a
    // signature needs exactly 64 bytes.
    if (signature.size() != crypto_sign_BYTES) throw Mismatch();
    return {std::move(manifest), std::move(signature)};
}

bool signedBy(const std::optional<PublicKey>& key, const std::string& message, const std::string& signature) {
    return key && SigningKeys::verifies(*key, message, signature);
}

// The manifest, once its signature and its identity hold for the requirement.
AppManifest authenticate(int root, std::string_view identifier, bool distribution, const SigningKeys& keys) {
    auto [bytes, signature] = readSignature(root);
    bool release = signedBy(keys.release, bytes, signature);
    // The development key is tried only when the release key fails, and counts only when
    // `distribution` is false. A release signature passes this step in both cases.
    bool development = !release && signedBy(keys.development, bytes, signature);
    if (!release && !(development && !distribution)) throw Mismatch();
    // Decoding waits until the signature holds, so only bytes signed by an accepted key are
    // parsed.
    auto manifest = AppManifest::decode(bytes);
    if (!manifest) throw Mismatch();
    if (distribution && !manifest->distribution) throw Mismatch();
    // Without the test for an empty team, a build with no team set would match a manifest whose
    // team is empty too.
    if (manifest->identifier != identifier || keys.team.empty() || manifest->team != keys.team) throw Mismatch();
    if (!manifest->hardened || manifest->debuggable) throw Mismatch();
    return std::move(*manifest);
}

}  // namespace

std::vector<AppManifest::Entry> CodeSignature::describe(const std::filesystem::path& app) {
    Descriptor root = openRoot(app);
    std::vector<AppManifest::Entry> entries;
    walk(root.get(), "", [&](int dir, const std::string& name, const std::string& path, const struct stat& st) {
        auto kind = kindOf(st);
        if (!kind) throw PlatformError(EINVAL, path + " is neither a file, a folder nor a link");
        AppManifest::Entry entry{path, *kind, static_cast<unsigned>(st.st_mode & 07777), {}, {}};
        if (kind == AppManifest::Kind::file) {
            // Passing `st` ties the digest to the file whose type and mode were just recorded.
            Descriptor fd = fileAt::regular(dir, name.c_str(), &st);
            if (!fd) throw PlatformError(EAGAIN, path + " changed");
            entry.sha256 = Sha256::ofDescriptor(fd.get());
        } else if (kind == AppManifest::Kind::symlink) {
            entry.target = linkTarget(dir, name);
        }
        entries.push_back(std::move(entry));
        return true;
    });
    // The walk's order is not path order: it gives "a", "a/b", "a.txt", while by path "a.txt"
    // comes before "a/b", because '.' sorts below '/'.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return entries;
}

void CodeSignature::sign(const std::filesystem::path& app, AppManifest header, const KeyPair& key) {
    // describe leaves the signature folder out, so signing an app again does not list the earlier
    // signature.
    header.files = describe(app);
    std::string bytes = header.encoded();
    auto signature = key.sign(bytes);

    Descriptor root = openRoot(app);
    // An existing folder is reused. If the name belongs to a file or a link instead, the open that
    // follows fails.
    if (::mkdirat(root.get(), AppDirectory::signatureFolder, 0755) != 0 && errno != EEXIST)
        throw PlatformError::last("Could not create the signature folder");
    Descriptor folder = fileAt::directory(root.get(), AppDirectory::signatureFolder);
    if (!folder) throw PlatformError::last("Could not open the signature folder");
    // Each file is written beside its final name and renamed over it, so a verifier never reads
    // half a signature.
    auto put = [&](const char* name, std::string_view content) {
        std::string temporary = std::string(".") + name + ".new";
        // The mode given to openat is narrowed by the umask and has no effect on a temporary file
        // left from an earlier run, which O_TRUNC empties; hence the fchmod to 0644.
        Descriptor fd(
            ::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!fd) throw PlatformError::last(std::string("Could not write ") + name);
        ::fchmod(fd.get(), 0644);
        size_t done = 0;
        while (done < content.size()) {
            ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw PlatformError::last(std::string("Could not write ") + name);
            done += static_cast<size_t>(n);
        }
        // The content must be on disk before the rename, or a crash could leave the final name on
        // an incomplete file.
        if (::fsync(fd.get()) != 0) throw PlatformError::last(std::string("Could not write ") + name);
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), name) != 0)
            throw PlatformError::last(std::string("Could not write ") + name);
    };
    put(AppDirectory::manifestFile, bytes);
    put(AppDirectory::signatureFile,
        std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
}

std::optional<SignedApp> CodeSignature::verify(const std::filesystem::path& app, std::string_view identifier,
                                               bool distribution, const SigningKeys& keys) {
    sodium::ready();
    Descriptor root = openRoot(app);
    try {
        struct stat top;
        if (::fstat(root.get(), &top) != 0) throw PlatformError::last("Could not look at " + app.string());
        // The root has no entry in the manifest, so its mode is checked here.
        if (unsafeMode(top)) throw Mismatch();
        AppManifest manifest = authenticate(root.get(), identifier, distribution, keys);

        std::optional<AppInfo> info;
        size_t visited = 0;
        walk(root.get(), "", [&](int dir, const std::string& name, const std::string& path, const struct stat& st) {
            const AppManifest::Entry* entry = manifest.find(path);
            auto kind = kindOf(st);
            // This turns away what the manifest does not list; entries that are missing show up
            // only in the count after the walk.
            if (!entry || !kind || *kind != entry->kind || unsafeMode(st)) throw Mismatch();
            // The bits must be equal, not merely harmless: a file listed as 0644 and found as 0755
            // fails.
            if ((st.st_mode & 07777) != entry->mode) throw Mismatch();
            ++visited;
            switch (*kind) {
                case AppManifest::Kind::directory: return true;
                case AppManifest::Kind::symlink:
                    if (linkTarget(dir, name) != entry->target) throw Mismatch();
                    return false;
                case AppManifest::Kind::file: break;
            }
            Descriptor fd = fileAt::regular(dir, name.c_str(), &st);
            if (!fd) throw Mismatch();
            if (path == AppDirectory::infoFile) {
                // The description is read from the same bytes whose digest is checked.
                auto bytes = fileAt::readAll(fd.get(), AppDirectory::largestInfo);
                if (!bytes || Sha256::of(*bytes) != entry->sha256) throw Mismatch();
                info = AppInfo::parse(*bytes);
            } else if (Sha256::ofDescriptor(fd.get()) != entry->sha256) {
                throw Mismatch();
            }
            return false;
        });
        // Each visited path was listed and no path occurs twice, so equal counts mean that nothing
        // is missing: with five entries listed and one deleted, only four are visited.
        if (visited != manifest.files.size()) throw Mismatch();
        if (!info || info->identifier() != identifier) throw Mismatch();
        return SignedApp(app, std::move(root), std::move(manifest), std::move(*info), distribution);
    } catch (const Mismatch&) {
        return std::nullopt;
    }
}

}  // namespace brenlo
