/*
 * Computes SHA-256 digests as hex text, for bytes in memory or for a whole file, each with one
 * object that goes through init, its updates and a single final step.
 */
#include "Brenlo/signing/Sha256.h"

#include <cerrno>

#include <sodium.h>
#include <unistd.h>

#include "Brenlo/platform/PlatformError.h"
#include "Brenlo/signing/Sodium.h"

namespace brenlo {

namespace {

constexpr size_t readSize = 65536;

// The state sits in raw bytes; using them as libsodium's type works only while its size and
// alignment fit.
crypto_hash_sha256_state* state(unsigned char* storage) {
    static_assert(sizeof(crypto_hash_sha256_state) <= 128 && alignof(crypto_hash_sha256_state) <= 16);
    return reinterpret_cast<crypto_hash_sha256_state*>(storage);
}

}  // namespace

Sha256::Sha256() {
    sodium::ready();
    crypto_hash_sha256_init(state(state_));
}

void Sha256::update(std::string_view bytes) {
    crypto_hash_sha256_update(state(state_), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string Sha256::hex() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    // This finishes the state, so an object gives its digest once and takes no update afterwards.
    crypto_hash_sha256_final(state(state_), digest);
    return hexOf(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string Sha256::of(std::string_view bytes) {
    Sha256 digest;
    digest.update(bytes);
    return digest.hex();
}

std::string Sha256::ofDescriptor(int fd) {
    Sha256 digest;
    std::string buffer(readSize, '\0');
    off_t offset = 0;
    for (;;) {
        // pread ignores the descriptor's own position and leaves it alone, so the whole file is
        // hashed even after earlier reads.
        ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw PlatformError::last("Could not read a file");
        if (n == 0) break;
        digest.update(std::string_view(buffer.data(), static_cast<size_t>(n)));
        offset += n;
    }
    return digest.hex();
}

std::string Sha256::hexOf(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // Unsigned, so that the shift gives 0 to 15: 0xe3 splits into 14 and 3, written "e3".
    for (unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 0xf];
    }
    return text;
}

}  // namespace brenlo
