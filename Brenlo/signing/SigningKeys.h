#pragma once

// Whom a signed app directory must come from: the maker's two Ed25519 public keys and its team.
//
// The release key signs what is handed to users; the development key signs copies made on a
// developer's machine, which only a development pairing accepts. The build's set comes from
// build settings; a build configured without keys makes a pair per role in its build tree.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace brenlo {

using PublicKey = std::array<unsigned char, 32>;

struct SigningKeys {
    // A key that fails to decode trusts nobody.
    std::optional<PublicKey> release;
    std::optional<PublicKey> development;
    // The team every signed manifest must name.
    std::string team;

    // The build's keys and team, decoded once.
    static const SigningKeys& build();

    // A public key written as 44 characters of Base64; none for anything else.
    static std::optional<PublicKey> decodeKey(std::string_view base64);
    static std::string encodeKey(const PublicKey& key);

    // Whether `signature` (64 bytes) is `key`'s Ed25519 signature of `message`.
    static bool verifies(const PublicKey& key, std::string_view message, std::string_view signature);

    bool operator==(const SigningKeys&) const = default;
};

}  // namespace brenlo
