/*
 * Signs and checks archives by having both sides build the same message, the ZIP with an empty
 * comment. Signing takes that form as input, signs it whole, then puts the real length in place of
 * the zero one and appends the comment. Verifying works back from the end of the file and checks
 * the layout before the signature.
 */
#include "Brenlo/signing/ArchiveSignature.h"

#include <stdexcept>

#include "Brenlo/signing/Base64.h"

namespace brenlo {

namespace {

constexpr std::size_t lengthField = 2;

}  // namespace

bool ArchiveSignature::verify(std::string_view archive, const PublicKey& key) {
    if (archive.size() < shortest) return false;
    const std::string_view comment = archive.substr(archive.size() - commentLength);
    if (!comment.starts_with(marker)) return false;
    // The length is little-endian, so 98 is stored as the bytes 98 and 0. In a file of 1000 bytes
    // the comment starts at 902, this field at 900 and the end record at 880.
    const std::string_view field = archive.substr(archive.size() - commentLength - lengthField, lengthField);
    if (static_cast<unsigned char>(field[0]) != commentLength || field[1] != 0) return false;
    if (archive.substr(archive.size() - commentLength - endRecordLength, endRecordSignature.size()) !=
        endRecordSignature)
        return false;
    auto signature = base64::decode(comment.substr(marker.size()));
    if (!signature || signature->size() != KeyPair::Signature().size()) return false;
    std::string message(archive.substr(0, archive.size() - commentLength - lengthField));
    message.append(lengthField, '\0');
    return SigningKeys::verifies(key, message, *signature);
}

std::string ArchiveSignature::sign(std::string_view archive, const KeyPair& key) {
    if (archive.size() < endRecordLength ||
        archive.substr(archive.size() - endRecordLength, endRecordSignature.size()) != endRecordSignature ||
        !archive.ends_with(std::string_view("\0\0", lengthField)))
        throw std::invalid_argument("not a ZIP archive with an empty comment");
    auto signature = key.sign(archive);
    std::string signedArchive(archive.substr(0, archive.size() - lengthField));
    signedArchive += static_cast<char>(commentLength);
    signedArchive += '\0';
    signedArchive += marker;
    signedArchive +=
        base64::encode(std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size()));
    return signedArchive;
}

}  // namespace brenlo
