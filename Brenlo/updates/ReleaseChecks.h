#pragma once

// What a downloaded release is checked and rebuilt with: the key that signs release archives and
// the binary-patch tool. The browser always uses the build's key and the system's tool; only the
// tests give others.

#include <chrono>
#include <filesystem>
#include <optional>

#include "Brenlo/signing/SigningKeys.h"
#include "Brenlo/updates/PatchTool.h"

namespace brenlo {

class ReleaseChecks {
public:
    // The build's update key and the system's patch tool.
    ReleaseChecks();
    // For the tests: a key of their own, and a patch tool or time limit of their own.
    explicit ReleaseChecks(PublicKey key, PatchTool tool = PatchTool());

    // None when the build's key setting does not decode: then no archive is authentic.
    const std::optional<PublicKey>& key() const { return key_; }
    const PatchTool& tool() const { return tool_; }

private:
    std::optional<PublicKey> key_;
    PatchTool tool_;
};

}  // namespace brenlo
