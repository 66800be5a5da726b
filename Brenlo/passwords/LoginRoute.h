#pragma once

// The identity of a login page, by which auto-login is approved: the page's HTTPS origin and its
// path as the address writes it. Approvals store only digests of these (`key`), never the
// addresses themselves.

#include <optional>
#include <string>
#include <string_view>

namespace brenlo {

struct LoginRoute {
    // The HTTPS origin (LockwynWire::origin), always a valid site.
    std::string site;
    // The path, percent-escapes kept as written; "/" for an empty one.
    std::string path;

    // The route of the page at `address`; none for an agent tab, an address without an HTTPS
    // origin or one whose origin is no valid site. Query and fragment do not count.
    static std::optional<LoginRoute> make(std::string_view address, bool agent);

    // The lower-case hex SHA-256 of `text`'s UTF-8 bytes.
    static std::string key(std::string_view text);

    // The key the site's approval rule is stored under.
    std::string siteKey() const { return key(site); }
    // The key of this very page: the site immediately followed by the path.
    std::string pageKey() const { return key(site + path); }

    bool operator==(const LoginRoute&) const = default;
};

}  // namespace brenlo
