#pragma once

// An Ed25519 signing key with its public half. Only `brenlo-sign` and tests hold one: the
// browser itself never signs, and no secret key is compiled in or kept in the repository.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Brenlo/signing/SigningKeys.h"

namespace brenlo {

class KeyPair {
public:
    using Signature = std::array<unsigned char, 64>;

    KeyPair(const KeyPair& other);
    KeyPair& operator=(const KeyPair& other);
    ~KeyPair();

    // A fresh random pair.
    static KeyPair generate();
    // The pair whose secret key is written as Base64 (88 characters); none for anything else.
    static std::optional<KeyPair> decode(std::string_view base64Secret);
    // The pair in the file `path` holds (its Base64 secret, one line). Throws PlatformError when
    // the file cannot be read; none when it holds no key.
    static std::optional<KeyPair> read(const std::filesystem::path& path);

    const PublicKey& publicKey() const { return public_; }
    std::string encodedSecret() const;

    // The detached signature of `message`.
    Signature sign(std::string_view message) const;

private:
    KeyPair() = default;
    std::array<unsigned char, 64> secret_{};
    PublicKey public_{};
};

}  // namespace brenlo
