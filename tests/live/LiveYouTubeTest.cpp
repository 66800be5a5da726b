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

TEST(LiveYouTube, QueriesComeFromTheCallersWordsByTheirRules) {
    const std::string results = "https://www.youtube.com/results?search_query=";
    const std::string home = "https://www.youtube.com/";
    const std::string elsewhere = "https://www.example.com/";
    // Sixty characters of two letters each (Hangul syllables written as their two jamo): 120 code
    // points, but what a person reads is sixty characters.
    std::string syllables;
    for (int i = 0; i < 60; ++i) syllables += "\u1100\u1161";
    struct Case {
        std::string text;
        std::optional<std::string> address;
        std::optional<std::string> previous;
        std::optional<std::string> query;
    };
    const std::vector<Case> cases = {
        // Asked for by name, anywhere.
        {"search YouTube for lo-fi beats.", std::nullopt, std::nullopt, "lo-fi beats"},
        {"open lofi girl on you tube", elsewhere, std::nullopt, "lofi girl"},
        {"  Please   SEARCH youtube.com for   Lofi Girl!  ", std::nullopt, std::nullopt, "Lofi Girl"},
        {"go to YouTube, and then search for lofi girl", elsewhere, std::nullopt, "lofi girl"},
        {"look up chill mix on youtube.com", std::nullopt, std::nullopt, "chill mix"},
        {"search youtube for c++ tips", std::nullopt, std::nullopt, "c++ tips"},
        {"search youtube for " + syllables, std::nullopt, std::nullopt, syllables},
        {"search youtube for " + std::string(100, 'a'), std::nullopt, std::nullopt, std::string(100, 'a')},
        {"search youtube for " + std::string(101, 'a'), std::nullopt, std::nullopt, std::nullopt},
        // On the site the verb alone is enough; elsewhere it is not.
        {"find lofi girl", home, std::nullopt, "lofi girl"},
        {"find lofi girl", elsewhere, std::nullopt, std::nullopt},
        {"lofi girl", home, std::nullopt, std::nullopt},
        // Corrections on the site rewrite the previous query (or the one the results page shows).
        {"no, it's spelled L O F I", results + "lofy+girl", std::nullopt, "LOFI girl"},
        {"L O F I G I R L", results + "x", "lofi girl beats", "LOFIGIRL beats"},
        {"Sorry, I meant lofi girl", results + "lofy+girl", std::nullopt, "lofi girl"},
        {"No, it's spelled L-O-F-I.", results + "lofy+girl", std::nullopt, "LOFI girl"},
        {"Search for lofi girl", home, std::nullopt, "lofi girl"},
        {"it's L-O-F-I", home, "lofy girl", "LOFI girl"},
        {"k e s t o v a g a m e s", home, "castover games", "Kestova Games"},
        {"search youtube for kestova games", std::nullopt, std::nullopt, "Kestova Games"},
        {"search youtube for KESTOVA clips", std::nullopt, std::nullopt, "Kestova clips"},
        {"no, it's spelled L O F I", elsewhere, "lofy girl", std::nullopt},
        {"no, it's spelled L O F I", home, std::nullopt, std::nullopt},
        {"L O F I", results + "lofy+girl", std::nullopt, "LOFI girl"},
        // Refused: navigation words, addresses, codes, second thoughts, the site itself.
        {"search for settings", home, std::nullopt, std::nullopt},
        {"open example.com on youtube", std::nullopt, std::nullopt, std::nullopt},
        {"search youtube for 12345", std::nullopt, std::nullopt, std::nullopt},
        {"search youtube for code 1 2-3 4 5", std::nullopt, std::nullopt, std::nullopt},
        {"search youtube for 1234 beats", std::nullopt, std::nullopt, "1234 beats"},
        {"search youtube for 123", std::nullopt, std::nullopt, std::nullopt},
        {"search for youtube", home, std::nullopt, std::nullopt},
        {"search youtube for cats then dogs", std::nullopt, std::nullopt, std::nullopt},
        {"search youtube for cats and subscribe", std::nullopt, std::nullopt, std::nullopt},
        {"search youtube for my password", std::nullopt, std::nullopt, std::nullopt},
        {"search youtube for cats 🐈", std::nullopt, std::nullopt, std::nullopt},
        {"search youtube for " + std::string(390, 'a'), std::nullopt, std::nullopt, std::nullopt},
        {"what is on youtube today", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LiveYouTube::query(c.text, c.address, c.previous), c.query)
            << c.text << " on " << c.address.value_or("(none)") << " after " << c.previous.value_or("(none)");
}

TEST(LiveYouTube, OpenRequestsAreTheWordsThatBeginWithGoToOrOpen) {
    EXPECT_TRUE(LiveYouTube::asksToOpen("open lofi girl on you tube"));
    EXPECT_TRUE(LiveYouTube::asksToOpen("  Please Go To lofi girl"));
    EXPECT_FALSE(LiveYouTube::asksToOpen("search youtube for lofi girl"));
    EXPECT_FALSE(LiveYouTube::asksToOpen("reopen lofi girl"));
    EXPECT_TRUE(LiveYouTube::asksToSearch("search for lofi"));
    EXPECT_TRUE(LiveYouTube::asksToSearch(" please look up lofi"));
    EXPECT_FALSE(LiveYouTube::asksToSearch("no, it's spelled L O F I"));
}

TEST(LiveYouTube, AResultsAddressCarriesTheQueryThereAndBack) {
    const std::string results = "https://www.youtube.com/results?search_query=";
    EXPECT_EQ(LiveYouTube::url("a+b"), results + "a%2Bb");
    EXPECT_EQ(LiveYouTube::results(LiveYouTube::url("a+b")), "a+b");
    EXPECT_EQ(LiveYouTube::results(results + "a+b"), "a b");
    for (const char* query : {"lofi girl", "café & co = 100%", "c++ / tips?", "Kestova Games"}) {
        auto address = LiveYouTube::url(query);
        ASSERT_TRUE(address) << query;
        EXPECT_TRUE(address->starts_with(results)) << *address;
        EXPECT_EQ(address->find(' '), std::string::npos) << *address;
        EXPECT_EQ(LiveYouTube::results(address), query) << *address;
    }
    EXPECT_TRUE(LiveYouTube::url(std::string(240, 'q')));
    for (const std::string& refused :
         {std::string(), std::string(241, 'q'), std::string("lofi\ngirl"), std::string("lofi\tgirl"),
          std::string("lofi\u202Egirl"), std::string("lofi\u2066girl"), std::string("\xFF")})
        EXPECT_EQ(LiveYouTube::url(refused), std::nullopt) << refused;
}

TEST(LiveYouTube, ChannelPagesAreHandlesOrChannelIdentifiersOnTheMainHost) {
    const std::string id = "UC" + std::string(22, 'x');
    EXPECT_EQ(LiveYouTube::channelPage("/@lofigirl"), "https://www.youtube.com/@lofigirl");
    EXPECT_EQ(LiveYouTube::channelPage("/@lofi.girl-_/"), "https://www.youtube.com/@lofi.girl-_/");
    EXPECT_EQ(LiveYouTube::channelPage("/channel/" + id), "https://www.youtube.com/channel/" + id);
    for (const std::string& refused :
         {std::string("/@ab"), "/@" + std::string(81, 'a'), std::string("/@lofigirl/videos"),
          std::string("/@lofi girl"), std::string("/@lofigirl\n"), "/channel/" + id + "x", std::string("/c/lofigirl"),
          std::string("@lofigirl"), std::string("//evil.example/@lofigirl"), std::string("/@lofigirl?x=1")})
        EXPECT_EQ(LiveYouTube::channelPage(refused), std::nullopt) << refused;
}

}  // namespace
