/*
 * Makes the test key pairs on first use and signs app directories with them. Both pairs live in
 * function statics, so what was signed with `release()` still matches the public keys that `keys`
 * returns later in the same process.
 */
#include "tests/support/TestSigners.h"

#include "Brenlo/signing/CodeSignature.h"

namespace brenlo::testing {

const KeyPair& TestSigners::release() {
    static const KeyPair pair = KeyPair::generate();
    return pair;
}

const KeyPair& TestSigners::development() {
    static const KeyPair pair = KeyPair::generate();
    return pair;
}

SigningKeys TestSigners::keys(const std::string& team) {
    return {release().publicKey(), development().publicKey(), team};
}

void TestSigners::sign(const std::filesystem::path& app, const KeyPair& key, const Header& header) {
    AppManifest manifest;
    manifest.identifier = header.identifier;
    manifest.team = header.team;
    manifest.version = "1.0";
    manifest.distribution = header.distribution;
    manifest.hardened = header.hardened;
    manifest.debuggable = header.debuggable;
    CodeSignature::sign(app, manifest, key);
}

}  // namespace brenlo::testing
