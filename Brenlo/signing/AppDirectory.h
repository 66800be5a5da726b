#pragma once

// An installed copy of an application: one folder holding its executables under "bin/", its
// description "app.json" and its signature under "signature/". Brenlo's own is "Brenlo/" with
// "bin/brenlo" and "bin/brenlo-mcp"; the paired password manager's is "Lockwyn/" with
// "bin/lockwyn". A build tree is no app directory.

#include <filesystem>
#include <optional>

#include "Brenlo/signing/AppInfo.h"

namespace brenlo {

struct AppDirectory {
    static constexpr const char* infoFile = "app.json";
    static constexpr const char* binFolder = "bin";
    static constexpr const char* signatureFolder = "signature";
    static constexpr const char* manifestFile = "manifest.json";
    static constexpr const char* signatureFile = "manifest.sig";
    // An app.json larger than this is no description.
    static constexpr size_t largestInfo = 1 << 20;

    std::filesystem::path path;
    AppInfo info;

    // The app directory at `path` with its app.json as it reads now (unverified); none when the
    // folder holds no readable app.json object.
    static std::optional<AppDirectory> at(const std::filesystem::path& path);

    // The app directory of the running executable: the parent of the "bin" folder that holds
    // /proc/self/exe, when it holds an app.json; none otherwise (a build tree, a test).
    static std::optional<AppDirectory> running();

    // The folder an app.json lives in for the executable at `executable`: the parent of its "bin"
    // folder; none when the executable is not in a folder named "bin".
    static std::optional<std::filesystem::path> containing(const std::filesystem::path& executable);

    std::filesystem::path signature() const { return path / signatureFolder; }
};

}  // namespace brenlo
