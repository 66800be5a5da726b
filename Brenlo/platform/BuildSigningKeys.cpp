// The build's own keys live apart from the rest of SigningKeys: this file alone reads the header
// that the build writes after making or taking the keys, so `brenlo-sign`, which makes them,
// never needs it.

#include "Brenlo/platform/SigningKeys.h"

#include "SigningConfig.h"

namespace brenlo {

const SigningKeys& SigningKeys::build() {
    static const SigningKeys keys{decodeKey(build::releasePublicKey), decodeKey(build::developmentPublicKey),
                                  build::signingTeam};
    return keys;
}

}  // namespace brenlo
