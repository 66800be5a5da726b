#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/live/LiveYouTube.h"

using namespace brenlo;

namespace {

TEST(LiveYouTube, SitePagesAreHttpsOnTheSitesThreeHostsOnly) {
    struct Case {
        std::optional<std::string> address;
        bool site;
    };
    const std::vector<Case> cases = {
        {"https://www.youtube.com/", true},
        {"https://youtube.com/watch?v=1", true},
        {"https://m.youtube.com/results?search_query=a", true},
        {"https://WWW.YouTube.COM/", true},
        {"https://www.youtube.com:443/", true},
        {"https://www.youtube.com:8443/", false},
        {"http://www.youtube.com/", false},
        {"HTTPS://www.youtube.com/", true},  // the scheme is read in lower case
        {"https://user@www.youtube.com/", false},
        {"https://user:secret@www.youtube.com/", false},
        {"https://music.youtube.com/", false},
        {"https://www.youtube.com.example.org/", false},
        {"https://notyoutube.com/", false},
        {"youtube.com", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const Case& c : cases) EXPECT_EQ(LiveYouTube::site(c.address), c.site) << c.address.value_or("(none)");
}

TEST(LiveYouTube, ResultsGiveTheSearchQueryOfAResultsPageOnly) {
    struct Case {
        std::optional<std::string> address;
        std::optional<std::string> query;
    };
    const std::vector<Case> cases = {
        {"https://www.youtube.com/results?search_query=lofi+girl", "lofi girl"},
        {"https://www.youtube.com/results?search_query=lofi%20girl", "lofi girl"},
        // An encoded plus is a plus; a plain one a blank.
        {"https://www.youtube.com/results?search_query=c%2B%2B+tips", "c++ tips"},
        {"https://m.youtube.com/results?sp=x&search_query=caf%C3%A9&search_query=second", "café"},
        {"https://www.youtube.com/results?search_query=", ""},
        {"https://www.youtube.com/results?q=cats", std::nullopt},
        {"https://www.youtube.com/results", std::nullopt},
        {"https://www.youtube.com/results/?search_query=cats", std::nullopt},
        {"https://www.youtube.com/watch?search_query=cats", std::nullopt},
        {"http://www.youtube.com/results?search_query=cats", std::nullopt},
        {"https://www.example.com/results?search_query=cats", std::nullopt},
        {"https://www.youtube.com/results?search_query=%FF", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(LiveYouTube::results(c.address), c.query) << c.address.value_or("(none)");
}

}  // namespace
