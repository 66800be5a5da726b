#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Brenlo/address/Uri.h"

using brenlo::Uri;

TEST(Uri, ReadsEveryPartOfAnAbsoluteAddress) {
    struct Case {
        std::string text;
        Uri::Parts parts;
    };
    const std::vector<Case> cases = {
        {"HTTPS://user:pw@Example.com:8443/a/b?q=1#top",
         {"https", "user:pw", "Example.com", 8443, "/a/b", "q=1", "top"}},
        {"https://example.com", {"https", std::nullopt, "example.com", -1, "", std::nullopt, std::nullopt}},
        {"https://@example.com/", {"https", "", "example.com", -1, "/", std::nullopt, std::nullopt}},
        {"https://[::1]:80/?", {"https", std::nullopt, "::1", 80, "/", "", std::nullopt}},
        {"mailto:someone@example.com",
         {"mailto", std::nullopt, std::nullopt, -1, "someone@example.com", std::nullopt, std::nullopt}},
    };
    for (const auto& c : cases) {
        auto uri = Uri::parse(c.text);
        ASSERT_TRUE(uri) << c.text;
        EXPECT_EQ(uri->parts(), c.parts) << c.text;
        EXPECT_EQ(uri->scheme(), c.parts.scheme) << c.text;
        EXPECT_EQ(uri->host(), c.parts.host) << c.text;
        EXPECT_EQ(uri->port(), c.parts.port) << c.text;
    }
}

TEST(Uri, RefusesWhatIsNoAbsoluteAddress) {
    for (std::string text :
         {std::string(""), std::string("example.com/a"), std::string("/relative"),
          std::string("https://example.com:99999/"), std::string("https://example.com/\0evil", 25)}) {
        EXPECT_FALSE(Uri::parse(text)) << text;
    }
}

TEST(Uri, KeepsOrDecodesPercentEncodingAsAsked) {
    auto decoded = Uri::parse("https://example.com/a%20b");
    auto encoded = Uri::parse("https://example.com/a%20b", G_URI_FLAGS_ENCODED);
    ASSERT_TRUE(decoded && encoded);
    EXPECT_EQ(decoded->path(), "/a b");
    EXPECT_EQ(encoded->path(), "/a%20b");
    EXPECT_EQ(encoded->toString(), "https://example.com/a%20b");
}

TEST(Uri, JoinsPartsIntoAnAddressAndCopiesShareOneParse) {
    Uri::Parts parts{"https", std::nullopt, "example.com", 8080, "/docs", "x=1", std::nullopt};
    EXPECT_EQ(Uri::join(parts), "https://example.com:8080/docs?x=1");
    parts.port = -1;
    parts.query = std::nullopt;
    parts.fragment = "end";
    EXPECT_EQ(Uri::join(parts), "https://example.com/docs#end");

    auto original = Uri::parse("https://example.com/one");
    ASSERT_TRUE(original);
    Uri copy = *original;
    original = Uri::parse("https://example.org/two");
    EXPECT_EQ(copy.toString(), "https://example.com/one");
    EXPECT_EQ(original->toString(), "https://example.org/two");
    EXPECT_EQ(copy.get(), Uri(copy).get());
}
