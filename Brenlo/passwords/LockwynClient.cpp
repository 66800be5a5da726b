#include "Brenlo/passwords/LockwynClient.h"

#include "agentwire/BrenloError.h"

namespace brenlo {

namespace {
constexpr const char* missingDevelopmentPairMessage = "Keep the signed Brenlo and Lockwyn apps together in the same folder.";
constexpr const char* missingAppMessage = "Install the compatible signed edition of Lockwyn in Applications.";
}  // namespace

bool LockwynClient::developmentPair() {
    // The build carries no marker that would declare it a development pair.
    static const bool value = false;
    return value;
}

Task<LockwynWire::Answer> LockwynClient::send(LockwynWire::Request) {
    // No paired password manager can be found on this system yet.
    throw BrenloError(developmentPair() ? missingDevelopmentPairMessage : missingAppMessage);
    co_return LockwynWire::Answer{};
}

}  // namespace brenlo
