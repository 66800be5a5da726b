/*
 * Sets up the key and patch tool, from the build's defaults or the caller's values.
 */
#include "Brenlo/updates/ReleaseChecks.h"

#include "Brenlo/signing/ArchiveSignature.h"

namespace brenlo {

ReleaseChecks::ReleaseChecks() : key_(ArchiveSignature::buildKey()) {}

ReleaseChecks::ReleaseChecks(PublicKey key, PatchTool tool) : key_(key), tool_(std::move(tool)) {}

}  // namespace brenlo
