// The build's own keys live apart from the rest of SigningKeys and ArchiveSignature: this file
// alone reads the header that the build writes after making or taking the keys, so `brenlo-sign`,
// which makes them, never needs it.

#include "Brenlo/signing/ArchiveSignature.h"
#include "Brenlo/signing/SigningKeys.h"

#include "SigningConfig.h"

namespace brenlo {

const SigningKeys& SigningKeys::build() {
    static const SigningKeys keys{decodeKey(build::releasePublicKey), decodeKey(build::developmentPublicKey),
                                  build::signingTeam};
    return keys;
}

const std::optional<PublicKey>& ArchiveSignature::buildKey() {
    static const std::optional<PublicKey> key = SigningKeys::decodeKey(build::updatePublicKey);
    return key;
}

}  // namespace brenlo
