#pragma once

// SHA-256 digests, written as text the way Brenlo stores and compares them: 64 lower-case
// hexadecimal digits, two per byte, without separators.

#include <array>
#include <string>
#include <string_view>

namespace brenlo {

class Sha256 {
public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // The digest of everything given so far, as hex text. Ends the digest.
    std::string hex();

    // The digest of `bytes` as hex text.
    static std::string of(std::string_view bytes);
    // The digest of everything readable from `fd` from its start (read with pread, so the
    // descriptor's offset is left alone). Throws PlatformError when a read fails.
    static std::string ofDescriptor(int fd);

    // Lower-case hex of raw bytes.
    static std::string hexOf(std::string_view bytes);

private:
    // libsodium's hash state, kept opaque so that its header stays inside this file's source.
    alignas(16) unsigned char state_[128];
};

}  // namespace brenlo
