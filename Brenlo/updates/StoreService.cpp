/*
 * Keeps the address, trust and time limit for update requests, and builds a new libsoup session on
 * each call. Both constructors settle these values once; session() uses only the trust, so whoever
 * sends a request must apply the base and the limit.
 */
#include "Brenlo/updates/StoreService.h"

#include <stdexcept>
#include <string_view>

#include "Brenlo/platform/GObjectPtr.h"
#include "BuildConfig.h"
#include "UpdateTrust.h"

namespace brenlo {

namespace {

constexpr bool acceptableBase(std::string_view base) {
    constexpr std::string_view scheme = "https://";
    return base.size() > scheme.size() + 1 && base.substr(0, scheme.size()) == scheme && base.back() == '/';
}

static_assert(acceptableBase(build::updateBase), "the update service's base must be HTTPS and end in \"/\"");

}  // namespace

StoreService::StoreService() : base_(build::updateBase), limit_(wholeResourceLimit) {
    if (*build::updateTrust) trust_ = trustFrom(build::updateTrust);
}

GObjectPtr<GTlsDatabase> StoreService::trustFrom(const std::string& path) {
    GErrorHolder error;
    return GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(path.c_str(), error.out()));
}

StoreService::StoreService(std::string base, GObjectPtr<GTlsDatabase> trust, std::chrono::milliseconds limit)
    : base_(std::move(base)), trust_(std::move(trust)), limit_(limit) {
    // Tests the member because the parameter has already been moved from.
    if (!acceptableBase(base_)) throw std::invalid_argument("update service base must be https://…/: " + base_);
}

GObjectPtr<SoupSession> StoreService::session() const {
    auto session = adopt(soup_session_new_with_options("timeout", 0u, "idle-timeout", 0u, nullptr));
    // Sizes and digests are checked against the server's own bytes, so nothing may decode them.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_SNIFFER);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_COOKIE_JAR);
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CACHE);
    // A null trust leaves the session on libsoup's default, the system's authorities.
    if (trust_) soup_session_set_tls_database(session.get(), trust_.get());
    return session;
}

}  // namespace brenlo
