#pragma once

// The video site as Live's searches see it: which addresses are its own pages, and the query a
// results page shows. Pure functions of an address; the searches themselves belong to LiveControl.

#include <optional>
#include <string>

namespace brenlo {

class LiveYouTube {
public:
    // The site's bare domain; its main host, mobile host and results page derive from it.
    static constexpr const char* domain = "youtube.com";
    static constexpr const char* resultsPath = "/results";
    static constexpr const char* queryItem = "search_query";

    // "www." and the domain: where results and channel pages are opened.
    static std::string mainHost();

    // Whether `address` is one of the site's own pages: exactly "https", no user name or password,
    // no port or 443, and the bare, main or mobile host in any letter case.
    static bool site(const std::optional<std::string>& address);

    // The query of a results page of the site (the first "search_query" item, with "+" read as a
    // blank); none for any other address.
    static std::optional<std::string> results(const std::optional<std::string>& address);
};

}  // namespace brenlo
