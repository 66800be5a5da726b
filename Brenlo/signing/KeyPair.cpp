/*
 * Makes, loads and uses signing keys with libsodium. A new pair comes from `generate` or from
 * `decode`, which `read` ends in; both make libsodium ready, which is why `sign` does not. The
 * destructor wipes the secret, so each copy clears its own.
 */
#include "Brenlo/signing/KeyPair.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <sodium.h>

#include "Brenlo/signing/Base64.h"
#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/signing/Sodium.h"

namespace brenlo {

// The header spells these sizes as plain numbers and libsodium writes into those arrays without
// knowing their length, so a mismatch must stop the build.
static_assert(crypto_sign_SECRETKEYBYTES == 64 && crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);

KeyPair::KeyPair(const KeyPair& other) = default;
KeyPair& KeyPair::operator=(const KeyPair& other) = default;

KeyPair::~KeyPair() { sodium_memzero(secret_.data(), secret_.size()); }

KeyPair KeyPair::generate() {
    sodium::ready();
    KeyPair pair;
    crypto_sign_keypair(pair.public_.data(), pair.secret_.data());
    return pair;
}

std::optional<KeyPair> KeyPair::decode(std::string_view base64Secret) {
    auto bytes = base64::decode(base64Secret);
    if (!bytes || bytes->size() != crypto_sign_SECRETKEYBYTES) return std::nullopt;
    KeyPair pair;
    std::copy(bytes->begin(), bytes->end(), pair.secret_.begin());
    sodium_memzero(bytes->data(), bytes->size());
    // The secret key holds the 32-byte seed followed by the public key, so this copies its last 32
    // bytes.
    crypto_sign_ed25519_sk_to_pk(pair.public_.data(), pair.secret_.data());
    return pair;
}

std::optional<KeyPair> KeyPair::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw PlatformError::last("Could not read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    std::string line = text.str();
    // One final newline is taken off, since the strict decoder would refuse it.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    auto pair = decode(line);
    sodium_memzero(line.data(), line.size());
    return pair;
}

std::string KeyPair::encodedSecret() const {
    return base64::encode(std::string_view(reinterpret_cast<const char*>(secret_.data()), secret_.size()));
}

KeyPair::Signature KeyPair::sign(std::string_view message) const {
    Signature signature;
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_.data());
    return signature;
}

}  // namespace brenlo
