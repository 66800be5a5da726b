#pragma once

// The signers of a test program: a maker's release and development key pairs, made once per
// process at run time (no key is kept anywhere), and signing an app directory with given flags.

#include <filesystem>
#include <string>

#include "Brenlo/signing/KeyPair.h"
#include "Brenlo/signing/SigningKeys.h"

namespace brenlo::testing {

class TestSigners {
public:
    // What a signature names and claims.
    struct Header {
        std::string identifier;
        std::string team;
        bool distribution = true;
        bool hardened = true;
        bool debuggable = false;
    };

    static const KeyPair& release();
    static const KeyPair& development();
    // The two public keys with `team`, as a pairing or verification trusts them.
    static SigningKeys keys(const std::string& team);

    // Signs the app directory `app` as it is now (version "1.0").
    static void sign(const std::filesystem::path& app, const KeyPair& key, const Header& header);
};

}  // namespace brenlo::testing
