#pragma once

// The publisher's signature that every release archive carries as its ZIP archive comment: the
// marker "Brenlo-v1:" and 88 characters of padded Base64 of an Ed25519 signature. The signed
// message is the archive as it was before the comment went in, with an empty comment: the file
// without the comment and its two-byte length field, followed by two zero bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "Brenlo/signing/KeyPair.h"
#include "Brenlo/signing/SigningKeys.h"

namespace brenlo {

class ArchiveSignature {
public:
    static constexpr std::string_view marker = "Brenlo-v1:";
    static constexpr std::size_t encodedLength = 88;
    static constexpr std::size_t commentLength = marker.size() + encodedLength;
    // The end-of-central-directory record without its comment.
    static constexpr std::size_t endRecordLength = 22;
    static constexpr std::size_t shortest = commentLength + endRecordLength;
    static constexpr std::string_view endRecordSignature = "PK\x05\x06";
    // The largest release archive the browser reads.
    static constexpr std::size_t largestArchive = 33554432;

    // True only when `archive` ends in a well-formed signature comment that `key` made.
    static bool verify(std::string_view archive, const PublicKey& key);

    // `archive` (a ZIP whose end record carries an empty comment) with `key`'s signature as its
    // comment. Throws std::invalid_argument for anything else, a signed archive included.
    static std::string sign(std::string_view archive, const KeyPair& key);

    // The key the build trusts to sign releases; none when the build's setting does not decode.
    static const std::optional<PublicKey>& buildKey();
};

}  // namespace brenlo
