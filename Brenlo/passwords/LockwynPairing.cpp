/*
 * Works out, from the directory the browser runs in, the paths where the paired app may lie. The
 * constructor fixes the folders once, and candidates() builds the ordered list from them without
 * looking at the disk.
 */
#include "Brenlo/passwords/LockwynPairing.h"

#include <algorithm>

#include "Brenlo/platform/Paths.h"
#include "BuildConfig.h"
#include "SigningConfig.h"

namespace brenlo {

LockwynPairing::LockwynPairing(const std::optional<AppDirectory>& own, std::vector<std::filesystem::path> folders,
                               std::string lockwynIdentifier, const std::string& brenloIdentifier, SigningKeys signers)
    : installFolders(std::move(folders)), identifier(std::move(lockwynIdentifier)), keys(std::move(signers)) {
    // A build tree leaves ownFolder empty and developmentPair false, so candidates() uses the
    // install folders alone.
    if (!own) return;
    ownFolder = own->path.parent_path();
    developmentPair = own->info.isDevelopmentPair(brenloIdentifier);
}

const LockwynPairing& LockwynPairing::build() {
    static const LockwynPairing pairing(AppDirectory::running(), {paths::home() / userFolder, localFolder},
                                        build::lockwynID, build::appID, SigningKeys::build());
    return pairing;
}

std::vector<std::filesystem::path> LockwynPairing::candidates() const {
    std::vector<std::filesystem::path> folders;
    if (ownFolder) folders.push_back(*ownFolder);
    if (!developmentPair) folders.insert(folders.end(), installFolders.begin(), installFolders.end());
    std::vector<std::filesystem::path> result;
    for (const auto& folder : folders) {
        auto candidate = folder / appFolder;
        // A browser in /opt/Brenlo has /opt as its own folder, so /opt/Lockwyn turns up twice and
        // keeps its first, earlier place.
        if (std::find(result.begin(), result.end(), candidate) == result.end()) result.push_back(candidate);
    }
    return result;
}

}  // namespace brenlo
