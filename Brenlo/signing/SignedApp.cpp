/*
 * Looks a relative path up in the manifest, walks to it from the held root descriptor, and hands
 * out the open file only if its mode and digest match the entry.
 */
#include "Brenlo/signing/SignedApp.h"

#include <sys/stat.h>

#include "Brenlo/signing/FileAt.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/signing/Sha256.h"

namespace brenlo {

std::optional<SignedApp::File> SignedApp::open(std::string_view relative) const {
    const AppManifest::Entry* entry = manifest_.find(relative);
    if (!entry || entry->kind != AppManifest::Kind::file) return std::nullopt;

    // Down the listed folders one descriptor at a time, never through a link.
    std::string path(relative);
    Descriptor folder;
    int at = root_.get();
    size_t start = 0;
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
        std::string part = path.substr(start, slash - start);
        // The parent stays open until the child has been opened from it; the assignment then
        // replaces it. "bin/lockwyn" opens "bin" here and leaves "lockwyn" for the last step.
        folder = fileAt::directory(at, part.c_str());
        if (!folder) return std::nullopt;
        at = folder.get();
    }
    std::string name = path.substr(start);
    Descriptor fd = fileAt::regular(at, name.c_str());
    if (!fd) return std::nullopt;

    struct stat st;
    if (::fstat(fd.get(), &st) != 0) throw PlatformError::last("Could not look at " + path);
    // A listed mode does not excuse set-user-ID, set-group-ID or world-writable bits: 04755 is
    // refused even when the manifest names it.
    if ((st.st_mode & 07777) != entry->mode || (st.st_mode & (S_ISUID | S_ISGID | S_IWOTH)) != 0) return std::nullopt;
    if (Sha256::ofDescriptor(fd.get()) != entry->sha256) return std::nullopt;
    return File{std::move(fd), st.st_dev, st.st_ino, manifest_.identifier, distribution_, path_ / path};
}

}  // namespace brenlo
