#pragma once

// An app directory whose signature has just been verified, held open by its directory
// descriptor so that every later look goes to the very folder that was checked, whatever is
// renamed or replaced at its path meanwhile.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "Brenlo/signing/AppInfo.h"
#include "Brenlo/signing/AppManifest.h"
#include "agentwire/Descriptor.h"

namespace brenlo {

class SignedApp {
public:
    // One listed regular file, open, whose digest was checked on this very descriptor.
    struct File {
        Descriptor descriptor;
        dev_t device = 0;
        ino_t inode = 0;
        // The identifier and standard the app directory was verified for.
        std::string identifier;
        bool distribution = false;
        // Where it was found (for messages and argv[0]; never opened again by path).
        std::filesystem::path path;
    };

    SignedApp(std::filesystem::path path, Descriptor root, AppManifest manifest, AppInfo info, bool distribution)
        : path_(std::move(path)),
          root_(std::move(root)),
          manifest_(std::move(manifest)),
          info_(std::move(info)),
          distribution_(distribution) {}

    const std::filesystem::path& path() const { return path_; }
    const AppManifest& manifest() const { return manifest_; }
    // app.json as it was when its digest was checked.
    const AppInfo& info() const { return info_; }
    // Verified for handing to users (release key, `distribution` set).
    bool distribution() const { return distribution_; }
    int descriptor() const { return root_.get(); }

    // Opens the listed regular file `relative` ("bin/lockwyn") from the verified directory
    // without following any symbolic link, and checks its mode and digest on the opened
    // descriptor against the manifest. None when it is not listed, not a regular file, or differs
    // now; throws PlatformError when it cannot be read.
    std::optional<File> open(std::string_view relative) const;

private:
    std::filesystem::path path_;
    Descriptor root_;
    AppManifest manifest_;
    AppInfo info_;
    bool distribution_;
};

}  // namespace brenlo
